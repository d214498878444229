/*
 * Passes a body from a writing thread to a reading one through a bounded buffer. Write waits while
 * the buffer is too full, Read waits while it is empty, and Finish or Abandon releases both. One
 * mutex guards the state, and changes to it wake the waiters.
 */
#include "platform/devtools/upload_body.h"

namespace tsq_platform::devtools {

UploadBody::UploadBody(int64_t length, size_t window)
    : length_(length), window_(window) {}

UploadBody::~UploadBody() = default;

bool UploadBody::Write(const char* data, size_t size) {
  std::unique_lock<std::mutex> lock(mu_);
  // An empty buffer takes a chunk of any size, so one larger than the window cannot wait for ever:
  // with a window of 100, 150 bytes go in once the buffer is empty.
  changed_.wait(lock, [&] {
    return abandoned_ || finished_ || chunks_.size() == 0 ||
           chunks_.size() + size <= window_;
  });
  if (abandoned_ || finished_)
    return false;
  if (size == 0)
    return true;
  chunks_.Append(data, size);
  changed_.notify_all();
  return true;
}

void UploadBody::Finish(bool ok) {
  std::lock_guard<std::mutex> lock(mu_);
  // The first result stands; a later call cannot change it.
  if (finished_)
    return;
  finished_ = true;
  ok_ = ok;
  changed_.notify_all();
}

int64_t UploadBody::Read(char* buffer, size_t max) {
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait(lock,
                [&] { return chunks_.size() > 0 || finished_ || abandoned_; });
  if (abandoned_)
    return -1;
  // 0 marks the end of a whole body, -1 a cut one.
  if (chunks_.size() == 0)
    return ok_ ? 0 : -1;
  // A cut body fails at once: what is still buffered would only be thrown
  // away with the rest.
  if (finished_ && !ok_)
    return -1;
  const size_t copied = chunks_.Take(buffer, max);
  changed_.notify_all();
  return static_cast<int64_t>(copied);
}

void UploadBody::Abandon() {
  std::lock_guard<std::mutex> lock(mu_);
  abandoned_ = true;
  chunks_.Clear();
  changed_.notify_all();
}

}  // namespace tsq_platform::devtools
