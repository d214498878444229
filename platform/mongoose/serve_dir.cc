// Directory serving of the HTTP layer: the files of one folder, and nothing
// outside it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mongoose/byte_range.h"
#include "platform/mongoose/folder_files.h"
#include "platform/mongoose/mime_types.h"
#include "platform/mongoose/mongoose.h"
#include "platform/mongoose/request_path.h"
#include "platform/mongoose/request_state.h"

namespace {

using tsq_mongoose::ByteRange;
using tsq_mongoose::RangeKind;

// Bodies up to this size are read whole before the answer is queued.
constexpr uint64_t kInMemoryBodyLimit = 64 * 1024;

std::string_view View(const struct mg_str& s) {
  return s.len == 0 ? std::string_view() : std::string_view(s.buf, s.len);
}

class DirectoryAnswer {
 public:
  DirectoryAnswer(mg_connection* c, bool head, const mg_http_serve_opts* opts)
      : c_(c),
        head_(head),
        extra_headers_(opts && opts->extra_headers ? opts->extra_headers : "") {
  }

  void Text(int status, const char* text, std::string_view more_headers = {}) {
    std::string headers = extra_headers_;
    headers += "Content-Type: text/plain; charset=utf-8\r\n";
    headers += more_headers;
    mg_http_reply(c_, status, headers.c_str(), "%s", text);
  }

  void File(int status,
            std::string_view name,
            std::string_view more_headers,
            int fd,
            uint64_t offset,
            uint64_t length) {
    tsq_mongoose::RequestState* request = c_->request;
    if (!request->raw_output.empty()) {
      close(fd);
      return;
    }
    std::string headers = extra_headers_;
    headers += "Content-Type: ";
    headers += tsq_mongoose::MimeTypeForPath(name);
    headers += "\r\nAccept-Ranges: bytes\r\n";
    headers += more_headers;
    // A small body goes out with the header in one write; reading it here
    // costs one read instead of the library's several block reads. A HEAD
    // answer keeps the file, whose length the library reports.
    if (!head_ && length <= kInMemoryBodyLimit) {
      std::string body(length, '\0');
      ssize_t got =
          length ? pread(fd, body.data(), length, static_cast<off_t>(offset))
                 : 0;
      if (got == static_cast<ssize_t>(length)) {
        close(fd);
        request->answer.SetText(status, headers, std::move(body));
        return;
      }
    }
    request->answer.SetFile(status, headers, fd, offset, length);
  }

 private:
  mg_connection* c_;
  const bool head_;
  std::string extra_headers_;
};

}  // namespace

void mg_http_serve_dir(struct mg_connection* c,
                       struct mg_http_message* hm,
                       const struct mg_http_serve_opts* opts) {
  if (!c || !c->request || !hm)
    return;
  std::string_view method = View(hm->method);
  DirectoryAnswer answer(c, method == "HEAD", opts);
  if (method != "GET" && method != "HEAD") {
    answer.Text(405, "Method Not Allowed\n", "Allow: GET, HEAD\r\n");
    return;
  }
  // Without a folder there is nothing to serve; in particular an empty root
  // must not fall back to the working folder.
  const char* root_dir = opts ? opts->root_dir : nullptr;
  if (!root_dir || !*root_dir) {
    answer.Text(404, "Not Found\n");
    return;
  }
  std::vector<std::string> segments;
  if (!tsq_mongoose::SplitRequestPath(View(hm->uri), &segments)) {
    answer.Text(400, "Bad Request\n");
    return;
  }
  std::unique_ptr<tsq_mongoose::FolderFiles>& kept =
      c->mgr->state->served_folder;
  if (!kept || kept->root() != root_dir || !kept->StillAtRoot())
    kept = std::make_unique<tsq_mongoose::FolderFiles>(root_dir);
  tsq_mongoose::FolderFiles& folder = *kept;
  if (!folder.valid()) {
    answer.Text(404, "Not Found\n");
    return;
  }
  std::string relative;
  for (const std::string& segment : segments) {
    if (!relative.empty())
      relative += '/';
    relative += segment;
  }

  struct stat info {};
  std::string name = segments.empty() ? std::string() : segments.back();
  int fd = folder.Open(relative, &info);
  bool slash_at_end = View(hm->uri).back() == '/';
  if (fd >= 0 && S_ISDIR(info.st_mode)) {
    close(fd);
    fd = -1;
    if (!slash_at_end) {
      // Relative links of the folder's page resolve against the slash.
      std::string location = "Location: /";
      for (const std::string& segment : segments) {
        location += tsq_mongoose::EncodePathSegment(segment);
        location += '/';
      }
      location += "\r\n";
      answer.Text(301, "Moved Permanently\n", location);
      return;
    }
    name = "index.html";
    fd = folder.Open(relative.empty() ? name : relative + "/" + name, &info);
  } else if (fd >= 0 && slash_at_end) {
    // A file is not a folder, as the file system would say.
    close(fd);
    fd = -1;
  }
  if (fd < 0 || !S_ISREG(info.st_mode)) {
    if (fd >= 0)
      close(fd);
    answer.Text(404, "Not Found\n");
    return;
  }

  uint64_t size = static_cast<uint64_t>(info.st_size);
  ByteRange range;
  struct mg_str* range_header = mg_http_get_header(hm, "Range");
  RangeKind kind = range_header ? tsq_mongoose::ParseByteRange(
                                      View(*range_header), size, &range)
                                : RangeKind::kWhole;
  switch (kind) {
    case RangeKind::kWhole:
      answer.File(200, name, {}, fd, 0, size);
      return;
    case RangeKind::kPartial: {
      std::string content_range =
          "Content-Range: bytes " + std::to_string(range.first) + "-" +
          std::to_string(range.last) + "/" + std::to_string(size) + "\r\n";
      answer.File(206, name, content_range, fd, range.first,
                  range.last - range.first + 1);
      return;
    }
    case RangeKind::kUnsatisfiable:
      close(fd);
      answer.Text(416, "Range Not Satisfiable\n",
                  "Content-Range: bytes */" + std::to_string(size) + "\r\n");
      return;
  }
}
