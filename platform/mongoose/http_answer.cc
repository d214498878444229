/*
 * Collects the one answer to a request from text, a file descriptor or raw HTTP. A nonzero status_
 * marks the answer as set, and each setter tests empty() before storing anything. SetFromRaw()
 * only splits its input and hands the pieces to SetText(), while AddHeaderLines() filters the
 * header lines for all three. ReleaseFile() moves the descriptor out, after which the destructor
 * has nothing to close.
 */
#include "platform/mongoose/http_answer.h"

#include <unistd.h>

#include <charconv>
#include <optional>

#include "platform/mongoose/text.h"

namespace tsq_mongoose {

namespace {

bool IsValidStatus(int status) {
  return status >= 100 && status <= 599;
}

// Splits off the first line of |text| (ended by "\n" or "\r\n").
std::string_view TakeLine(std::string_view* text) {
  // With no newline, find() gives npos: the line is the whole text and nothing remains, which ends
  // the callers' loops.
  size_t end = text->find('\n');
  std::string_view line = text->substr(0, end);
  *text = end == std::string_view::npos ? std::string_view()
                                        : text->substr(end + 1);
  if (!line.empty() && line.back() == '\r')
    line.remove_suffix(1);
  return line;
}

// Text such as "12x" returns false but still writes 12, so *value counts only on true.
bool ParseDecimal(std::string_view text, uint64_t* value) {
  if (text.empty())
    return false;
  auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

HttpAnswer::~HttpAnswer() {
  if (fd_ >= 0)
    close(fd_);
}

bool HttpAnswer::SetText(int status,
                         std::string_view header_lines,
                         std::string body) {
  if (!empty() || !IsValidStatus(status))
    return false;
  status_ = status;
  AddHeaderLines(header_lines);
  body_ = std::move(body);
  return true;
}

bool HttpAnswer::SetFile(int status,
                         std::string_view header_lines,
                         int fd,
                         uint64_t offset,
                         uint64_t length) {
  if (fd < 0)
    return false;
  if (!empty() || !IsValidStatus(status)) {
    close(fd);
    return false;
  }
  status_ = status;
  AddHeaderLines(header_lines);
  fd_ = fd;
  file_offset_ = offset;
  file_length_ = length;
  return true;
}

bool HttpAnswer::SetFromRaw(std::string_view raw) {
  if (!empty())
    return false;
  std::string_view rest = raw;
  std::string_view status_line = TakeLine(&rest);
  // "HTTP/1.x NNN" and an optional reason; the reason is the transport's.
  if (status_line.size() < 12 || status_line.substr(0, 7) != "HTTP/1." ||
      status_line[8] != ' ' ||
      (status_line.size() > 12 && status_line[12] != ' ')) {
    return false;
  }
  // In "HTTP/1.1 200 OK" the code fills positions 9 to 11, between the spaces at 8 and 12 tested
  // above.
  uint64_t status = 0;
  if (!ParseDecimal(status_line.substr(9, 3), &status) ||
      !IsValidStatus(static_cast<int>(status))) {
    return false;
  }
  // rest is always a tail of raw, so size differences give offsets. With a 17-byte status line, 8
  // bytes of headers including the empty line and a 2-byte body, header_start is 17 and
  // header_lines takes 27 - 2 - 17 = 8 bytes.
  size_t header_start = raw.size() - rest.size();
  // Tells an empty line from text that merely ran out; without that line the input is refused.
  bool ended = false;
  std::optional<uint64_t> content_length;
  while (!rest.empty()) {
    std::string_view line = TakeLine(&rest);
    if (line.empty()) {
      ended = true;
      break;
    }
    size_t colon = line.find(':');
    uint64_t length = 0;
    if (colon != std::string_view::npos &&
        EqualsIgnoreCase(Trim(line.substr(0, colon)), "Content-Length") &&
        ParseDecimal(Trim(line.substr(colon + 1)), &length)) {
      // The last readable Content-Length wins.
      content_length = length;
    }
  }
  if (!ended)
    return false;
  std::string_view header_lines =
      raw.substr(header_start, raw.size() - rest.size() - header_start);
  // A length beyond the text at hand leaves the body as it is.
  if (content_length && *content_length < rest.size())
    rest = rest.substr(0, *content_length);
  return SetText(static_cast<int>(status), header_lines, std::string(rest));
}

int HttpAnswer::ReleaseFile() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void HttpAnswer::AddHeaderLines(std::string_view lines) {
  while (!lines.empty()) {
    std::string_view line = TakeLine(&lines);
    // Only the first colon splits, so a value like "a:80" stays whole. The empty line that
    // SetFromRaw() passes along has no colon and is skipped.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos)
      continue;
    std::string_view name = Trim(line.substr(0, colon));
    if (name.empty() || EqualsIgnoreCase(name, "Content-Length") ||
        EqualsIgnoreCase(name, "Transfer-Encoding")) {
      continue;
    }
    headers_.emplace_back(std::string(name),
                          std::string(Trim(line.substr(colon + 1))));
  }
}

}  // namespace tsq_mongoose
