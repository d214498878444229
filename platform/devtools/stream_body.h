// Sources of response bodies that are read a piece at a time, so that a
// large file never has to sit in memory or in one protocol message.
#ifndef TSQ_PLATFORM_DEVTOOLS_STREAM_BODY_H_
#define TSQ_PLATFORM_DEVTOOLS_STREAM_BODY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tsq_platform::devtools {

// Owned by whoever serves it; read from one thread at a time.
class StreamBody {
 public:
  virtual ~StreamBody() = default;

  // The number of bytes Read() will produce in all, or -1 if not known.
  virtual int64_t Size() const = 0;
  // Reads up to `max` bytes into `buffer`. Returns the count, 0 at the end,
  // or -1 on an error (the transfer is then cut short).
  virtual int64_t Read(char* buffer, size_t max) = 0;
};

// The bytes of `data`.
std::unique_ptr<StreamBody> MakeStringBody(std::string data);

// `length` bytes of the file at `path` from `offset` on (-1: to the end).
// The file is opened now; returns null with `error` set if it cannot be, or
// if the range lies outside the file.
std::unique_ptr<StreamBody> MakeFileBody(const std::string& path,
                                         int64_t offset,
                                         int64_t length,
                                         std::string* error);

}  // namespace tsq_platform::devtools

#endif  // TSQ_PLATFORM_DEVTOOLS_STREAM_BODY_H_
