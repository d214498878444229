/*
 * Carries out file operations that a request names in its query. OpenResponseInternal finds the
 * method in kMethods, stores paths, flags and body in members and starts the worker;
 * DoWorkOnThread then does the one operation, sets the status and fills the body, and
 * GetResponseHeadersInternal sends both out. The status says whether the operation was attempted,
 * or for the yes/no queries what the answer is; whether an attempted change worked is told by
 * "success" in the body. Requests for "read" are split off at registration and go to another
 * handler.
 */
#include "shell/cef_objects/file_resource_handler.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "shell/cef_objects/shell_services.h"
#include "shell/core/json_utils.h"
#include "shell/core/logging.h"
#include "shell/core/path_strings.h"
#include "shell/core/string_utils.h"
#include "shell/core/url_utils.h"
#include "shell/resource_handler/cef_utilities.h"
#include "shell/resource_handler/file_read_resource_handler.h"

namespace tsq_shell {

namespace {

constexpr char kMimeTypeJson[] = "text/json";
// The value stands without quotes, so true and false arrive as JSON booleans. The formats below
// put their numbers in quotes and send them as strings.
constexpr char kResultFormat[] = "{\"%s\":%s}";
constexpr char kTimesFormat[] = "{\"%s\":\"%lld\",\"%s\":\"%lld\"}";
constexpr char kSizeFormat[] = "{\"%s\":\"%lld\"}";
constexpr char kZipFormat[] =
    "{\"%s\":\"%s\",\"%s\":\"%lld\",\"%s\":\"%lld\",\"%s\":\"%d\"}";
// Ends inside an open list; the failed names and kListEndFormat complete it.
constexpr char kUnzipFailureHeadFormat[] =
    "{\"%s\":\"%s\",\"%s\":\"%lld\",\"%s\":\"%lld\",\"%s\":\"%d\",\"%s\":\"%"
    "d\","
    "\"%s\":[";
constexpr char kListEndFormat[] = "%s]}";

// Where a method reads its paths from.
struct MethodRow {
  const char* name;
  FileRequestMethod method;
  const char* first_path_param;   // null: none
  const char* second_path_param;  // null: none
};

// In the order the names are tried.
constexpr MethodRow kMethods[] = {
    {"exists", kFileMethodExists, kFileHandlerFileParam, nullptr},
    {"writable", kFileMethodWritable, kFileHandlerFileParam, nullptr},
    {"times", kFileMethodTimes, kFileHandlerFileParam, nullptr},
    {"size", kFileMethodSize, kFileHandlerFileParam, nullptr},
    {"create", kFileMethodCreate, kFileHandlerFileParam, nullptr},
    {"delete", kFileMethodDelete, kFileHandlerFileParam, nullptr},
    {"save", kFileMethodSave, kFileHandlerFileParam, nullptr},
    {"copy", kFileMethodCopy, kFileHandlerSourceParam, kFileHandlerDestParam},
    {"rename", kFileMethodRename, kFileHandlerSourceParam,
     kFileHandlerDestParam},
    {"zip", kFileMethodZip, kFileHandlerFileParam, nullptr},
    {"unzip", kFileMethodUnzip, kFileHandlerSourceParam, kFileHandlerDestParam},
    {"compare", kFileMethodCompare, kFileHandlerFile1Param,
     kFileHandlerFile2Param},
    {"isSymlink", kFileMethodIsSymlink, kFileHandlerFileParam, nullptr},
};

std::string Param(const core::QueryParams& params, const char* name) {
  // Methods with a single path have null for the second one, which then reads as empty.
  if (name == nullptr)
    return std::string();
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

long long Seconds(uint64_t milliseconds) {
  // Whole seconds, the rest cut off: 1999 ms gives 1.
  return static_cast<long long>(milliseconds / 1000);
}

// The size as the automation tests expect it: rounded to whole KiB, through
// single precision as the numbers were always computed.
uint64_t RoundToKilobytes(uint64_t size) {
  // Halves round up: 1536 bytes are 1.5 KiB and become 2048, while 1500 bytes become 1024.
  float kilobytes = std::round(static_cast<float>(size) * (1.0f / 1024.0f));
  return static_cast<uint64_t>(kilobytes * 1024.0f);
}

// `text` as the inside of a JSON string: quotes, backslashes and control
// characters escaped. Entry names come from the archive, so any of them may
// occur.
std::string EscapeJsonString(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, are copied unchanged; as negative
  // chars they would pass for control characters.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      escaped += '\\';
      escaped += static_cast<char>(c);
    } else if (c < 0x20) {
      char code[8];
      snprintf(code, sizeof(code), "\\u%04x", c);
      escaped += code;
    } else {
      escaped += static_cast<char>(c);
    }
  }
  return escaped;
}

}  // namespace

