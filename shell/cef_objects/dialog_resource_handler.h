// The "/api/dialog" service: native open, save-as and folder dialogs.
#ifndef TSQ_SHELL_CEF_OBJECTS_DIALOG_RESOURCE_HANDLER_H_
#define TSQ_SHELL_CEF_OBJECTS_DIALOG_RESOURCE_HANDLER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cef/cef_base.h"
#include "shell/core/file_dialog_manager_base.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/resource_handler/api_route_table.h"
#include "shell/resource_handler/buffered_resource_handler_base.h"

namespace tsq_shell {

namespace cef_objects {
class ShellServices;
}  // namespace cef_objects

// Shows the dialog a request asks for and answers with the choice: the path
// as plain text, or for an open dialog with multiple selection the JSON text
// {"paths":[...]}; 204 when the user cancelled, 400 for a bad request. The
// file-type filters come from the POST body ({"file_types":[{"name":...,
// "extensions":[...]}]}) or the built-in lists.
//
// For automation the router may set a one-shot path override (the dialog
// answers that path without showing anything) or cancel override (204).
//
// Ownership: reference counted, one per request; keeps a reference on the
// file service and borrows the dialog manager (owned by the shell's
// services, which outlive every request). The task posted to the UI thread
// holds a reference while the dialog is open.
// Threads: Open, GetResponseHeaders and Read on the engine's IO thread;
// DisplayDialog on the UI thread, where the dialogs live. The overrides are
// set before Open and read only by DisplayDialog; the status and body are
// written by DisplayDialog before Continue and read on the IO thread after.
class DialogResourceHandler : public BufferedResourceHandlerBase {
 public:
  enum DialogMode : int32_t {
    kNoDialog = 0,
    kDirectoryDialog = 1,
    kOpenDialog = 2,
    kSaveAsDialog = 3,
  };

  static constexpr char kDirHandlerModeName[] = "mode";
  static constexpr char kDirHandlerInitialPathName[] = "initial-path";
  static constexpr char kDirHandlerDialogTitleName[] = "dialog-title";
  static constexpr char kDirHandlerMultiSelectName[] =
      "allow-multiple-selection";
  static constexpr char kFileExtTypes[] = "file_types";
  static constexpr char kFileExtExtensions[] = "extensions";

  // The built-in filter texts.
  static constexpr char kOpenDialogFilters[] =
      "{\"file_types\":[{\"name\":\"HTML Files\",\"extensions\":[\"html\","
      "\"htm\"]},{\"name\":\"Cascading Style Sheets\",\"extensions\":"
      "[\"css\"]},{\"name\":\"Javascript Files\",\"extensions\":[\"js\"]},"
      "{\"name\":\"XML files\",\"extensions\":[\"xml\"]},{\"name\":\"JSON "
      "files\",\"extensions\":[\"json\"]},{\"name\":\"All files\","
      "\"extensions\":[\"*\"]}]}";
  static constexpr char kSaveAsDialogFilters[] =
      "{\"file_types\":[{\"name\":\"All files\",\"extensions\":[\"*\"]}]}";

  // |file_io_manager| may be null (every request answers 400);
  // |dialog_manager| may be null (every dialog counts as cancelled) and must
  // outlive the handler.
  DialogResourceHandler(
      scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
      FileDialogManagerBase* dialog_manager);
  DialogResourceHandler(const DialogResourceHandler&) = delete;
  DialogResourceHandler& operator=(const DialogResourceHandler&) = delete;

  void GetResponseHeadersInternal(CefRefPtr<CefResponse> response,
                                  int64_t& response_length,
                                  CefString& redirect_url) override;
  bool OpenResponseInternal(CefRefPtr<CefRequest> request,
                            bool& handle_request,
                            CefRefPtr<CefCallback> callback) override;

  // Posts DisplayDialog to the UI thread with a reference on the handler.
  // When the UI thread takes no tasks any more the request ends with 500.
  virtual void DisplayDialogWrapper();
  // UI thread: shows the dialog (or applies an override), sets the answer
  // and continues the request. Blocks while the dialog is open.
  void DisplayDialog();

  void set_automation_path_override(const std::string& path) {
    automation_path_override_ = path;
  }
  const std::string& automation_path_override() const {
    return automation_path_override_;
  }
  void set_automation_cancel_next_dialog() {
    automation_cancel_next_dialog_ = true;
  }
  bool automation_cancel_next_dialog() const {
    return automation_cancel_next_dialog_;
  }

  DialogMode mode() const { return mode_; }
  const std::vector<FileDialogManagerBase::FileFilter>& filters() const {
    return filters_;
  }

 protected:
  ~DialogResourceHandler() override;

 private:
  // Sets the status and body for one chosen path, or 204 for none.
  void AnswerPath(const std::string& path);
  // Continues the request once.
  void Finish();

  const scoped_refptr<file_io::FileIOManagerBase> file_io_manager_;
  FileDialogManagerBase* const dialog_manager_;
  DialogMode mode_ = kNoDialog;
  std::string initial_path_;
  std::string dialog_title_;
  bool allow_multiple_selection_ = false;
  CefRefPtr<CefCallback> callback_;
  std::vector<FileDialogManagerBase::FileFilter> filters_;
  std::string automation_path_override_;
  bool automation_cancel_next_dialog_ = false;

  IMPLEMENT_REFCOUNTING(DialogResourceHandler);
};

// Adds "/api/dialog" to `routes`: each request gets a new handler over the
// services' dialog manager and takes automation's one-shot answers, so an
// answer set for the next dialog serves exactly one request. `services` is
// borrowed and must outlive `routes`. Start-up calls it before the browser
// is made; nothing for null arguments.
void RegisterDialogRoutes(ApiRouteTable* routes,
                          cef_objects::ShellServices* services);

}  // namespace tsq_shell

#endif  // TSQ_SHELL_CEF_OBJECTS_DIALOG_RESOURCE_HANDLER_H_
