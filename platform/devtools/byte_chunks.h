// Bytes queued in the pieces they came in, taken out in any sizes: the
// buffer between a body's producer and its consumer. Not thread-safe; the
// bodies that hold one lock around it.
#ifndef TSQ_PLATFORM_DEVTOOLS_BYTE_CHUNKS_H_
#define TSQ_PLATFORM_DEVTOOLS_BYTE_CHUNKS_H_

#include <cstddef>
#include <deque>
#include <string>

namespace tsq_platform::devtools {

class ByteChunks {
 public:
  void Append(const char* data, size_t size);
  // Moves up to `max` bytes into `buffer`; returns the count.
  size_t Take(char* buffer, size_t max);
  void Clear();
  size_t size() const { return size_; }

 private:
  std::deque<std::string> chunks_;
  size_t front_offset_ = 0;
  size_t size_ = 0;
};

}  // namespace tsq_platform::devtools

#endif  // TSQ_PLATFORM_DEVTOOLS_BYTE_CHUNKS_H_
