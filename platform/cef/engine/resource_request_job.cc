/*
 * Walks one request through a client's resource handler on TID_IO: open, an optional skip to a
 * range start, then reads until the body ends. A step that the handler may answer later gets a
 * callback stamped with a new step number; it posts back to TID_IO, where it counts only if stage
 * and number still match. Bytes go through buffer_ into the result's body or into a StreamedBody,
 * whose full window pauses the read loop until OnStreamRoom. Every ending goes through Finish,
 * which lets the handler go and reports the result once.
 */
#include "platform/cef/engine/resource_request_job.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <utility>

#include "platform/cef/cef_task.h"
#include "platform/cef/engine/http_byte_ranges.h"
#include "platform/cef/engine/request_details.h"

namespace tsq_platform::cef_engine {

namespace {

// Reads are offered to handlers in pieces of this size.
constexpr int kReadChunk = 64 * 1024;

using JobRef = scoped_refptr<ResourceRequestJob>;

// Resumes the open step. Any thread; only the first call counts.
class OpenCallback final : public CefCallback {
 public:
  OpenCallback(JobRef job, uint64_t step) : job_(std::move(job)), step_(step) {}
  OpenCallback(const OpenCallback&) = delete;
  OpenCallback& operator=(const OpenCallback&) = delete;

  void Continue() override { Post(true); }
  void Cancel() override { Post(false); }

 private:
  ~OpenCallback() override = default;
  void Post(bool proceed) {
    // Continue and Cancel share this flag, so whichever comes second is dropped.
    if (used_.exchange(true))
      return;
    CefPostTask(TID_IO, base::BindOnce(&ResourceRequestJob::OnOpenContinued,
                                       job_, step_, proceed));
  }

  const JobRef job_;
  const uint64_t step_;
  std::atomic<bool> used_{false};
  IMPLEMENT_REFCOUNTING(OpenCallback);
};

// Resumes a skip or a read step with the handler's count. Any thread; only
// the first call counts. The task post publishes the handler's writes (into
// the read buffer) to the IO thread.
template <typename Interface, typename Count>
class CountCallback final : public Interface {
 public:
  using Resume = void (ResourceRequestJob::*)(uint64_t, Count);

  CountCallback(JobRef job, uint64_t step, Resume resume)
      : job_(std::move(job)), step_(step), resume_(resume) {}
  CountCallback(const CountCallback&) = delete;
  CountCallback& operator=(const CountCallback&) = delete;

  void Continue(Count count) override {
    if (used_.exchange(true))
      return;
    CefPostTask(TID_IO, base::BindOnce(resume_, job_, step_, count));
  }

 private:
  ~CountCallback() override = default;

