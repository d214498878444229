#include "platform/devtools/message_framer.h"

#include <cstring>

namespace tsq_platform::devtools {

namespace {
constexpr size_t kRetainedBufferSize = 8 << 20;
}  // namespace

MessageFramer::MessageFramer(size_t max_message_size)
    : max_message_size_(max_message_size) {}

MessageFramer::~MessageFramer() = default;

char* MessageFramer::PrepareWrite(size_t max_bytes) {
  // Move the partial message to the front only when the consumed prefix is
  // at least as large as what is left, so every byte is moved a bounded
  // number of times.
  if (start_ > 0 && start_ >= end_ - start_) {
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    scan_ -= start_;
    end_ -= start_;
    start_ = 0;
  }
  if (buffer_.size() < end_ + max_bytes) {
    size_t grown = buffer_.size() * 2;
    buffer_.resize(grown > end_ + max_bytes ? grown : end_ + max_bytes);
  }
  return buffer_.data() + end_;
}

bool MessageFramer::Commit(
    size_t count,
    const std::function<void(std::string_view)>& on_message) {
  if (overflowed_)
    return false;
  end_ += count;
  while (scan_ < end_) {
    const void* nul = std::memchr(buffer_.data() + scan_, '\0', end_ - scan_);
    if (!nul) {
      scanned_bytes_ += end_ - scan_;
      scan_ = end_;
      break;
    }
    size_t at = static_cast<const char*>(nul) - buffer_.data();
    scanned_bytes_ += at + 1 - scan_;
    if (at - start_ > max_message_size_) {
      overflowed_ = true;
      return false;
    }
    std::string_view message(buffer_.data() + start_, at - start_);
    start_ = at + 1;
    scan_ = start_;
    // An empty frame carries nothing; a stray terminator is not a message.
    if (!message.empty())
      on_message(message);
  }
  if (end_ - start_ > max_message_size_) {
    overflowed_ = true;
    return false;
  }
  if (start_ == end_) {
    start_ = scan_ = end_ = 0;
    // One huge message should not pin its buffer for the rest of the run.
    if (buffer_.size() > kRetainedBufferSize)
      std::vector<char>().swap(buffer_);
  }
  return true;
}

bool MessageFramer::Append(
    std::string_view bytes,
    const std::function<void(std::string_view)>& on_message) {
  if (overflowed_)
    return false;
  char* at = PrepareWrite(bytes.size());
  if (!bytes.empty())
    std::memcpy(at, bytes.data(), bytes.size());
  return Commit(bytes.size(), on_message);
}

}  // namespace tsq_platform::devtools