FileResourceHandler::FileResourceHandler(
    scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
    ApplicationMode mode)
    : mode_(mode), file_io_manager_(std::move(file_io_manager)) {}

FileResourceHandler::~FileResourceHandler() = default;

// Decodes the path in place, then brings it into the platform's form; the order matters because
// the formatting has to see the decoded text. Null and empty paths are left alone.
void FileResourceHandler::FormatPath(std::string* path) {
  if (path == nullptr || path->empty())
    return;
  *path = core::DecodeString(*path);
  core::FormatPathForPlatform(path);
}

// The cap is what keeps WriteUnzipFailureBody within its stack buffers, which have
// kMaxUnzipErrorStringLength characters. A smaller limit, even 0, is taken as it is.
void FileResourceHandler::LimitUnzipErrorStringLength(uint32_t limit) {
  unzip_error_string_length_ =
      limit < kMaxUnzipErrorStringLength ? limit : kMaxUnzipErrorStringLength;
}

bool FileResourceHandler::OpenResponseInternal(
    CefRefPtr<CefRequest> request,
    bool& handle_request,
    CefRefPtr<CefCallback> callback) {
  handle_request = true;
  // The returns from here to the method lookup finish the request without a worker.
  // GetResponseHeadersInternal then picks the status: 500 without a file manager, 501 while
  // method_ is kFileMethodNone.
  if (!file_io_manager_)
    return true;
  const std::string url = core::CefStringToTsqString(request->GetURL());
  core::QueryParams params;
  core::ParseURLQueryString(core::GetUrlQueryParameters(url.c_str()).c_str(),
                            &params);
  if (params.empty())
    return true;
  const std::string method = Param(params, kFileHandlerMethod);
  const MethodRow* row = nullptr;
  for (const MethodRow& candidate : kMethods) {
    // Case is ignored, so "issymlink" finds "isSymlink" too.
    if (core::CompareStringsNoCase(method.c_str(), candidate.name) == 0) {
      row = &candidate;
      break;
    }
  }
  if (row == nullptr)
    return true;
  method_ = row->method;
  first_path_ = Param(params, row->first_path_param);
  second_path_ = Param(params, row->second_path_param);
  if (method_ == kFileMethodDelete) {
    core::ParseBooleanString(
        Param(params, kFileHandlerMoveToTrashParam).c_str(), &move_to_trash_);
  } else if (method_ == kFileMethodCopy) {
    core::ParseBooleanString(Param(params, kFileHandlerOverwriteParam).c_str(),
                             &overwrite_);
  }
  FormatPath(&first_path_);
  FormatPath(&second_path_);
  // A request without a body leaves it empty. A body that is there but
  // cannot be read must not pass for an empty one: a save would empty the
  // file.
  // A large save's body is still arriving: the worker writes it to the disk
  // as it comes rather than hold it all.
  if (method_ == kFileMethodSave)
    body_stream_ = cef_utilities::RequestBodyStream(request);
  // Taken by the other methods and by a save that got no stream: the whole body is collected in
  // request_body_ before the worker starts.
  if (!body_stream_ && request->GetPostData() &&
      !cef_utilities::ReadRequestPostData(request, &request_body_,
                                          file_io_manager_)) {
    body_unreadable_ = true;
  }

  // A worker that cannot start is answered with 500 by the base.
  StartWorker(handle_request, callback);
  return true;
}

void FileResourceHandler::WriteResult(bool success) {
  body().PrintData(kResultFormat, "success", success ? "true" : "false");
}

// Shared by DoZip and DoUnzip. Here "success" is a string, unlike in WriteResult: sizes 300 and
// 1000 with 2 files give {"success":"true","zipSize":"300","rawSize":"1000","fileCount":"2"}.
void FileResourceHandler::WriteZipBody(uint64_t zip_size,
                                       uint64_t raw_size,
                                       size_t file_count) {
  body().PrintData(kZipFormat, "success", "true", "zipSize",
                   static_cast<long long>(zip_size), "rawSize",
                   static_cast<long long>(raw_size), "fileCount",
                   static_cast<int>(file_count));
}

