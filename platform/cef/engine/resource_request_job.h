// One request offered to a browser's client for an answer by a resource
// handler, driven on TID_IO in the engine's order (see
// cef_resource_handler.h), and the answer as the page receives it.
#ifndef TSQ_PLATFORM_CEF_ENGINE_RESOURCE_REQUEST_JOB_H_
#define TSQ_PLATFORM_CEF_ENGINE_RESOURCE_REQUEST_JOB_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_bind.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_client.h"
#include "platform/cef/cef_frame.h"
#include "platform/cef/cef_request.h"
#include "platform/cef/cef_resource_handler.h"
#include "platform/cef/cef_response.h"
#include "platform/cef/engine/streamed_body.h"

namespace tsq_platform::cef_engine {

// What became of a request.
struct ResourceResult {
  // A resource handler of the client took the request. When false the
  // request is the engine's to load (unless |error| is set).
  bool handled = false;
  // ERR_NONE for a complete answer; ERR_ABORTED when the handler or the page
  // cancelled it; ERR_FAILED when the handler failed it or refused to open;
  // ERR_BLOCKED_BY_CLIENT when default handling was disabled and no handler
  // took it.
  cef_errorcode_t error = ERR_NONE;
  int status = 0;
  std::string status_text;
  std::string mime_type;
  std::string charset;
  CefResponse::HeaderMap headers;
  std::string redirect_url;
  // As the handler reported it; -1 for unknown.
  int64_t response_length = -1;
  // Every byte the handler delivered, whatever the status (a 204 keeps its
  // body).
  std::string body;
  // Range start the engine skipped to, 0 when none.
  int64_t skipped = 0;
  // The body went to the page as the handler produced it (see
  // ResourceRequestJob::BodyStreaming) and is not in |body|.
  bool streamed = false;
};

// Drives one request. Created and started by the browser; reference counted
// (the browser, the callbacks it hands out and queued tasks hold it). Start
// and Cancel may be called from any thread; everything else runs on TID_IO.
class ResourceRequestJob
    : public base::RefCountedThreadSafe<ResourceRequestJob> {
 public:
  using Done = base::OnceCallback<void(const ResourceResult&)>;

  // Large answers go out while the handler produces them. When the answer's
  // announced length is unknown or above |threshold|, |headers_ready| gets
  // the result without a body (TID_IO) and the body to send on; the reads
  // from the handler then wait whenever that body's window is full. |done|
  // still runs at the end, with |streamed| set.
  struct BodyStreaming {
    size_t threshold = 0;
    size_t window = StreamedBody::kDefaultWindow;
    std::function<void(const ResourceResult&, std::shared_ptr<StreamedBody>)>
        headers_ready;
  };

  // |browser| and |frame| are the browser side's objects; |done| runs once,
  // on TID_IO.
  ResourceRequestJob(CefRefPtr<CefClient> client,
                     CefRefPtr<CefBrowser> browser,
                     CefRefPtr<CefFrame> frame,
                     CefRefPtr<CefRequest> request,
                     bool is_navigation,
                     std::string initiator,
                     Done done);
  ResourceRequestJob(const ResourceRequestJob&) = delete;
  ResourceRequestJob& operator=(const ResourceRequestJob&) = delete;

  // Before Start.
  void set_streaming(BodyStreaming streaming) {
    streaming_ = std::move(streaming);
  }
  // Queues the job on TID_IO. False when the engine is not running (|done|
  // then never runs).
  bool Start();
  // Ends the request early: the handler gets Cancel and |done| reports
  // ERR_ABORTED. Nothing when the job already finished.
  void Cancel();

  // TID_IO: steps resumed by the handler's callbacks. |step| names the
  // step the callback was made for; a callback of any other step is late
  // and ignored.
  void OnOpenContinued(uint64_t step, bool proceed);
  void OnSkipContinued(uint64_t step, int64_t bytes_skipped);
  void OnReadContinued(uint64_t step, int bytes_read);
  // TID_IO: the streamed body has room again, or its reader has gone.
  void OnStreamRoom();

 private:
  friend class base::RefCountedThreadSafe<ResourceRequestJob>;
  ~ResourceRequestJob();

  enum class Stage { kNew, kOpening, kSkipping, kReading, kDone };

  void Run();
  void Open();
  void AfterOpen();
  void Skip();
  void ReadNext();
  // |bytes_read| > 0 appends data; 0 ends the body; < 0 fails it.
  void TakeRead(int bytes_read);
  // Hands the body to the page as it comes when streaming says so.
  void MaybeStartStreaming();
  // Adds |n| bytes of buffer_ to the body. False when reading must pause
  // (the streamed body's window is full) or has ended.
  bool Deliver(size_t n);
  void Finish(cef_errorcode_t error);
  void DoCancel();

  // --- Set at construction ---
  const CefRefPtr<CefClient> client_;
  const CefRefPtr<CefBrowser> browser_;
  const CefRefPtr<CefFrame> frame_;
  const CefRefPtr<CefRequest> request_;
  const bool is_navigation_;
  const std::string initiator_;

  // --- TID_IO only ---
  Done done_;
  Stage stage_ = Stage::kNew;
  CefRefPtr<CefResourceRequestHandler> request_handler_;
  CefRefPtr<CefResourceHandler> handler_;
  CefRefPtr<CefResponse> response_;
  ResourceResult result_;
  int64_t skip_target_ = 0;
  // Bumped at each asynchronous step, so a late or repeated callback of an
  // earlier step is ignored.
  uint64_t step_ = 0;
  std::vector<char> buffer_;
  BodyStreaming streaming_;
  std::shared_ptr<StreamedBody> streamed_;
  // Bytes of the body read from the handler so far.
  int64_t delivered_ = 0;
  // Reading waits for room in the streamed body.
  bool waiting_for_room_ = false;
};

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_ENGINE_RESOURCE_REQUEST_JOB_H_
