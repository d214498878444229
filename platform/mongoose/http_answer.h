// The answer an event function writes for one request, kept until the
// function returns and the answer can be handed to the HTTP library.
#ifndef TSQ_PLATFORM_MONGOOSE_HTTP_ANSWER_H_
#define TSQ_PLATFORM_MONGOOSE_HTTP_ANSWER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tsq_mongoose {

// One request's answer: a status, header lines and either a text body or a
// stretch of an open file. The first answer set wins; later ones are dropped
// (a request gets one answer). Owned by the request's state and used on the
// polling thread only. Owns the file descriptor until ReleaseFile().
class HttpAnswer {
 public:
  using Header = std::pair<std::string, std::string>;

  HttpAnswer() = default;
  ~HttpAnswer();
  HttpAnswer(const HttpAnswer&) = delete;
  HttpAnswer& operator=(const HttpAnswer&) = delete;

  bool empty() const { return status_ == 0; }
  int status() const { return status_; }
  const std::vector<Header>& headers() const { return headers_; }
  const std::string& body() const { return body_; }
  bool has_file() const { return fd_ >= 0; }
  uint64_t file_offset() const { return file_offset_; }
  uint64_t file_length() const { return file_length_; }

  // A text answer. |header_lines| holds "Name: value" lines ending in "\r\n".
  // Returns false, changing nothing, when an answer is set or the status is
  // not a valid HTTP status.
  bool SetText(int status, std::string_view header_lines, std::string body);

  // An answer whose body is |length| bytes of |fd| from |offset|. Takes |fd|
  // and closes it when the answer is refused as for SetText().
  bool SetFile(int status,
               std::string_view header_lines,
               int fd,
               uint64_t offset,
               uint64_t length);

  // Reads a whole answer written as raw HTTP: status line, header lines, an
  // empty line, then the body (cut at its Content-Length when one is given).
  // Returns false, changing nothing, when |raw| is not such an answer.
  bool SetFromRaw(std::string_view raw);

  // Hands the file descriptor to the caller, who must close it; -1 when the
  // answer has no file.
  int ReleaseFile();

 private:
  // Adds the header lines of |lines|; the transport's own framing headers
  // (Content-Length, Transfer-Encoding) are left to the transport.
  void AddHeaderLines(std::string_view lines);

  int status_ = 0;
  std::vector<Header> headers_;
  std::string body_;
  int fd_ = -1;
  uint64_t file_offset_ = 0;
  uint64_t file_length_ = 0;
};

}  // namespace tsq_mongoose

#endif  // TSQ_PLATFORM_MONGOOSE_HTTP_ANSWER_H_
