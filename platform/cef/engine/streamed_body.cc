/*
 * Carries body bytes from a producer thread to a consumer thread through a locked queue whose
 * window is a soft limit. Push tells the producer when to pause, and Read calls resume_ once the
 * queue has drained to half the window. Finish closes the body from the producer's side and
 * Abandon from the consumer's.
 */
#include "platform/cef/engine/streamed_body.h"

#include <utility>

namespace tsq_platform::cef_engine {

namespace {

class BodyReader final : public devtools::StreamBody {
 public:
  BodyReader(std::shared_ptr<StreamedBody> body, int64_t size)
      : body_(std::move(body)), size_(size) {}
  BodyReader(const BodyReader&) = delete;
  BodyReader& operator=(const BodyReader&) = delete;
  ~BodyReader() override { body_->Abandon(); }

  int64_t Size() const override { return size_; }
  int64_t Read(char* buffer, size_t max) override {
    return body_->Read(buffer, max);
  }

 private:
  const std::shared_ptr<StreamedBody> body_;
  const int64_t size_;
};

}  // namespace

StreamedBody::StreamedBody(size_t window, std::function<void()> resume)
    : window_(window), resume_(std::move(resume)) {}

StreamedBody::~StreamedBody() = default;

bool StreamedBody::Push(const char* data, size_t size) {
  std::lock_guard<std::mutex> lock(mu_);
  // True although the bytes are dropped: a producer told to wait here would get no later resume.
  if (abandoned_ || finished_)
    return true;
  if (size > 0) {
    chunks_.Append(data, size);
    readable_.notify_one();
  }
  // The piece is already queued, so the queue can exceed the window by up to one piece.
  if (chunks_.size() < window_)
    return true;
  producer_waiting_ = true;
  return false;
}

void StreamedBody::Finish(bool ok) {
  std::lock_guard<std::mutex> lock(mu_);
  if (finished_)
    return;
  finished_ = true;
  ok_ = ok;
  readable_.notify_all();
}

bool StreamedBody::abandoned() const {
  std::lock_guard<std::mutex> lock(mu_);
  return abandoned_;
}

int64_t StreamedBody::Read(char* buffer, size_t max) {
  bool wake_producer = false;
  size_t copied = 0;
  {
    std::unique_lock<std::mutex> lock(mu_);
    readable_.wait(lock, [&] { return chunks_.size() > 0 || finished_; });
    // Queued bytes are handed out before the end is reported, even for a failed body.
    if (chunks_.size() == 0)
      return ok_ ? 0 : -1;
    copied = chunks_.Take(buffer, max);
    // Half a window of room before the producer goes on, so that it is not
    // woken for every piece the socket takes.
    if (producer_waiting_ && chunks_.size() <= window_ / 2) {
      producer_waiting_ = false;
      wake_producer = true;
    }
  }
  // Called with mu_ released, since resume_ may call back into this object and the mutex is not
  // recursive.
  if (wake_producer && resume_)
    resume_();
  return static_cast<int64_t>(copied);
}

void StreamedBody::Abandon() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (abandoned_)
      return;
    abandoned_ = true;
    chunks_.Clear();
    producer_waiting_ = false;
  }
  if (resume_)
    resume_();
}

std::unique_ptr<devtools::StreamBody> StreamedBody::MakeReader(
    std::shared_ptr<StreamedBody> body,
    int64_t size) {
  return std::make_unique<BodyReader>(std::move(body), size);
}

}  // namespace tsq_platform::cef_engine
