// The "/api/directory" service of the web app.
#ifndef TSQ_SHELL_CEF_OBJECTS_DIRECTORY_RESOURCE_HANDLER_H_
#define TSQ_SHELL_CEF_OBJECTS_DIRECTORY_RESOURCE_HANDLER_H_

#include <cstdint>
#include <ostream>
#include <string>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_callback.h"
#include "platform/cef/cef_request.h"
#include "platform/cef/cef_response.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/resource_handler/api_route_table.h"
#include "shell/resource_handler/threaded_resource_handler_base.h"

namespace tsq_shell {

namespace cef_objects {
class ShellServices;
}  // namespace cef_objects

// Query parameters of "/api/directory".
inline constexpr char kDirHandlerMethod[] = "method";
inline constexpr char kDirHandlerPathParam[] = "path";
inline constexpr char kDirHandlerMoveToTrashParam[] = "move-to-trash";
inline constexpr char kDirHandlerSourceParam[] = "source-path";
inline constexpr char kDirHandlerDestParam[] = "dest-path";
inline constexpr char kDirHandlerOverwrite[] = "overwrite";
inline constexpr char kDirHandlerRecursiveParam[] = "recursive";

// The methods of "/api/directory"; kDirMethodNone when "method" is missing
// or not recognised.
enum DirectoryRequestMethod : int32_t {
  kDirMethodNone = 0,
  kDirMethodExists = 1,
  kDirMethodTimes = 2,
  kDirMethodEmpty = 3,
  kDirMethodCreate = 4,
  kDirMethodDelete = 5,
  kDirMethodCopy = 6,
  kDirMethodMove = 7,
  kDirMethodRead = 8,
  kDirMethodCreateTemp = 9,
  kDirMethodRemoveTemp = 10,
};

// DirectoryResourceHandler answers one request of the web app to
// "/api/directory": tests, creates, deletes, copies, moves and lists folders
// (a listing may walk a whole tree) and makes and removes the shell's
// temporary folders, through the file manager.
//
// Ownership: reference counted; the request router creates one per request
// and the engine holds it; the worker holds a reference while it works.
//
// Threads: OpenResponseInternal, GetResponseHeadersInternal and Read on the
// engine's IO thread; DoWorkOnThread (HandleRequest) on the request's worker.
// Members are written on the IO thread before the worker starts, then only
// by the worker until it calls Continue; no lock.
class DirectoryResourceHandler : public ThreadedResourceHandlerBase {
 public:
  // Time limit of each folder's listing, in milliseconds.
  static constexpr int32_t kListingTimeLimitMs = 2000;

  // `file_io_manager` may be null (every request then answers 500).
  explicit DirectoryResourceHandler(
      scoped_refptr<file_io::FileIOManagerBase> file_io_manager);
  DirectoryResourceHandler(const DirectoryResourceHandler&) = delete;
  DirectoryResourceHandler& operator=(const DirectoryResourceHandler&) = delete;

  // IO thread. Parses the query and starts the worker, for every request.
  bool OpenResponseInternal(CefRefPtr<CefRequest> request,
                            bool& handle_request,
                            CefRefPtr<CefCallback> callback) override;
  // Worker thread.
  void DoWorkOnThread() override;
  // IO thread.
  void GetResponseHeadersInternal(CefRefPtr<CefResponse> response,
                                  int64_t& response_length,
                                  CefString& redirect_url) override;
  // IO thread. Copies the next part of the body.
  // Does nothing: the work runs to its end.

  // Worker thread. Performs the method, sets status and body and calls
  // Continue.
  void HandleRequest();
  // Writes the "contents" member of the folder's listing (nested for
  // subfolders when recursive) into `stream`. False when any folder of the
  // walk could not be read in full or in time; the stream then holds a
  // partial text that must be discarded. Worker thread; may block long.
  bool GetDirectoryContentJSON(const std::string& path, std::ostream* stream);
  // The body {"success":true} or {"success":false}.
  void WriteIOResponseSuccess(bool success);

  DirectoryRequestMethod method() const { return method_; }

 private:
  ~DirectoryResourceHandler() override;

  // The "read" method's work.
  void ReadListing();

  DirectoryRequestMethod method_ = kDirMethodNone;
  scoped_refptr<file_io::FileIOManagerBase> file_io_manager_;
  bool overwrite_ = false;
  bool recursive_ = false;
  std::string first_path_;
  std::string second_path_;
  bool move_to_trash_ = true;

  IMPLEMENT_REFCOUNTING(DirectoryResourceHandler);
};

// Adds "/api/directory" to `routes`: each request gets a new handler over
// the services' file manager. `services` is
// borrowed and must outlive `routes`. Start-up calls it before the browser
// is made; nothing for null arguments.
void RegisterDirectoryRoutes(ApiRouteTable* routes,
                             cef_objects::ShellServices* services);

}  // namespace tsq_shell

#endif  // TSQ_SHELL_CEF_OBJECTS_DIRECTORY_RESOURCE_HANDLER_H_
