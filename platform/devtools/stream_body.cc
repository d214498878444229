/*
 * Implements the two body sources, one over a string in memory and one over a byte range of a
 * regular file. MakeFileBody opens and checks the file and settles the length before it builds a
 * FileBody, so Size() is known from the start. Each Read() advances a position held in the object,
 * and a body can be read through only once.
 */
#include "platform/devtools/stream_body.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tsq_platform::devtools {

namespace {

class StringBody : public StreamBody {
 public:
  explicit StringBody(std::string data) : data_(std::move(data)) {}

  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }

  int64_t Read(char* buffer, size_t max) override {
    // `position_` never passes the end, so the subtraction cannot wrap. Five bytes read with a
    // `max` of 4 come as 4, 1 and then 0.
    size_t count = std::min(max, data_.size() - position_);
    if (count > 0)
      std::memcpy(buffer, data_.data() + position_, count);
    position_ += count;
    return static_cast<int64_t>(count);
  }

 private:
  const std::string data_;
  size_t position_ = 0;
};

// Takes ownership of `fd` and closes it on destruction.
class FileBody : public StreamBody {
 public:
  FileBody(int fd, int64_t offset, int64_t length)
      : fd_(fd), position_(offset), remaining_(length), size_(length) {}
  ~FileBody() override { close(fd_); }

  int64_t Size() const override { return size_; }

  int64_t Read(char* buffer, size_t max) override {
    // The end must be recognised before pread, whose 0 counts as an error below. For the same
    // reason `max` must be above 0 while bytes remain.
    if (remaining_ == 0)
      return 0;
    size_t want = static_cast<size_t>(
        std::min<int64_t>(remaining_, static_cast<int64_t>(max)));
    ssize_t n;
    do {
      n = pread(fd_, buffer, want, position_);
    } while (n < 0 && errno == EINTR);
    // A file that shrank under us ends the transfer as an error, so the
    // receiver never takes a short body for the whole one.
    if (n <= 0)
      return -1;
    position_ += n;
    remaining_ -= n;
    return n;
  }

 private:
  const int fd_;
  int64_t position_;
  int64_t remaining_;
  const int64_t size_;
};

}  // namespace

std::unique_ptr<StreamBody> MakeStringBody(std::string data) {
  return std::make_unique<StringBody>(std::move(data));
}

std::unique_ptr<StreamBody> MakeFileBody(const std::string& path,
                                         int64_t offset,
                                         int64_t length,
                                         std::string* error) {
  // Non-blocking, so that a FIFO without a writer is refused below instead
  // of holding the caller.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + strerror(errno);
    return nullptr;
  }
  struct stat info;
  // Checks the open descriptor and not the path, so the file examined is the one that will be
  // read.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    *error = path + " is not a regular file";
    return nullptr;
  }
  int64_t size = info.st_size;
  // Comparing with `size - offset` avoids the overflow that `offset + length` could cause. With a
  // size of 100 and an offset of 60, a length of 40 passes, 41 is refused and -1 becomes 40; an
  // offset of 100 gives an empty body.
  if (offset < 0 || offset > size || (length >= 0 && length > size - offset)) {
    close(fd);
    *error = "the range lies outside " + path;
    return nullptr;
  }
  if (length < 0)
    length = size - offset;
  return std::make_unique<FileBody>(fd, offset, length);
}

}  // namespace tsq_platform::devtools
