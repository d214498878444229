/*
 * Queues copies of byte pieces in a deque and drains them from the front, with an offset marking
 * how far the first piece is used up.
 */
#include "platform/devtools/byte_chunks.h"

#include <algorithm>
#include <cstring>

namespace tsq_platform::devtools {

void ByteChunks::Append(const char* data, size_t size) {
  if (size == 0)
    return;
  chunks_.emplace_back(data, size);
  size_ += size;
}

size_t ByteChunks::Take(char* buffer, size_t max) {
  size_t copied = 0;
  while (copied < max && !chunks_.empty()) {
    const std::string& front = chunks_.front();
    const size_t n = std::min(max - copied, front.size() - front_offset_);
    std::memcpy(buffer + copied, front.data() + front_offset_, n);
    copied += n;
    front_offset_ += n;
    // With "abc" and "de" queued, taking 4 bytes drops "abc" and leaves the offset at 1.
    if (front_offset_ == front.size()) {
      chunks_.pop_front();
      front_offset_ = 0;
    }
  }
  size_ -= copied;
  return copied;
}

void ByteChunks::Clear() {
  chunks_.clear();
  front_offset_ = 0;
  size_ = 0;
}

}  // namespace tsq_platform::devtools