  const JobRef job_;
  const uint64_t step_;
  const Resume resume_;
  std::atomic<bool> used_{false};
  IMPLEMENT_REFCOUNTING(CountCallback);
};

using SkipCallback = CountCallback<CefResourceSkipCallback, int64_t>;
using ReadCallback = CountCallback<CefResourceReadCallback, int>;

}  // namespace

ResourceRequestJob::ResourceRequestJob(CefRefPtr<CefClient> client,
                                       CefRefPtr<CefBrowser> browser,
                                       CefRefPtr<CefFrame> frame,
                                       CefRefPtr<CefRequest> request,
                                       bool is_navigation,
                                       std::string initiator,
                                       Done done)
    : client_(std::move(client)),
      browser_(std::move(browser)),
      frame_(std::move(frame)),
      request_(std::move(request)),
      is_navigation_(is_navigation),
      initiator_(std::move(initiator)),
      done_(std::move(done)) {}

ResourceRequestJob::~ResourceRequestJob() = default;

bool ResourceRequestJob::Start() {
  // The task holds its own reference, so the caller may drop the job at once.
  return CefPostTask(TID_IO,
                     base::BindOnce(&ResourceRequestJob::Run, JobRef(this)));
}

void ResourceRequestJob::Cancel() {
  CefPostTask(TID_IO,
              base::BindOnce(&ResourceRequestJob::DoCancel, JobRef(this)));
}

void ResourceRequestJob::Run() {
  if (stage_ != Stage::kNew)
    return;
  stage_ = Stage::kOpening;
  bool disable_default_handling = false;
  if (client_) {
    if (CefRefPtr<CefRequestHandler> handler = client_->GetRequestHandler()) {
      request_handler_ = handler->GetResourceRequestHandler(
          browser_, frame_, request_, is_navigation_, /*is_download=*/false,
          initiator_, disable_default_handling);
    }
  }
  if (request_handler_)
    handler_ = request_handler_->GetResourceHandler(browser_, frame_, request_);
  if (!handler_) {
    result_.handled = false;
    Finish(disable_default_handling ? ERR_BLOCKED_BY_CLIENT : ERR_NONE);
    return;
  }
  result_.handled = true;
  Open();
}

void ResourceRequestJob::Open() {
  const uint64_t step = ++step_;
  CefRefPtr<CefCallback> callback(new OpenCallback(JobRef(this), step));
  bool handle_request = false;
  const bool ok = handler_->Open(request_, handle_request, callback);
  // Both true goes on now; ok alone waits for the callback; handle_request alone is a refusal.
  // Both false falls back to ProcessRequest, which gets the same callback and so resumes through
  // OnOpenContinued too.
  if (ok && handle_request) {
    AfterOpen();
  } else if (ok) {
    // The handler calls Continue (or Cancel) when it is ready.
  } else if (handle_request) {
    Finish(ERR_ABORTED);
  } else if (!handler_->ProcessRequest(request_, callback)) {
    Finish(ERR_ABORTED);
  }
}

void ResourceRequestJob::OnOpenContinued(uint64_t step, bool proceed) {
  // The stage test also drops a callback used after Open had already answered at once: step_ keeps
  // its value until the first skip or read.
  if (stage_ != Stage::kOpening || step != step_)
    return;
  if (proceed)
    AfterOpen();
  else
    Finish(ERR_ABORTED);
}

void ResourceRequestJob::AfterOpen() {
  response_ = CefResponse::Create();
  int64_t length = -1;
  CefString redirect;
  handler_->GetResponseHeaders(response_, length, redirect);
  result_.status = response_->GetStatus();
  result_.status_text = response_->GetStatusText().ToString();
  result_.mime_type = response_->GetMimeType().ToString();
  result_.charset = response_->GetCharset().ToString();
  response_->GetHeaderMap(result_.headers);
  result_.response_length = length;
  result_.redirect_url = redirect.ToString();
  MakeResponseReadOnly(response_);
  // Checked before the redirect, so an answer that carries both ends with its error.
  if (response_->GetError() != ERR_NONE) {
    Finish(response_->GetError());
    return;
  }
  if (!result_.redirect_url.empty()) {
    Finish(ERR_NONE);
    return;
  }
  const int64_t range_start =
      SingleRangeStart(request_->GetHeaderByName("Range").ToString());
  // With a range start of 500, a 206 answer first skips 500 bytes of the handler's data; a 200
  // answer is read from its first byte.
  if (result_.status == 206 && range_start > 0 &&
      result_.response_length != 0) {
    skip_target_ = range_start;
    stage_ = Stage::kSkipping;
    Skip();
    return;
  }
  stage_ = Stage::kReading;
  MaybeStartStreaming();
  ReadNext();
}

void ResourceRequestJob::Skip() {
  // The handler may skip less than asked: for a target of 500, a first answer of 200 makes the
  // next round ask for 300.
  while (stage_ == Stage::kSkipping) {
    const int64_t remaining = skip_target_ - result_.skipped;
    if (remaining <= 0) {
      stage_ = Stage::kReading;
      MaybeStartStreaming();
      ReadNext();
      return;
    }
    const uint64_t step = ++step_;
    CefRefPtr<CefResourceSkipCallback> callback(new SkipCallback(
        JobRef(this), step, &ResourceRequestJob::OnSkipContinued));
    int64_t skipped = 0;
    const bool ok = handler_->Skip(remaining, skipped, callback);
    if (!ok || skipped < 0) {
      Finish(ERR_FAILED);
      return;
    }
    if (skipped == 0)
      return;  // The callback follows.
    result_.skipped += skipped;
  }
}

void ResourceRequestJob::OnSkipContinued(uint64_t step, int64_t bytes_skipped) {
  if (stage_ != Stage::kSkipping || step != step_)
    return;
  // Zero is a failure here, while a zero from Skip itself means that this callback will follow.
  if (bytes_skipped <= 0) {
    Finish(ERR_FAILED);
    return;
  }
  result_.skipped += bytes_skipped;
  Skip();
}

void ResourceRequestJob::MaybeStartStreaming() {
  if (!streaming_.headers_ready || streamed_)
    return;
  // With a threshold of 1000, a length of 1000 stays in result_.body, while 1001 or -1 is
  // streamed.
  const int64_t length = result_.response_length;
  if (length >= 0 && static_cast<uint64_t>(length) <= streaming_.threshold)
    return;
  JobRef self(this);
  // The function runs on the consumer's thread, hence the post. Its reference to the job forms a
  // cycle through streamed_, which Finish breaks by clearing that pointer.
  streamed_ = std::make_shared<StreamedBody>(streaming_.window, [self] {
    CefPostTask(TID_IO, base::BindOnce(&ResourceRequestJob::OnStreamRoom,
                                       self));
  });
  result_.streamed = true;
  auto headers_ready = std::move(streaming_.headers_ready);
  headers_ready(result_, streamed_);
}

void ResourceRequestJob::OnStreamRoom() {
  if (stage_ != Stage::kReading || !streamed_)
    return;
  if (streamed_->abandoned()) {
    Finish(ERR_ABORTED);
    return;
  }
  // Reading on without a pause to end could start a second read while the handler still owes the
  // callback of the first.
  if (!waiting_for_room_)
    return;
  waiting_for_room_ = false;
  ReadNext();
}

bool ResourceRequestJob::Deliver(size_t n) {
  delivered_ += static_cast<int64_t>(n);
  if (!streamed_) {
    result_.body.append(buffer_.data(), n);
    return true;
  }
  // Asked before Push, which answers true for an abandoned body and would keep the handler
  // producing for nobody.
  if (streamed_->abandoned()) {
    Finish(ERR_ABORTED);
    return false;
  }
  if (streamed_->Push(buffer_.data(), n))
    return true;
  // The bytes were taken, so nothing is pushed again. The consumer may make room before this flag
  // is set, but OnStreamRoom is queued on TID_IO and runs after it.
  waiting_for_room_ = true;
  return false;
}

void ResourceRequestJob::ReadNext() {
  while (stage_ == Stage::kReading && !waiting_for_room_) {
    const int64_t length = result_.response_length;
    const int64_t have = delivered_;
    // For a length of 100000 and full reads, the loop asks for 65536 bytes, then 34464, and
    // finishes here without another Read. A length of 0 never calls Read.
    if (length >= 0 && have >= length) {
      Finish(ERR_NONE);
      return;
    }
    int64_t want = kReadChunk;
    if (length >= 0)
      want = std::min<int64_t>(want, length - have);
    buffer_.assign(static_cast<size_t>(want), 0);
    const uint64_t step = ++step_;
    CefRefPtr<CefResourceReadCallback> callback(new ReadCallback(
        JobRef(this), step, &ResourceRequestJob::OnReadContinued));
    int bytes_read = 0;
    const bool ok = handler_->Read(buffer_.data(), static_cast<int>(want),
                                   bytes_read, callback);
    // A zero count means wait when Read returned true and the end of the body when it returned
    // false. A positive count is taken whatever Read returned.
    if (ok && bytes_read == 0)
      return;  // The callback follows.
    if (!ok && bytes_read == 0) {
      Finish(ERR_NONE);
      return;
    }
    if (bytes_read < 0) {
      Finish(ERR_FAILED);
      return;
    }
    // A count larger than the buffer is cut to its size, so Deliver stays inside it.
    const size_t n = std::min(static_cast<size_t>(bytes_read), buffer_.size());
    if (!Deliver(n))
      return;
  }
}

void ResourceRequestJob::OnReadContinued(uint64_t step, int bytes_read) {
  if (stage_ != Stage::kReading || step != step_)
    return;
  TakeRead(bytes_read);
}

void ResourceRequestJob::TakeRead(int bytes_read) {
  if (bytes_read == 0) {
    Finish(ERR_NONE);
    return;
  }
  if (bytes_read < 0) {
    Finish(ERR_FAILED);
    return;
  }
  const size_t n = std::min(static_cast<size_t>(bytes_read), buffer_.size());
  if (Deliver(n))
    ReadNext();
}

void ResourceRequestJob::Finish(cef_errorcode_t error) {
  if (stage_ == Stage::kDone)
    return;
  // Closed before the handler is told, so a callback it uses from within Cancel finds the job
  // done.
  stage_ = Stage::kDone;
  ++step_;
  result_.error = error;
  // The local reference keeps the handler alive through the calls below. Cancel is for failed
  // endings only; response_ is still null if the job ends before AfterOpen.
  CefRefPtr<CefResourceHandler> handler = std::move(handler_);
  if (handler && error != ERR_NONE)
    handler->Cancel();
  if (request_handler_ && handler) {
    request_handler_->OnResourceLoadComplete(browser_, frame_, request_,
                                             response_, error, delivered_);
  }
  request_handler_ = nullptr;
  buffer_.clear();
  buffer_.shrink_to_fit();
  if (streamed_) {
    streamed_->Finish(error == ERR_NONE);
    streamed_ = nullptr;
  }
  streaming_.headers_ready = nullptr;
  if (done_)
    std::move(done_).Run(result_);
}

void ResourceRequestJob::DoCancel() {
  if (stage_ == Stage::kDone)
    return;
  if (stage_ == Stage::kNew)
    stage_ = Stage::kOpening;  // So that Run does nothing later.
  // Before Run there is no handler to tell, so |done| just gets ERR_ABORTED with |handled| false.
  Finish(ERR_ABORTED);
}

}  // namespace tsq_platform::cef_engine