// Creates a file that must not exist yet, with the request's body as its content. An existing file
// or an unusable body gives 400 before anything is written; after that the status is 201 and
// "success" tells whether the file was made.
void FileResourceHandler::DoCreate() {
  file_io::FileIOManagerBase* files = file_io_manager_.get();
  if (files->FileExists(first_path_.c_str())) {
    set_status(400);
    return;
  }
  // The file manager takes 32-bit lengths: a longer body would be cut short
  // and still reported as written.
  if (body_unreadable_ || request_body_.size() > max_body_length_) {
    set_status(400);
    return;
  }
  set_status(201);
  bool created =
      request_body_.empty()
          ? files->CreateNewFile(first_path_.c_str())
          : files->CreateNewFile(first_path_.c_str(), request_body_.data(),
                                 static_cast<uint32_t>(request_body_.size()));
  WriteResult(created);
}

void FileResourceHandler::DoSave() {
  file_io::FileIOManagerBase* files = file_io_manager_.get();
  // Saving never creates a file: the web app makes it with "create" first.
  if (!files->FileExists(first_path_.c_str())) {
    set_status(404);
    return;
  }
  // With a stream request_body_ is empty, so the length limit holds only for bodies kept in
  // memory.
  if (body_unreadable_ || request_body_.size() > max_body_length_) {
    set_status(400);
    return;
  }
  set_status(204);
  if (body_stream_) {
    // Lengths are 64-bit here: nothing is held in memory but one piece.
    CefRefPtr<CefStreamReader> stream = body_stream_;
    // The lambda captures its own reference to the stream, so the stream lives as long as the
    // reader does. Each call delivers the next piece, at most `max` bytes.
    WriteResult(files->SaveFileFromReader(
        first_path_.c_str(), [stream](char* buffer, size_t max) {
          return cef_utilities::ReadBodyStream(stream.get(), buffer, max);
        }));
    return;
  }
  WriteResult(files->SaveFile(first_path_.c_str(), request_body_.data(),
                              static_cast<uint32_t>(request_body_.size())));
}

void FileResourceHandler::DoZip() {
  // The check does more than validate: it also fills zip_entries_, which ZipFiles needs, so it has
  // to run first. A body that could not be read is refused before any parsing.
  if (body_unreadable_ || !ZipRequestPostDataValid()) {
    set_status(400);
    return;
  }
  set_status(204);
  uint64_t raw_size = 0;
  uint64_t zip_size = 0;
  // An empty path is passed as null, so the file manager is told that no target was given.
  if (!file_io_manager_->ZipFiles(
          &zip_entries_, first_path_.empty() ? nullptr : first_path_.c_str(),
          &raw_size, &zip_size)) {
    WriteResult(false);
    return;
  }
  // Other modes report the exact sizes.
  if (mode_ == kAutomationMode) {
    raw_size = RoundToKilobytes(raw_size);
    zip_size = RoundToKilobytes(zip_size);
  }
  // The count is that of the entries in the request, text entries included.
  WriteZipBody(zip_size, raw_size, zip_entries_.size());
}

// Extracts the archive at the first path into the directory at the second, which must already
// exist: a missing archive gives 404, a missing directory 400. If extraction fails, the answer
// still reports what was extracted and names what was not.
void FileResourceHandler::DoUnzip() {
  file_io::FileIOManagerBase* files = file_io_manager_.get();
  if (!files->FileExists(first_path_.c_str())) {
    set_status(404);
    return;
  }
  if (!files->DirectoryExists(second_path_.c_str())) {
    set_status(400);
    return;
  }
  set_status(204);
  file_io::FileIOManagerBase::UnZipResult result;
  if (files->UnZipFile(first_path_.c_str(), second_path_.c_str(), &result)) {
    WriteZipBody(result.compressed_total, result.uncompressed_total,
                 result.extracted.size());
    return;
  }
  WriteUnzipFailureBody(result);
}

// Builds the failure answer in three parts: the head with the totals, as many failed names as the
// limit allows, and the end of the list.
void FileResourceHandler::WriteUnzipFailureBody(
    const file_io::FileIOManagerBase::UnZipResult& result) {
  const size_t limit = unzip_error_string_length_;
  char head[kMaxUnzipErrorStringLength];
  // A limit of 0 is raised to 1 so that the buffer has a size. The names below are still measured
  // against the real limit, so none is added then.
  core::PrintString(head, static_cast<unsigned>(limit > 0 ? limit : 1),
                    kUnzipFailureHeadFormat, "success", "false", "zipSize",
                    static_cast<long long>(result.compressed_total), "rawSize",
                    static_cast<long long>(result.uncompressed_total),
                    "fileCount", static_cast<int>(result.extracted.size()),
                    "failedFileCount", static_cast<int>(result.failed.size()),
                    "failedFiles");
  // Names are counted as they are sent, escaped, so the answer stays within
  // its limit; names that do not fit are left out whole.
  std::string names;
  // Three characters are held back; the closing "]}" takes two of them. With a head of 120, the
  // count starts at 123.
  size_t total = core::StrLen(head) + 3;
  for (const std::string& name : result.failed) {
    std::string escaped = EscapeJsonString(name);
    // Two quotes, and a comma from the second name on: "a.txt" needs 7 as the first name and 8 as
    // a later one.
    size_t needed = escaped.size() + 2 + (names.empty() ? 0 : 1);
    // Stops at the first name that does not fit, even if a shorter one follows. "failedFileCount"
    // in the head still counts them all, so it can exceed the names listed.
    if (total + needed > limit)
      break;
    total += needed;
    if (!names.empty())
      names += ',';
    names += '"' + escaped + '"';
  }
  std::string text = head;
  char tail[kMaxUnzipErrorStringLength];
  // If the names cannot be printed into the buffer, the list is closed without them, so the JSON
  // still ends properly.
  if (core::PrintString(tail, sizeof(tail), kListEndFormat, names.c_str()))
    text += tail;
  else
    text += "]}";
  body().SetStringData(text.c_str());
}

