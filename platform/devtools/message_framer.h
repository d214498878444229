// Splits the browser's pipe stream into messages. Each message on the pipe is
// one JSON text followed by a NUL byte.
//
// MessageFramer is a plain value owned by whoever reads the pipe; it is not
// thread-safe. Only bytes that arrived since the last call are searched for
// the terminator, so a message of N bytes that arrives in many small reads
// costs O(N) in total rather than O(N^2).
#ifndef TSQ_PLATFORM_DEVTOOLS_MESSAGE_FRAMER_H_
#define TSQ_PLATFORM_DEVTOOLS_MESSAGE_FRAMER_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tsq_platform::devtools {

class MessageFramer {
 public:
  // A message longer than `max_message_size` bytes (without its terminator)
  // puts the framer into the overflow state: Append returns false from then
  // on and the stream is to be abandoned.
  explicit MessageFramer(size_t max_message_size);
  ~MessageFramer();

  MessageFramer(const MessageFramer&) = delete;
  MessageFramer& operator=(const MessageFramer&) = delete;

  // Room for at most `max_bytes` new bytes at the end of the buffer. The
  // caller writes up to that many bytes there and reports how many with
  // Commit. The pointer stays valid until the next call on the framer.
  char* PrepareWrite(size_t max_bytes);

  // Accounts for `count` bytes written after PrepareWrite and hands every
  // message completed by them to `on_message`, in order. The view is only
  // valid during the call. Returns false once a message is too long.
  bool Commit(size_t count,
              const std::function<void(std::string_view)>& on_message);

  // Copies `bytes` in and behaves like Commit.
  bool Append(std::string_view bytes,
              const std::function<void(std::string_view)>& on_message);

  // Bytes of the message that has begun but not ended.
  size_t pending_bytes() const { return end_ - start_; }
  bool overflowed() const { return overflowed_; }
  // Bytes searched for a terminator so far; each byte is searched once.
  size_t scanned_bytes_for_testing() const { return scanned_bytes_; }

 private:
  const size_t max_message_size_;
  std::vector<char> buffer_;
  // The unconsumed bytes are buffer_[start_, end_); bytes before scan_ are
  // known to hold no terminator.
  size_t start_ = 0;
  size_t scan_ = 0;
  size_t end_ = 0;
  bool overflowed_ = false;
  size_t scanned_bytes_ = 0;
};

}  // namespace tsq_platform::devtools

#endif  // TSQ_PLATFORM_DEVTOOLS_MESSAGE_FRAMER_H_
