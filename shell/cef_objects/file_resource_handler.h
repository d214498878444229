// The "/api/file" service of the web app (every method but "read").
#ifndef TSQ_SHELL_CEF_OBJECTS_FILE_RESOURCE_HANDLER_H_
#define TSQ_SHELL_CEF_OBJECTS_FILE_RESOURCE_HANDLER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_callback.h"
#include "platform/cef/cef_request.h"
#include "platform/cef/cef_response.h"
#include "platform/cef/cef_stream.h"
#include "shell/core/application_mode.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/resource_handler/api_route_table.h"
#include "shell/resource_handler/threaded_resource_handler_base.h"

namespace tsq_shell {

namespace cef_objects {
class ShellServices;
}  // namespace cef_objects

// Query parameters of "/api/file".
inline constexpr char kFileHandlerMethod[] = "method";
inline constexpr char kFileHandlerFileParam[] = "file";
inline constexpr char kFileHandlerMoveToTrashParam[] = "move-to-trash";
inline constexpr char kFileHandlerSourceParam[] = "source-file";
inline constexpr char kFileHandlerDestParam[] = "dest-file";
inline constexpr char kFileHandlerOverwriteParam[] = "overwrite";
inline constexpr char kFileHandlerFile1Param[] = "file1";
inline constexpr char kFileHandlerFile2Param[] = "file2";
// The member of a zip request's body that lists the entries.
inline constexpr char kFileHandlerJsonEntries[] = "entries";

// The methods of "/api/file"; kFileMethodNone when "method" is missing or
// not recognised.
enum FileRequestMethod : int32_t {
  kFileMethodNone = 0,
  kFileMethodExists = 1,
  kFileMethodWritable = 2,
  kFileMethodTimes = 3,
  kFileMethodSize = 4,
  kFileMethodCreate = 5,
  kFileMethodDelete = 6,
  kFileMethodSave = 7,
  kFileMethodCopy = 8,
  kFileMethodRename = 9,
  kFileMethodZip = 10,
  kFileMethodUnzip = 11,
  kFileMethodCompare = 12,
  kFileMethodIsSymlink = 13,
};

// FileResourceHandler answers one request of the web app to "/api/file":
// tests, creates, saves, copies, renames, deletes, zips, unzips and compares
// files through the file manager, and answers with a status and, for most
// methods, a short JSON text (also with 204).
//
// Ownership: reference counted; the request router creates one per request
// and the engine holds it; the worker holds a reference while it works.
//
// Threads: OpenResponseInternal, GetResponseHeadersInternal and Read on the
// engine's IO thread; DoWorkOnThread on the request's worker. Members are
// written on the IO thread before the worker starts, then only by the worker
// until it calls Continue, after which the IO thread reads them; no lock.
class FileResourceHandler : public ThreadedResourceHandlerBase {
 public:
  // The largest answer to a failed unzip, terminator included.
  static constexpr uint32_t kMaxUnzipErrorStringLength = 10240;

  // `file_io_manager` may be null (every request then answers 500).
  FileResourceHandler(scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
                      ApplicationMode mode);
  FileResourceHandler(const FileResourceHandler&) = delete;
  FileResourceHandler& operator=(const FileResourceHandler&) = delete;

  // IO thread. Parses the query and reads the body, then starts the worker;
  // answers at once (500, 501) without a manager or a known method. Always
  // true.
  bool OpenResponseInternal(CefRefPtr<CefRequest> request,
                            bool& handle_request,
                            CefRefPtr<CefCallback> callback) override;
  // Worker thread. Performs the method and ends with Continue.
  void DoWorkOnThread() override;
  // IO thread.
  void GetResponseHeadersInternal(CefRefPtr<CefResponse> response,
                                  int64_t& response_length,
                                  CefString& redirect_url) override;
  // IO thread. Copies the next part of the body; never keeps the callback.
  // Does nothing: a running worker finishes its file operation regardless.

  // URI-decodes the path and brings it into the platform's form; nothing
  // for null or an empty path.
  static void FormatPath(std::string* path);
  // Lowers the size of a failed unzip's answer (never above 10240).
  void LimitUnzipErrorStringLength(uint32_t limit);
  // Parses the request body into the zip entries; true when every entry is
  // valid. Worker thread.
  bool ZipRequestPostDataValid();

  // Lowers the largest body that create and save accept (by default the
  // largest length the file manager takes), so the refusal of an oversized
  // body can be tested without gigabytes.
  void SetMaxBodyLengthForTesting(uint64_t length) {
    max_body_length_ = length;
  }

  FileRequestMethod method() const { return method_; }

 private:
  ~FileResourceHandler() override;

  // Work of the individual methods, worker thread.
  void DoCreate();
  void DoSave();
  void DoZip();
  void DoUnzip();
  // The body {"success":true} or {"success":false}.
  void WriteResult(bool success);
  // The body of a zip or of a successful unzip.
  void WriteZipBody(uint64_t zip_size, uint64_t raw_size, size_t file_count);
  // The body of a failed unzip, within the unzip error text limit.
  void WriteUnzipFailureBody(
      const file_io::FileIOManagerBase::UnZipResult& result);

  FileRequestMethod method_ = kFileMethodNone;
  const ApplicationMode mode_;
  std::string first_path_;
  std::string second_path_;
  std::string request_body_;
  // The body of a save that arrives while it is written; null otherwise.
  CefRefPtr<CefStreamReader> body_stream_;
  // The request had a body that could not be read whole.
  bool body_unreadable_ = false;
  bool overwrite_ = false;
  std::vector<file_io::ZipEntry> zip_entries_;
  bool move_to_trash_ = true;
  uint32_t unzip_error_string_length_ = kMaxUnzipErrorStringLength;
  scoped_refptr<file_io::FileIOManagerBase> file_io_manager_;
  uint64_t max_body_length_ = UINT32_MAX;

  IMPLEMENT_REFCOUNTING(FileResourceHandler);
};

// Adds "/api/file" to `routes`: "method=read" (any letter case) streams the
// decoded "file" through a FileReadResourceHandler, every other request gets
// a FileResourceHandler for the services' mode. `services` is
// borrowed and must outlive `routes`. Start-up calls it before the browser
// is made; nothing for null arguments.
void RegisterFileRoutes(ApiRouteTable* routes,
                        cef_objects::ShellServices* services);

}  // namespace tsq_shell

#endif  // TSQ_SHELL_CEF_OBJECTS_FILE_RESOURCE_HANDLER_H_