// Runs the operation chosen in OpenResponseInternal, on the worker. The cases check their
// preconditions first and answer 404 or 400 when one fails, so a refused request changes nothing
// on the disk.
void FileResourceHandler::DoWorkOnThread() {
  // The plain pointer stays valid because file_io_manager_ holds a reference. It needs no null
  // check: the worker is not started without a file manager.
  file_io::FileIOManagerBase* files = file_io_manager_.get();
  const char* first = first_path_.c_str();
  const char* second = second_path_.c_str();
  switch (method_) {
    case kFileMethodExists:
      // This and the next two cases answer by status alone, 200 for yes and 204 for no, and leave
      // the body empty.
      set_status(files->FileExists(first) ? 200 : 204);
      break;
    case kFileMethodWritable:
      set_status(files->FileIsWritable(first) ? 200 : 204);
      break;
    case kFileMethodIsSymlink:
      set_status(files->FileIsSymlink(first) ? 200 : 204);
      break;
    case kFileMethodTimes: {
      uint64_t creation = 0;
      uint64_t modification = 0;
      if (!files->GetFileTimes(first, &creation, &modification)) {
        set_status(404);
        break;
      }
      set_status(204);
      // Times come in milliseconds and go out in seconds: 5999 is sent as "5".
      body().PrintData(kTimesFormat, "creationDate", Seconds(creation),
                       "modifiedDate", Seconds(modification));
      break;
    }
    case kFileMethodSize: {
      uint64_t size = 0;
      if (!files->GetFileSize(first, &size)) {
        set_status(404);
        break;
      }
      set_status(204);
      body().PrintData(kSizeFormat, "size", static_cast<long long>(size));
      break;
    }
    case kFileMethodCreate:
      DoCreate();
      break;
    case kFileMethodDelete:
      if (!files->FileExists(first)) {
        set_status(404);
        break;
      }
      set_status(204);
      WriteResult(files->DeleteFile(first, move_to_trash_));
      break;
    case kFileMethodSave:
      DoSave();
      break;
    case kFileMethodCopy:
      if (!files->FileExists(first)) {
        set_status(404);
      } else if ((files->FileExists(second) && !overwrite_) ||
                 second_path_.empty()) {
        set_status(400);
      } else {
        set_status(204);
        WriteResult(files->CopyFile(first, second, overwrite_));
      }
      break;
    case kFileMethodRename:
      if (!files->FileExists(first)) {
        set_status(404);
      } else if (files->FileExists(second)) {
        set_status(400);
      } else {
        set_status(204);
        WriteResult(files->RenameFile(first, second));
      }
      break;
    case kFileMethodZip:
      DoZip();
      break;
    case kFileMethodUnzip:
      DoUnzip();
      break;
    case kFileMethodCompare:
      if (!files->FileExists(first) || !files->FileExists(second)) {
        set_status(404);
        break;
      }
      set_status(204);
      // Here "success" carries the outcome of the comparison itself.
      WriteResult(files->CompareFiles(first, second));
      break;
    case kFileMethodNone:
      break;
  }
  // The only place where the worker hands the request back. The Do methods can therefore return
  // early, but must have set status and body by then.
  ContinueRequest();
}

