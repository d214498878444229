// A resource handler's answer on its way to the page while the handler still
// produces it: the request job pushes what the handler reads on TID_IO, and
// the loopback stream server's connection thread takes it out and sends it.
// At most about one window of bytes waits in between; the job stops reading
// from the handler while the window is full, so memory stays bounded by the
// window whatever the size of the answer.
//
// Shared by the job (producer) and the server's body (consumer); every
// method is thread-safe.
#ifndef TSQ_PLATFORM_CEF_ENGINE_STREAMED_BODY_H_
#define TSQ_PLATFORM_CEF_ENGINE_STREAMED_BODY_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/devtools/byte_chunks.h"
#include "platform/devtools/stream_body.h"

namespace tsq_platform::cef_engine {

class StreamedBody {
 public:
  static constexpr size_t kDefaultWindow = size_t{4} << 20;

  // |resume| runs (on the consumer's thread) when a producer that was told
  // to stop may push again, or when the consumer has gone.
  StreamedBody(size_t window, std::function<void()> resume);
  StreamedBody(const StreamedBody&) = delete;
  StreamedBody& operator=(const StreamedBody&) = delete;
  ~StreamedBody();

  // --- Producer ---
  // Appends |size| bytes. False when the window is full now: push no more
  // until |resume| runs.
  bool Push(const char* data, size_t size);
  // The body is complete (|ok|) or failed; a failed body ends the transfer
  // as an error, so the page never takes it for a whole one.
  void Finish(bool ok);
  // The consumer is gone: nobody will read what is pushed.
  bool abandoned() const;

  // --- Consumer ---
  // Waits for bytes and copies up to |max| of them: the count, 0 at the end
  // of a complete body, -1 for a failed one.
  int64_t Read(char* buffer, size_t max);
  // The consumer stops reading; the producer is woken to notice.
  void Abandon();

  // A body for the stream server that reads this one and abandons it when
  // it is dropped. |size| is the length announced, -1 when unknown.
  static std::unique_ptr<devtools::StreamBody> MakeReader(
      std::shared_ptr<StreamedBody> body,
      int64_t size);

 private:
  const size_t window_;
  const std::function<void()> resume_;

  mutable std::mutex mu_;
  std::condition_variable readable_;
  devtools::ByteChunks chunks_;
  bool producer_waiting_ = false;
  bool finished_ = false;
  bool ok_ = false;
  bool abandoned_ = false;
};

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_ENGINE_STREAMED_BODY_H_
