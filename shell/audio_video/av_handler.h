// The handler of the web app's media requests ("/api/avsupport").
#ifndef TSQ_SHELL_AUDIO_VIDEO_AV_HANDLER_H_
#define TSQ_SHELL_AUDIO_VIDEO_AV_HANDLER_H_

#include <cstdint>

#include "platform/cef/cef_base.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/resource_handler/threaded_resource_handler_base.h"

namespace tsq_shell::audio_video {

class CaptureProcessManager;
class MediaManager;

// Answers one media request: validates it on the IO thread and does the work
// on a worker thread of its own.
//
// Ownership: made by the request routing for each request, reference count
// 0 at construction; the engine's references own it. It keeps a reference of
// its own to the file manager. The two managers are borrowed from the CEF
// client, which deletes them only in its own destructor.
//
// Threads: the engine's IO thread, and the request's worker thread for
// DoWorkOnThread.
//
// Only what the host needs is declared here; the handler's work belongs to
// the media subsystem.
class AVHandler : public ThreadedResourceHandlerBase {
 public:
  AVHandler(scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
            CaptureProcessManager* capture_process_manager,
            MediaManager* media_manager);
  AVHandler(const AVHandler&) = delete;
  AVHandler& operator=(const AVHandler&) = delete;

  bool Read(void* data_out,
            int bytes_to_read,
            int& bytes_read,
            CefRefPtr<CefResourceReadCallback> callback) override;
  void Cancel() override;
  void GetResponseHeadersInternal(CefRefPtr<CefResponse> response,
                                  int64_t& response_length,
                                  CefString& redirect_url) override;
  bool OpenResponseInternal(CefRefPtr<CefRequest> request,
                            bool& handle_request,
                            CefRefPtr<CefCallback> callback) override;
  void DoWorkOnThread() override;

 protected:
  ~AVHandler() override;

 private:
  IMPLEMENT_REFCOUNTING(AVHandler);
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_AV_HANDLER_H_