// Checks the JSON body of a zip request and turns its list into zip_entries_, in the same order.
// One bad element refuses the whole request. Entries before it may already be stored, which does
// not matter because DoZip stops on false.
bool FileResourceHandler::ZipRequestPostDataValid() {
  core::json body;
  if (!core::ParseJsonString(request_body_.c_str(), body)) {
    TSQ_LOG(ERROR) << "FileResourceHandler failed to parse zip request JSON";
    return false;
  }
  // The order of the tests matters: the key is looked up only in an object, and the list is tested
  // for being empty only once it is known to be an array.
  if (!body.is_object() || !body.contains(kFileHandlerJsonEntries) ||
      !body[kFileHandlerJsonEntries].is_array() ||
      body[kFileHandlerJsonEntries].empty()) {
    TSQ_LOG(ERROR) << "FileResourceHandler failed to parse zip request entries."
                   << "\n"
                   << request_body_;
    return false;
  }
  bool valid = true;
  for (const core::json& element : body[kFileHandlerJsonEntries]) {
    std::string type;
    std::string value;
    std::string name;
    // Each element needs all three fields, as strings that are not empty; the first one that fails
    // ends the chain.
    valid = element.is_object() &&
            core::GetJsonStringField(element, "sourceType", type) &&
            core::GetJsonStringField(element, "sourceValue", value) &&
            core::GetJsonStringField(element, "destinationName", name) &&
            !type.empty() && !value.empty() && !name.empty();
    file_io::ZipEntry entry;
    core::Utf8ToTsqString(name.c_str(), &entry.destination_name);
    // For "string" the value is itself the content to pack, for "file" it is the path of a file.
    // These names are matched with case, unlike the method names, and other types are refused.
    if (valid && type == "string") {
      entry.kind = file_io::ZipEntry::kText;
      entry.content = value;
    } else if (valid && type == "file") {
      entry.kind = file_io::ZipEntry::kFile;
      core::Utf8ToTsqString(value.c_str(), &entry.source_path);
      // The path comes from JSON, not from the URL, so it is formatted but not decoded as
      // FormatPath would do.
      core::FormatPathForPlatform(&entry.source_path);
      // A missing source is found here, before ZipFiles starts.
      valid = file_io_manager_->FileExists(entry.source_path.c_str());
    } else {
      valid = false;
    }
    if (!valid)
      break;
    zip_entries_.push_back(std::move(entry));
  }
  if (!valid) {
    TSQ_LOG(ERROR) << "FileResourceHandler failed to parse zip request JSON: "
                   << "\n"
                   << request_body_;
    return false;
  }
  return true;
}

void FileResourceHandler::GetResponseHeadersInternal(
    CefRefPtr<CefResponse> response,
    int64_t& response_length,
    CefString& /*redirect_url*/) {
  response_length = 0;
  int answer_status = status();
  // These two cases override the stored status and send neither a length nor a MIME type. The file
  // manager is tested first, so without one the answer is 500 whatever the method.
  if (!file_io_manager_) {
    answer_status = 500;
  } else if (method_ == kFileMethodNone) {
    answer_status = 501;
  } else {
    response_length = body().data_buffer_length();
    response->SetMimeType(kMimeTypeJson);
    // The operation has been carried out by now, for HEAD as well; only its body is dropped. This
    // has to happen before the shared headers are built, as they are given the length.
    if (is_head_request()) {
      response_length = 0;
      body().ClearBuffer();
    }
  }
  CefResponse::HeaderMap headers;
  GetSharedResponseHeaders(&headers, response_length);
  response->SetHeaderMap(headers);
  response->SetStatus(answer_status);
}

// Adds "/api/file" to `routes`, or does nothing if either argument is null. The route keeps the
// plain `services` pointer and asks it for the file manager at each request, so the services must
// outlive the route.
void RegisterFileRoutes(ApiRouteTable* routes,
                        cef_objects::ShellServices* services) {
  if (!routes || !services)
    return;
  routes->Register(
      "/api/file",
      [services](const ApiRequest& request) -> CefRefPtr<CefResourceHandler> {
        core::QueryParams params;
        core::ParseURLQueryString(request.query.c_str(), &params);
        if (!params.empty()) {
          auto method = params.find("method");
          const std::string name = method == params.end() ? "" : method->second;
          // Only "read", in any case, goes to the read handler. Other names, unknown or missing
          // ones included, go to FileResourceHandler, which answers 501 to those it does not find.
          if (core::CompareStringsNoCase(name.c_str(), "read") == 0) {
            auto file = params.find("file");
            // A missing "file" becomes an empty path, and the read handler is created all the
            // same.
            std::string local =
                core::DecodeString(file == params.end() ? "" : file->second);
            core::FormatPathForPlatform(&local);
            return new FileReadResourceHandler(services->file_io_manager(),
                                               local.c_str());
          }
        }
        return new FileResourceHandler(services->file_io_manager(),
                                       services->mode());
      });
}

}  // namespace tsq_shell
