/*
 * Turns a request for a local file into a status, headers and a body, in steps that depend on each
 * other. The open parses the Range header and posts OpenFile, which opens the reader and stores
 * what ValidateRequest decided before it lets the engine go on. GetResponseHeadersInternal turns
 * that decision into headers and fixes status_, file_size_ and range_length_. Read and ReadFile
 * then use these three to decide whether there is a body and where it ends.
 */
#include "shell/core/path_strings.h"
#include "shell/resource_handler/file_read_resource_handler.h"

#include <cstdint>
#include <string>
#include <utility>

#include "platform/cef/cef_task.h"
#include "shell/core/logging.h"
#include "shell/core/tsq_stream_reader.h"

namespace tsq_shell {

namespace {

constexpr unsigned kMimeBufferSize = 1000;
constexpr unsigned kDateBufferSize = 200;

void AddHeader(CefResponse::HeaderMap* headers,
               const char* name,
               const std::string& value) {
  headers->insert(std::make_pair(CefString(name), CefString(value)));
}

}  // namespace

FileReadResourceHandler::FileReadResourceHandler(
    scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
    const char* path,
    core::FinalLink final_link)
    : path_(path ? path : ""),
      final_link_(final_link),
      file_io_manager_(std::move(file_io_manager)) {}

FileReadResourceHandler::~FileReadResourceHandler() = default;

bool FileReadResourceHandler::OpenResponseInternal(
    CefRefPtr<CefRequest> request,
    bool& handle_request,
    CefRefPtr<CefCallback> callback) {
  CefRequest::HeaderMap headers;
  request->GetHeaderMap(headers);
  auto range = headers.find("Range");
  if (range != headers.end()) {
    // A header that does not parse is only remembered here. ValidateRequest turns it into a 416
    // later, once the file is known to exist and its size can be stated.
    const std::string value = range->second.ToString();
    if (!core::ParseHttpRangeRequestString(value.c_str(), &requested_ranges_))
      range_invalid_ = true;
  }
  // Even a check of the path may wait on the disk, and an open of a FIFO
  // would wait for good: both belong on the file thread.
  open_callback_ = std::move(callback);
  // The callback is stored before the post because OpenFile may already run on the file thread
  // before PostTask returns.
  if (!PostTask(base::BindOnce(&FileReadResourceHandler::OpenFile,
                               CefRefPtr<FileReadResourceHandler>(this)))) {
    open_callback_ = nullptr;
    TSQ_LOG(ERROR) << "File read request could not reach the file thread for "
                   << path_;
    AnswerInternalError();
  }
  handle_request = false;
  return true;
}

void FileReadResourceHandler::OpenFile() {
  // A missing manager or file leaves stream_reader_ null without an attempt to open;
  // ValidateRequest then tells the two cases apart as 500 and 404.
  if (file_io_manager_ && file_io_manager_->FileExists(path_.c_str()))
    stream_reader_ = OpenFileStreamReader();
  validated_status_ =
      ValidateRequest(&validated_size_, &validated_modified_, &mime_type_);
  // Continue lets the engine ask for the headers on the IO thread, so a result stored after it
  // would race with GetResponseHeadersInternal.
  CefRefPtr<CefCallback> callback = std::move(open_callback_);
  if (callback)
    callback->Continue();
}

// The order of the checks decides the answer. The MIME type is taken from the path first, so even
// a 404 can carry one, and the size is handed out before the range checks, so a 416 can state it.
// A reader that did not open gives 500 before the range is compared with the size.
int FileReadResourceHandler::ValidateRequest(int64_t* size,
                                             uint64_t* modified,
                                             std::string* mime) {
  const char* extension = core::GetExtensionFromPath(path_.c_str());
  char mime_type[kMimeBufferSize] = {};
  if (extension && core::GetMimeType(extension, mime_type, sizeof(mime_type)))
    *mime = mime_type;
  if (!file_io_manager_) {
    TSQ_LOG(ERROR) << "Null file manager pointer in read request for " << path_;
    return 500;
  }
  if (!file_io_manager_->FileExists(path_.c_str()))
    return 404;
  uint64_t file_size = 0;
  uint64_t creation = 0;
  uint64_t modification = 0;
  if (!file_io_manager_->GetFileSize(path_.c_str(), &file_size) ||
      !file_io_manager_->GetFileTimes(path_.c_str(), &creation,
                                      &modification)) {
    TSQ_LOG(ERROR) << "File read request failed to get file size or times for "
                   << path_;
    return 500;
  }
  *size = static_cast<int64_t>(file_size);
  *modified = modification;
  if (range_invalid_)
    return 416;
  if (!stream_reader_) {
    TSQ_LOG(ERROR) << "Unable to open stream reader in read request for "
                   << path_;
    return 500;
  }
  if (requested_ranges_.empty())
    return 200;
  // Of 1000 bytes, a range from 999 passes and one from 1000 gives 416, as does a list of two or
  // more ranges. A pass is still 200 here; GetResponseHeadersInternal makes it 206.
  if (requested_ranges_.size() == 1 && requested_ranges_[0].first < *size)
    return 200;
  return 416;
}

void FileReadResourceHandler::GetResponseHeadersInternal(
    CefRefPtr<CefResponse> response,
    int64_t& response_length,
    CefString& /*redirect_url*/) {
  response_length = 0;
  const uint64_t modified = validated_modified_;
  int status = validated_status_;
  file_size_ = validated_size_;
  if (!mime_type_.empty())
    response->SetMimeType(mime_type_);

  CefResponse::HeaderMap headers;
  if (status != 404) {
    char date[kDateBufferSize] = {};
    core::GetHttpResponseTime(static_cast<long>(modified / 1000), date,
                              sizeof(date));
    AddHeader(&headers, "Last-Modified", date);
  }
  AddHeader(&headers, "Accept-Ranges", "bytes");
  if (status == 416) {
    AddHeader(&headers, "Content-Range",
              "bytes */" + std::to_string(file_size_));
  } else if (status == 200 && requested_ranges_.empty()) {
    response_length = file_size_;
  } else if (status == 200) {
    core::HttpByteRange& range = requested_ranges_[0];
    // An end of -1 means up to the last byte. For 1000 bytes, 900-5000 is cut to 900-999, so the
    // length is 999 - 900 + 1 = 100.
    if (range.second == -1 || range.second >= file_size_)
      range.second = file_size_ - 1;
    range_length_ = range.second - range.first + 1;
    AddHeader(&headers, "Content-Range",
              "bytes " + std::to_string(range.first) + "-" +
                  std::to_string(range.second) + "/" +
                  std::to_string(file_size_));
    response_length = range_length_;
    status = 206;
  }
  // This comes after Content-Range is built, so a HEAD answer still names its range while the
  // announced length is 0.
  if (is_head_request())
    response_length = 0;
  GetSharedResponseHeaders(&headers, response_length);
  response->SetHeaderMap(headers);
  response->SetStatus(status);
  status_ = status;
}

bool FileReadResourceHandler::Skip(
    int64_t bytes_to_skip,
    int64_t& bytes_skipped,
    CefRefPtr<CefResourceSkipCallback> /*callback*/) {
  if (!stream_reader_) {
    TSQ_LOG(ERROR) << "File read handler Skip method called prior to the "
                      "streamreader being initialized.";
    bytes_skipped = -2;
    return false;
  }
  // The reader stands at the start of the file after the open, so a relative move reaches the
  // range's first byte. bytes_read_ stays as it is, because it counts bytes of the body and not
  // the position in the file.
  stream_reader_->Seek(bytes_to_skip, SEEK_CUR);
  bytes_skipped = bytes_to_skip;
  return true;
}

bool FileReadResourceHandler::Read(
    void* data_out,
    int bytes_to_read,
    int& bytes_read,
    CefRefPtr<CefResourceReadCallback> callback) {
  if (data_out == nullptr || !callback || bytes_to_read <= 0) {
    TSQ_LOG(ERROR) << "FileReadResourceHandler::Read encountered invalid "
                      "parameters. Read failed for file "
                   << path_;
    bytes_read = -4;
    return false;
  }
  // With a false return, 0 means the body is over and a negative value means an error. With a true
  // return, 0 means the bytes come later through the callback.
  bytes_read = 0;
  // Only a 200 or 206 answer has a body: after a 416 or a 500 nothing of the
  // file may follow the headers, whatever the engine asks for.
  if (is_head_request() || file_size_ == 0 || operation_cancelled() ||
      end_of_data_ || (status_ != 200 && status_ != 206)) {
    return false;
  }
  if (!stream_reader_) {
    TSQ_LOG(ERROR) << "FileReadResourceHandler::Read called with null stream "
                      "reader. Read failed for file "
                   << path_;
    bytes_read = -5;
    return false;
  }
  read_callback_ = callback;
  read_buffer_ = data_out;
  read_size_ = bytes_to_read;
  if (!PostTask(base::BindOnce(&FileReadResourceHandler::ReadFile,
                               CefRefPtr<FileReadResourceHandler>(this)))) {
    // Without the file thread no read would ever answer: fail the body
    // instead of leaving the request waiting.
    read_callback_ = nullptr;
    read_buffer_ = nullptr;
    bytes_read = -2;
    return false;
  }
  return true;
}

int64_t FileReadResourceHandler::BodyLimit() const {
  return status_ == 206 ? range_length_ : file_size_;
}

void FileReadResourceHandler::ReadFile() {
  if (read_buffer_ == nullptr || !read_callback_ || read_size_ <= 0) {
    TSQ_LOG(ERROR) << "FileReadResourceHandler::ReadFile encountered invalid "
                      "buffer and callback properties. Read ignored for file "
                   << path_;
    return;
  }
  // Continue may bring the next Read on the IO thread at once, and that Read fills these members
  // again. They are taken and cleared first so that its values are not wiped.
  CefRefPtr<CefResourceReadCallback> callback = std::move(read_callback_);
  void* buffer = read_buffer_;
  read_buffer_ = nullptr;
  // Never more than the answer announced: the range's last byte, or the
  // size the headers gave even when the file has grown since.
  const int64_t remaining = BodyLimit() - bytes_read_;
  if (remaining <= 0 || stream_reader_->Eof()) {
    end_of_data_ = true;
    callback->Continue(0);
    return;
  }
  // For the range 0-99 read in blocks of 64, the first read wants 64 bytes and the second 36. The
  // comparison is made in 64 bits because remaining can be larger than an int.
  const size_t wanted = static_cast<size_t>(
      remaining < read_size_ ? remaining : static_cast<int64_t>(read_size_));
  const size_t count = stream_reader_->Read(buffer, 1, wanted);
  bytes_read_ += static_cast<int64_t>(count);
  // Set before Continue, so that the next Read ends the body by itself without posting another
  // task.
  if (stream_reader_->Eof() || bytes_read_ >= BodyLimit())
    end_of_data_ = true;
  callback->Continue(static_cast<int>(count));
}

void FileReadResourceHandler::Cancel() {
  core::MutexLock lock(&lock_);
  cancelled_ = true;
}

bool FileReadResourceHandler::operation_cancelled() {
  core::MutexLock lock(&lock_);
  return cancelled_;
}

CefRefPtr<CefStreamReader> FileReadResourceHandler::OpenFileStreamReader() {
  CefRefPtr<TsqStreamReader> reader = new TsqStreamReader();
  if (!reader->Open(path_.c_str(), final_link_))
    return nullptr;
  return CefStreamReader::CreateForHandler(reader);
}

bool FileReadResourceHandler::PostTask(base::OnceClosure task) {
  return CefPostTask(TID_FILE_USER_BLOCKING, std::move(task));
}

}  // namespace tsq_shell
