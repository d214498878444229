#include "platform/devtools/message_framer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tsq_platform::devtools {

namespace {
constexpr size_t kRetainedBufferSize = 8 << 20;
}  // namespace

MessageFramer::MessageFramer(size_t max_message_size)
    : max_message_size_(max_message_size) {}

MessageFramer::MessageFramer(size_t max_message_size,
                             size_t kept_bytes,
                             OversizedHandler on_oversized)
    : max_message_size_(max_message_size),
      kept_bytes_(kept_bytes),
      on_oversized_(std::move(on_oversized)) {}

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
  const size_t needed = end_ + max_bytes;
  if (buffer_.size() < needed) {
    // Doubling, but never past what a message at the limit and one more
    // read need: a message near a limit of 1 GB grew the buffer to 2 GB,
    // every byte of it written on growing.
    const size_t cap = max_message_size_ + max_bytes + 1;
    buffer_.resize(std::max(needed, std::min(buffer_.size() * 2, cap)));
  }
  return buffer_.data() + end_;
}

bool MessageFramer::Commit(
    size_t count,
    const std::function<void(std::string_view)>& on_message) {
  if (overflowed_)
    return false;
  end_ += count;
  if (skipping_) {
    // Everything before these bytes was accounted for, so they begin at
    // scan_.
    const void* nul = std::memchr(buffer_.data() + scan_, '\0', end_ - scan_);
    const size_t at =
        nul ? static_cast<const char*>(nul) - buffer_.data() : end_;
    scanned_bytes_ += (nul ? at + 1 : at) - scan_;
    SkipBytes(buffer_.data() + scan_, at - scan_);
    if (!nul) {
      start_ = scan_ = end_;
      ReleaseIfEmpty();
      return true;
    }
    EndSkip();
    start_ = scan_ = at + 1;
  }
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
      if (!on_oversized_) {
        overflowed_ = true;
        return false;
      }
      BeginSkip(at);
      EndSkip();
      start_ = scan_ = at + 1;
      continue;
    }
    std::string_view message(buffer_.data() + start_, at - start_);
    start_ = at + 1;
    scan_ = start_;
    // An empty frame carries nothing; a stray terminator is not a message.
    if (!message.empty())
      on_message(message);
  }
  if (end_ - start_ > max_message_size_) {
    if (!on_oversized_) {
      overflowed_ = true;
      return false;
    }
    BeginSkip(end_);
    start_ = scan_ = end_ = 0;
  }
  ReleaseIfEmpty();
  return true;
}

void MessageFramer::ReleaseIfEmpty() {
  if (start_ != end_)
    return;
  start_ = scan_ = end_ = 0;
  // One huge message should not pin its buffer for the rest of the run.
  if (buffer_.size() > kRetainedBufferSize)
    std::vector<char>().swap(buffer_);
}

void MessageFramer::BeginSkip(size_t end) {
  skipping_ = true;
  skipped_ = OversizedMessage();
  const size_t length = end - start_;
  skipped_.head.assign(buffer_.data() + start_, std::min(length, kept_bytes_));
  SkipBytes(buffer_.data() + start_, length);
}

void MessageFramer::SkipBytes(const char* data, size_t count) {
  skipped_.length += count;
  std::string& tail = skipped_.tail;
  if (count >= kept_bytes_) {
    tail.assign(data + count - kept_bytes_, kept_bytes_);
    return;
  }
  tail.append(data, count);
  if (tail.size() > kept_bytes_)
    tail.erase(0, tail.size() - kept_bytes_);
}

void MessageFramer::EndSkip() {
  skipping_ = false;
  OversizedMessage message = std::move(skipped_);
  skipped_ = OversizedMessage();
  on_oversized_(message);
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
