/*
 * Serves the folder API: the query's method picks one operation, a worker runs it against the file
 * service, and a status with an optional JSON body answers the request. OpenResponseInternal fills
 * in the method, paths and flags before it starts the worker, and HandleRequest then reads them
 * and continues the request once the status and body are set. No lock is taken here, so that order
 * must be kept. Listings are built as text on the side and reach the body only when complete.
 */
#include "shell/cef_objects/directory_resource_handler.h"

#include <cstdint>
#include <deque>
#include <sstream>
#include <string>
#include <utility>

#include "shell/cef_objects/file_resource_handler.h"
#include "shell/cef_objects/shell_services.h"
#include "shell/core/json_utils.h"
#include "shell/core/logging.h"
#include "shell/core/path_strings.h"
#include "shell/core/string_utils.h"
#include "shell/core/url_utils.h"

namespace tsq_shell {

namespace {

constexpr char kMimeTypeJson[] = "text/json";
// The second placeholder has no quotes around it, so success goes out as a JSON boolean. The times
// in the next format are quoted and go out as strings.
constexpr char kResultFormat[] = "{\"%s\":%s}";
constexpr char kTimesFormat[] = "{\"%s\":\"%lld\",\"%s\":\"%lld\"}";
constexpr char kTempFolderFormat[] = "{\"%s\":%s,\"path\":\"%s\"}";
constexpr char kFailedListing[] = "{\"success\":false,\"contents\":[]}";
// The folder-icon file of some desktops; never listed.
constexpr char kIconFileName[] = "Icon\r";

struct MethodRow {
  const char* name;
  DirectoryRequestMethod method;
  const char* first_path_param;   // null: none
  const char* second_path_param;  // null: none
};

// In the order the names are tried.
constexpr MethodRow kMethods[] = {
    {"exists", kDirMethodExists, kDirHandlerPathParam, nullptr},
    {"times", kDirMethodTimes, kDirHandlerPathParam, nullptr},
    {"empty", kDirMethodEmpty, kDirHandlerPathParam, nullptr},
    {"create", kDirMethodCreate, kDirHandlerPathParam, nullptr},
    {"delete", kDirMethodDelete, kDirHandlerPathParam, nullptr},
    {"copy", kDirMethodCopy, kDirHandlerSourceParam, kDirHandlerDestParam},
    {"move", kDirMethodMove, kDirHandlerSourceParam, kDirHandlerDestParam},
    {"read", kDirMethodRead, kDirHandlerPathParam, nullptr},
    {"createTemp", kDirMethodCreateTemp, nullptr, nullptr},
    {"removeTemp", kDirMethodRemoveTemp, kDirHandlerPathParam, nullptr},
};

// A null name, from a table row without that parameter, and a parameter missing from the query
// both give an empty string, so callers need no special case.
std::string QueryValue(const core::QueryParams& params, const char* name) {
  auto it = name ? params.find(name) : params.end();
  return it == params.end() ? std::string() : it->second;
}

// Drops the fraction: 1999 milliseconds give 1. The signed type matches the %lld in kTimesFormat.
long long WholeSeconds(uint64_t milliseconds) {
  return static_cast<long long>(milliseconds / 1000);
}

// Works on a copy because the formatter edits in place, and the listing still needs the node's
// unchanged path to descend into a subfolder.
std::string ForJson(const char* text) {
  std::string value = text;
  core::FormatPathForJsonResponse(&value);
  return value;
}

}  // namespace

DirectoryResourceHandler::DirectoryResourceHandler(
    scoped_refptr<file_io::FileIOManagerBase> file_io_manager)
    : file_io_manager_(std::move(file_io_manager)) {}

DirectoryResourceHandler::~DirectoryResourceHandler() = default;

bool DirectoryResourceHandler::OpenResponseInternal(
    CefRefPtr<CefRequest> request,
    bool& handle_request,
    CefRefPtr<CefCallback> callback) {
  // Without a file service the query is not even parsed; HandleRequest answers 500.
  if (file_io_manager_) {
    const std::string url = core::CefStringToTsqString(request->GetURL());
    core::QueryParams params;
    core::ParseURLQueryString(core::GetUrlQueryParameters(url.c_str()).c_str(),
                              &params);
    const std::string method = QueryValue(params, kDirHandlerMethod);
    // The first row whose name matches, ignoring case, sets the method and paths and ends the
    // search. Without a match none of these members is written.
    for (const MethodRow& row : kMethods) {
      if (params.empty() ||
          core::CompareStringsNoCase(method.c_str(), row.name) != 0) {
        continue;
      }
      method_ = row.method;
      first_path_ = QueryValue(params, row.first_path_param);
      second_path_ = QueryValue(params, row.second_path_param);
      // Each flag is read just for the method that uses it. An overwrite flag on a move is
      // ignored, and HandleRequest refuses an existing destination there.
      if (method_ == kDirMethodDelete) {
        core::ParseBooleanString(
            QueryValue(params, kDirHandlerMoveToTrashParam).c_str(),
            &move_to_trash_);
      } else if (method_ == kDirMethodCopy) {
        core::ParseBooleanString(
            QueryValue(params, kDirHandlerOverwrite).c_str(), &overwrite_);
      } else if (method_ == kDirMethodRead) {
        core::ParseBooleanString(
            QueryValue(params, kDirHandlerRecursiveParam).c_str(), &recursive_);
      }
      FileResourceHandler::FormatPath(&first_path_);
      FileResourceHandler::FormatPath(&second_path_);
      break;
    }
  }
  // Even a request that is refused is answered by the worker.
  StartWorker(handle_request, callback);
  return true;
}

void DirectoryResourceHandler::DoWorkOnThread() {
  HandleRequest();
}

void DirectoryResourceHandler::WriteIOResponseSuccess(bool success) {
  body().PrintData(kResultFormat, "success", success ? "true" : "false");
}

void DirectoryResourceHandler::HandleRequest() {
  file_io::FileIOManagerBase* files = file_io_manager_.get();
  const char* first = first_path_.c_str();
  const char* second = second_path_.c_str();
  if (files == nullptr) {
    set_status(500);
  } else {
    switch (method_) {
      case kDirMethodExists:
        // The status alone is the answer; no body is written.
        set_status(files->DirectoryExists(first) ? 200 : 204);
        break;
      case kDirMethodTimes: {
        uint64_t creation = 0;
        uint64_t modification = 0;
        if (!files->DirectoryExists(first)) {
          set_status(404);
        } else if (!files->GetDirectoryTimes(first, &creation, &modification)) {
          set_status(500);
        } else {
          set_status(204);
          body().PrintData(kTimesFormat, "creationDate", WholeSeconds(creation),
                           "modifiedDate", WholeSeconds(modification));
        }
        break;
      }
      case kDirMethodEmpty:
        // A false result can mean that the folder has entries or that it is missing, so a second
        // call tells the two apart: 204 for entries, 404 for missing.
        if (files->DirectoryIsEmpty(first))
          set_status(200);
        else
          set_status(files->DirectoryExists(first) ? 204 : 404);
        break;
      case kDirMethodCreate:
        if (files->DirectoryExists(first)) {
          set_status(400);
          break;
        }
        // From here on the status stays 200 even if the operation fails; the success field carries
        // the outcome. Delete, copy and move follow the same rule.
        set_status(200);
        WriteIOResponseSuccess(files->CreateDirectory(first));
        break;
      case kDirMethodDelete:
        if (!files->DirectoryExists(first)) {
          set_status(404);
          break;
        }
        set_status(200);
        WriteIOResponseSuccess(files->DeleteDirectory(first, move_to_trash_));
        break;
      case kDirMethodCopy:
        // The source is checked first, so a missing source answers 404 whatever the destination
        // is. An existing destination is refused with 400 unless overwriting was asked for.
        if (!files->DirectoryExists(first)) {
          set_status(404);
        } else if (second_path_.empty() ||
                   (files->DirectoryExists(second) && !overwrite_)) {
          set_status(400);
        } else {
          set_status(200);
          WriteIOResponseSuccess(
              files->CopyDirectory(first, second, overwrite_));
        }
        break;
      case kDirMethodMove:
        if (!files->DirectoryExists(first)) {
          set_status(404);
        } else if (second_path_.empty() || files->DirectoryExists(second)) {
          set_status(400);
        } else {
          set_status(200);
          WriteIOResponseSuccess(files->MoveDirectory(first, second));
        }
        break;
      case kDirMethodRead:
        ReadListing();
        break;
      case kDirMethodCreateTemp: {
        char folder[file_io::kFilePathBufferSize] = {};
        bool created = files->CreateTempFolder(folder, sizeof(folder));
        // The buffer is read only after success, so a failure sends "success":false with an empty
        // path.
        std::string path = created ? folder : "";
        core::FormatPathForHttpResponse(&path);
        set_status(200);
        body().PrintData(kTempFolderFormat, "success",
                         created ? "true" : "false", path.c_str());
        break;
      }
      case kDirMethodRemoveTemp:
        if (!files->DirectoryExists(first)) {
          set_status(404);
          break;
        }
        set_status(200);
        // The file manager refuses folders outside its temporary root.
        WriteIOResponseSuccess(files->RemoveTempFolder(first));
        break;
      case kDirMethodNone:
        set_status(501);
        break;
    }
  }
  // The cases break instead of returning so that each of them ends here; a case that returned
  // early would leave the request waiting.
  ContinueRequest();
}

void DirectoryResourceHandler::ReadListing() {
  // Only a missing folder answers 404. One that exists but cannot be listed answers 200 with
  // kFailedListing.
  if (!file_io_manager_->DirectoryExists(first_path_.c_str())) {
    set_status(404);
    return;
  }
  set_status(200);
  std::ostringstream contents;
  // A listing is sent whole or not at all.
  if (!GetDirectoryContentJSON(first_path_, &contents)) {
    body().SetStringData(kFailedListing);
    return;
  }
  // GetDirectoryContentJSON writes just the contents member, so the enclosing braces and the
  // success field are added here.
  const std::string listing = "{\"success\":true," + contents.str() + "}";
  body().SetStringData(listing.c_str());
}

// Writes a bare "contents":[...] member without outer braces, so the same text fits the top-level
// object and a subfolder's entry. After a false return the stream may hold part of a listing, and
// the caller must discard it.
bool DirectoryResourceHandler::GetDirectoryContentJSON(const std::string& path,
                                                       std::ostream* stream) {
  if (stream == nullptr || path.empty())
    return false;
  std::deque<file_io::FileSystemNode> nodes;
  bool timed_out = false;
  // Running out of time counts as failure even if the call itself succeeds. The limit is passed
  // anew for each folder, so a recursive listing may take longer in total.
  if (!file_io_manager_->ReadDirectory(
          path.c_str(), file_io::kFilesAndDirectories, nullptr, &nodes,
          kListingTimeLimitMs, &timed_out) ||
      timed_out) {
    return false;
  }
  *stream << "\"contents\":[";
  // Turns false only when an entry is written. A skipped icon file at the front therefore leaves
  // no leading comma.
  bool first = true;
  for (const file_io::FileSystemNode& node : nodes) {
    // Only a file is skipped; a folder with this name is still listed.
    if (node.kind == file_io::kFileSystemNodeFile &&
        core::CompareStrings(node.name, kIconFileName) == 0) {
      continue;
    }
    if (!first)
      *stream << ",";
    first = false;
    const char* type = "unknown";
    if (node.kind == file_io::kFileSystemNodeFile) {
      type = "file";
    } else if (node.kind == file_io::kFileSystemNodeDirectory) {
      type = "directory";
    } else {
      // The entry is logged but still listed, with the type "unknown".
      TSQ_LOG(INFO) << "Unknown entry type encountered while reading directory";
    }
    *stream << "{\"type\":\"" << type << "\",\"name\":\"" << ForJson(node.name)
            << "\",\"uri\":\"" << ForJson(node.path) << "\",\"size\":\""
            << node.size << "\",\"creationDate\":\""
            << WholeSeconds(node.creation_time) << "\",\"modifiedDate\":\""
            << WholeSeconds(node.modification_time) << "\",\"writable\":\""
            << (node.writable ? "true" : "false") << "\",";
    // The nested call supplies this entry's contents member. Other entries, and folders in a flat
    // listing, get an empty array, so the fields are the same throughout.
    if (recursive_ && node.kind == file_io::kFileSystemNodeDirectory) {
      if (!GetDirectoryContentJSON(node.path, stream)) {
        *stream << "}";
        // One subfolder that cannot be read fails the whole listing, up through each level to
        // ReadListing.
        return false;
      }
    } else {
      *stream << "\"contents\":[]";
    }
    *stream << "}";
  }
  *stream << "]";
  return true;
}

void DirectoryResourceHandler::GetResponseHeadersInternal(
    CefRefPtr<CefResponse> response,
    int64_t& response_length,
    CefString& /*redirect_url*/) {
  response_length = BodyLengthToSend();
  // These methods answer by status alone, so they get no JSON type. The others get it even when
  // they end in an error without a body.
  if (method_ != kDirMethodNone && method_ != kDirMethodExists &&
      method_ != kDirMethodEmpty) {
    response->SetMimeType(kMimeTypeJson);
  }
  CefResponse::HeaderMap headers;
  GetSharedResponseHeaders(&headers, body().data_buffer_length());
  response->SetHeaderMap(headers);
  response->SetStatus(status());
}

void RegisterDirectoryRoutes(ApiRouteTable* routes,
                             cef_objects::ShellServices* services) {
  if (!routes || !services)
    return;
  // The factory keeps the bare services pointer, so the services must outlive the routes. It asks
  // for the file service on each request, not once at registration.
  routes->Register("/api/directory", [services](const ApiRequest&) {
    return CefRefPtr<CefResourceHandler>(
        new DirectoryResourceHandler(services->file_io_manager()));
  });
}

}  // namespace tsq_shell
