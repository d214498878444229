// A request body on its way from a connection of the loopback upload server
// to the handler that reads it: the connection's thread writes what arrives,
// the handler's thread reads it. At most about one window of bytes waits in
// between; the writer waits while the window is full, so memory stays
// bounded by the window whatever the size of the upload.
//
// Shared by the server's connection (writer) and the handler's reader; every
// method is thread-safe.
#ifndef TSQ_PLATFORM_DEVTOOLS_UPLOAD_BODY_H_
#define TSQ_PLATFORM_DEVTOOLS_UPLOAD_BODY_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/devtools/byte_chunks.h"

namespace tsq_platform::devtools {

class UploadBody {
 public:
  static constexpr size_t kDefaultWindow = size_t{4} << 20;

  // `length` is the length the request announced, -1 when unknown.
  explicit UploadBody(int64_t length, size_t window = kDefaultWindow);
  UploadBody(const UploadBody&) = delete;
  UploadBody& operator=(const UploadBody&) = delete;
  ~UploadBody();

  int64_t length() const { return length_; }

  // --- Writer ---
  // Appends `size` bytes; blocks while the window is full. False when the
  // reader has gone or the body was ended: the bytes are dropped.
  bool Write(const char* data, size_t size);
  // The body arrived whole (`ok`) or was cut short; a cut body reads as an
  // error, so a handler never takes it for a whole one.
  void Finish(bool ok);

  // --- Reader ---
  // Blocks until bytes come and copies up to `max` of them: the count, 0 at
  // the end of a whole body, -1 for a cut one.
  int64_t Read(char* buffer, size_t max);
  // The reader stops reading; a waiting writer is released.
  void Abandon();

 private:
  const int64_t length_;
  const size_t window_;

  mutable std::mutex mu_;
  std::condition_variable changed_;
  ByteChunks chunks_;
  bool finished_ = false;
  bool ok_ = false;
  bool abandoned_ = false;
};

}  // namespace tsq_platform::devtools

#endif  // TSQ_PLATFORM_DEVTOOLS_UPLOAD_BODY_H_
