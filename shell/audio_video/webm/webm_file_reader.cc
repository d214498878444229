/*
 * Serves the bytes of one regular file in two ways: as a stream, where Read and Skip advance
 * position_ and Refill loads the buffer, and as absolute copies through ReadAt, which bypass the
 * buffer. Both use pread, so frame data can be fetched between the parser's reads without moving
 * the stream. Until Open succeeds the size is zero, and both ways yield nothing.
 */
#include "shell/audio_video/webm/webm_file_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tsq_shell::audio_video {

namespace {

// Large enough that the parser's many small reads of element headers cost one
// system call per buffer, small enough to keep per demuxer.
constexpr size_t kBufferSize = 64 * 1024;

}  // namespace

WebMFileReader::WebMFileReader() = default;

WebMFileReader::~WebMFileReader() {
  Close();
}

bool WebMFileReader::Open(const char* path) {
  Close();
  if (!path || !*path)
    return false;
  // Non-blocking, so that opening a FIFO never waits for a writer; the flag is
  // cleared again once the file is known to be a regular one.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return false;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
    close(fd);
    return false;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return false;
  }
  // Members are set only after every check has passed, so a failed Open leaves the reader closed.
  fd_ = fd;
  size_ = static_cast<uint64_t>(info.st_size);
  position_ = 0;
  buffer_.resize(kBufferSize);
  return true;
}

void WebMFileReader::Close() {
  if (fd_ >= 0)
    close(fd_);
  fd_ = -1;
  size_ = 0;
  position_ = 0;
  buffer_start_ = 0;
  // A zero length makes bytes kept from the previous file unreachable.
  buffer_length_ = 0;
}

void WebMFileReader::Rewind(uint64_t position) {
  // Keeping position_ within size_ is what lets size_ - position_ be computed elsewhere without
  // wrapping.
  position_ = std::min(position, size_);
}

bool WebMFileReader::ReadAt(uint64_t position, uint64_t size, uint8_t* buffer) {
  // Compares with the remainder because position + size could overflow.
  if (fd_ < 0 || position > size_ || size > size_ - position)
    return false;
  while (size > 0) {
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(size, 1 << 30));
    ssize_t got = pread(fd_, buffer, chunk, static_cast<off_t>(position));
    if (got < 0 && errno == EINTR)
      continue;
    // Zero means the file is now shorter than when it was opened.
    if (got <= 0)
      return false;
    buffer += got;
    position += static_cast<uint64_t>(got);
    size -= static_cast<uint64_t>(got);
  }
  return true;
}

bool WebMFileReader::Refill() {
  if (fd_ < 0 || position_ >= size_)
    return false;
  size_t wanted = static_cast<size_t>(
      std::min<uint64_t>(buffer_.size(), size_ - position_));
  ssize_t got;
  do {
    got = pread(fd_, buffer_.data(), wanted, static_cast<off_t>(position_));
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    // The failed read may have overwritten the buffer, so its old range no longer counts.
    buffer_length_ = 0;
    return false;
  }
  buffer_start_ = position_;
  buffer_length_ = static_cast<size_t>(got);
  return true;
}

webm::Status WebMFileReader::Read(std::size_t num_to_read,
                                  std::uint8_t* buffer,
                                  std::uint64_t* num_actually_read) {
  *num_actually_read = 0;
  bool buffered =
      position_ >= buffer_start_ && position_ < buffer_start_ + buffer_length_;
  if (!buffered && !Refill())
    return webm::Status(webm::Status::kEndOfFile);
  size_t offset = static_cast<size_t>(position_ - buffer_start_);
  // Serves at most what is buffered: asked for 100 bytes with 40 left, it returns 40 as kOkPartial
  // and the caller asks again.
  size_t count = std::min(num_to_read, buffer_length_ - offset);
  memcpy(buffer, buffer_.data() + offset, count);
  position_ += count;
  *num_actually_read = count;
  return webm::Status(count == num_to_read ? webm::Status::kOkCompleted
                                           : webm::Status::kOkPartial);
}

webm::Status WebMFileReader::Skip(std::uint64_t num_to_skip,
                                  std::uint64_t* num_actually_skipped) {
  uint64_t count = std::min(num_to_skip, size_ - position_);
  *num_actually_skipped = count;
  if (count == 0)
    return webm::Status(webm::Status::kEndOfFile);
  // Only the position moves; if it leaves the buffered range, the next Read refills.
  position_ += count;
  return webm::Status(count == num_to_skip ? webm::Status::kOkCompleted
                                           : webm::Status::kOkPartial);
}

}  // namespace tsq_shell::audio_video
