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

// What is kept of a message longer than the limit: its first and its last
// bytes (each at most the kept size), and its whole length.
struct OversizedMessage {
  std::string head;
  std::string tail;
  size_t length = 0;
};

class MessageFramer {
 public:
  using OversizedHandler = std::function<void(const OversizedMessage&)>;

  // A message longer than `max_message_size` bytes (without its terminator)
  // puts the framer into the overflow state: Append returns false from then
  // on and the stream is to be abandoned.
  explicit MessageFramer(size_t max_message_size);
  // Here such a message is skipped instead, in bounded memory, and the
  // stream goes on: once its terminator arrives, `on_oversized` gets its
  // first and last `kept_bytes` bytes and its length.
  MessageFramer(size_t max_message_size,
                size_t kept_bytes,
                OversizedHandler on_oversized);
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

  // Bytes of the message that has begun but not ended (not counting one
  // being skipped).
  size_t pending_bytes() const { return end_ - start_; }
  bool skipping() const { return skipping_; }
  size_t buffer_capacity_for_testing() const { return buffer_.size(); }
  bool overflowed() const { return overflowed_; }
  // Bytes searched for a terminator so far; each byte is searched once.
  size_t scanned_bytes_for_testing() const { return scanned_bytes_; }

 private:
  // Starts skipping the message in buffer_[start_, end): keeps its ends.
  void BeginSkip(size_t end);
  // Adds `count` more bytes of the skipped message at `data`.
  void SkipBytes(const char* data, size_t count);
  // The skipped message has ended: hands it over.
  void EndSkip();
  // Frees a buffer one huge message grew, once nothing is pending in it.
  void ReleaseIfEmpty();

  const size_t max_message_size_;
  const size_t kept_bytes_ = 0;
  const OversizedHandler on_oversized_;
  bool skipping_ = false;
  OversizedMessage skipped_;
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
