/*
 * Answers a request for a native folder, open or save-as dialog with what the user chose.
 * OpenResponseInternal turns the query and an optional posted filter list into fields, then posts
 * DisplayDialog to the UI thread, which sets the status and body and lets the waiting request
 * continue. The fields have no lock; the order of those steps keeps the threads apart. A chosen
 * path gives 200, no choice 204, an unusable request 400, and a failed post to the UI thread 500.
 * RegisterDialogRoutes makes one handler per request and gives it any automation override, which
 * replaces the dialog.
 */
#include "shell/cef_objects/dialog_resource_handler.h"

#include <utility>

#include "platform/cef/cef_bind.h"
#include "platform/cef/cef_request.h"
#include "platform/cef/cef_response.h"
#include "platform/cef/cef_task.h"
#include "shell/cef_objects/shell_services.h"
#include "shell/core/check.h"
#include "shell/core/json_utils.h"
#include "shell/core/logging.h"
#include "shell/core/path_strings.h"
#include "shell/core/string_utils.h"
#include "shell/core/url_utils.h"
#include "shell/resource_handler/cef_utilities.h"

namespace tsq_shell {

namespace {

constexpr char kDirectoryMode[] = "directory";
constexpr char kOpenMode[] = "open";
constexpr char kSaveAsMode[] = "saveas";
constexpr char kFileExtName[] = "name";

// The value of a query parameter, "" when absent.
std::string Param(const core::QueryParams& params, const char* name) {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

// The built-in filter text of a mode: for save-as the initial path's
// extension and all files, for open the six web file types.
std::string BuiltInFilters(DialogResourceHandler::DialogMode mode,
                           const std::string& initial_path) {
  if (mode != DialogResourceHandler::kSaveAsDialog)
    return DialogResourceHandler::kOpenDialogFilters;
  char* extension = nullptr;
  // The conversion hands back an array that this function must free, so both exits below call
  // delete[], which does nothing on null.
  int length = core::TsqCharToUtf8(
      core::GetExtensionFromPath(initial_path.c_str()), &extension);
  if (length <= 0 || extension == nullptr) {
    delete[] extension;
    return DialogResourceHandler::kSaveAsDialogFilters;
  }
  // For the extension "txt" this gives {"file_types":[{"name":"txt
  // files","extensions":["txt"]},{"name":"All files","extensions":["*"]}]}, the same shape a
  // caller may post, so one parser serves both.
  std::string text = std::string("{\"file_types\":[{\"name\":\"") + extension +
                     " files\",\"extensions\":[\"" + extension +
                     "\"]},{\"name\":\"All files\",\"extensions\":[\"*\"]}]}";
  delete[] extension;
  return text;
}

// Fills |filters| from a filter text; true when at least one filter was
// taken. Bad entries are skipped with an INFO line.
bool ParseFileFiltersJson(
    const std::string& text,
    std::vector<FileDialogManagerBase::FileFilter>* filters) {
  if (text.empty())
    return false;
  core::json value;
  // The tests run left to right, so the member is looked up only once the value is known to be an
  // object that has it.
  if (!core::ParseJsonString(text.c_str(), &value) || !value.is_object() ||
      !value.contains(DialogResourceHandler::kFileExtTypes) ||
      !value[DialogResourceHandler::kFileExtTypes].is_array()) {
    TSQ_LOG(ERROR) << "Dialog resource handler failed to parse file "
                      "extension JSON";
    return false;
  }
  bool appended = false;
  for (const core::json& entry : value[DialogResourceHandler::kFileExtTypes]) {
    // These point into the entry, without copying. Null covers both a missing member and an entry
    // that is not an object, so the two checks below handle either case.
    const core::json* name = nullptr;
    const core::json* extensions = nullptr;
    if (entry.is_object()) {
      auto it = entry.find(kFileExtName);
      if (it != entry.end())
        name = &*it;
      it = entry.find(DialogResourceHandler::kFileExtExtensions);
      if (it != entry.end())
        extensions = &*it;
    }
    if (!name || !name->is_string() ||
        name->get_ref<const std::string&>().empty()) {
      TSQ_LOG(INFO) << "Ignoring invalid file extension entry. The entry's "
                       "name must be a non-empty string. \""
                    << entry.dump() << "\"";
      continue;
    }
    if (!extensions || !extensions->is_array()) {
      TSQ_LOG(INFO) << "Ignoring invalid file extension entry. File extension "
                       "array is not properly formatted. \""
                    << entry.dump() << "\"";
      continue;
    }
    FileDialogManagerBase::FileFilter filter;
    for (const core::json& extension : *extensions) {
      // A bad extension is dropped without a log line and the rest of the entry is kept: ["txt",
      // 5, ""] leaves just "txt".
      if (!extension.is_string() ||
          extension.get_ref<const std::string&>().empty()) {
        continue;
      }
      std::string converted;
      core::Utf8ToTsqString(extension.get_ref<const std::string&>().c_str(),
                            &converted);
      filter.extensions.push_back(std::move(converted));
    }
    // Tests what survived the loop, not the array itself, so [5, ""] is rejected here as well as
    // []. A filter therefore has at least one extension when it is added.
    if (filter.extensions.empty()) {
      TSQ_LOG(INFO) << "Ignoring invalid file extension entry. File extension "
                       "array is empty.";
      continue;
    }
    core::Utf8ToTsqString(name->get_ref<const std::string&>().c_str(),
                          &filter.name);
    filters->push_back(std::move(filter));
    appended = true;
  }
  return appended;
}

}  // namespace

DialogResourceHandler::DialogResourceHandler(
    scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
    FileDialogManagerBase* dialog_manager)
    : BufferedResourceHandlerBase(400),
      file_io_manager_(std::move(file_io_manager)),
      dialog_manager_(dialog_manager) {}

DialogResourceHandler::~DialogResourceHandler() = default;

void DialogResourceHandler::GetResponseHeadersInternal(
    CefRefPtr<CefResponse> response,
    int64_t& response_length,
    CefString& /*redirect_url*/) {
  response_length = BodyLengthToSend();
  CefResponse::HeaderMap headers;
  GetSharedResponseHeaders(&headers, body().data_buffer_length());
  response->SetHeaderMap(headers);
  // The type follows the request, not the outcome: a cancelled open request with multiple
  // selection is still labelled text/json, though its status is 204.
  response->SetMimeType(mode_ == kOpenDialog && allow_multiple_selection_
                            ? "text/json"
                            : "text/plain");
  response->SetStatus(status());
}

bool DialogResourceHandler::OpenResponseInternal(
    CefRefPtr<CefRequest> request,
    bool& handle_request,
    CefRefPtr<CefCallback> callback) {
  // Until this is set back to false below, returning true answers at once, so the early exits send
  // the 400 set on the next line without showing a dialog.
  handle_request = true;
  set_status(400);
  if (!file_io_manager_)
    return true;
  std::string method = core::CefStringToTsqString(request->GetMethod());
  const bool post = core::CompareStringsNoCase(method.c_str(), "post") == 0;
  if (!post && core::CompareStringsNoCase(method.c_str(), "get") != 0)
    return true;

  std::string url = core::CefStringToTsqString(request->GetURL());
  core::QueryParams params;
  core::ParseURLQueryString(core::GetUrlQueryParameters(url.c_str()).c_str(),
                            &params);
  if (!params.empty()) {
    const std::string mode_name = Param(params, kDirHandlerModeName);
    const char* mode = mode_name.c_str();
    // Mode names match in any letter case. An unknown or missing name leaves mode_ untouched;
    // kNoDialog is not refused here but becomes a 400 in DisplayDialog.
    if (core::CompareStringsNoCase(mode, kDirectoryMode) == 0)
      mode_ = kDirectoryDialog;
    else if (core::CompareStringsNoCase(mode, kOpenMode) == 0)
      mode_ = kOpenDialog;
    else if (core::CompareStringsNoCase(mode, kSaveAsMode) == 0)
      mode_ = kSaveAsDialog;
    initial_path_ =
        core::DecodeString(Param(params, kDirHandlerInitialPathName));
    core::FormatPathForPlatform(&initial_path_);
    dialog_title_ =
        core::DecodeString(Param(params, kDirHandlerDialogTitleName));
    allow_multiple_selection_ =
        core::CompareStringsNoCase(
            Param(params, kDirHandlerMultiSelectName).c_str(), "true") == 0;
  }

  // The directory picker takes no filters, so a body posted with that mode is not read.
  if (mode_ == kOpenDialog || mode_ == kSaveAsDialog) {
    const std::string built_in = BuiltInFilters(mode_, initial_path_);
    std::string text;
    // A GET goes straight to the built-in text without reading a body; a POST whose body is empty
    // or unreadable ends up there too.
    if (!post ||
        !cef_utilities::ReadRequestPostData(request, &text, file_io_manager_) ||
        text.empty()) {
      text = built_in;
    }
    // False also means that the JSON was well formed but held no usable entry. A posted
    // {"file_types":[]} therefore falls back to the built-in filters instead of failing the
    // request.
    if (!ParseFileFiltersJson(text, &filters_)) {
      filters_.clear();
      // The save-as text built from an extension can itself be unusable
      // (an extension holding a quote); all files is always usable.
      if (!ParseFileFiltersJson(built_in, &filters_)) {
        filters_.clear();
        ParseFileFiltersJson(
            mode_ == kSaveAsDialog ? kSaveAsDialogFilters : kOpenDialogFilters,
            &filters_);
      }
    }
  }

  // The callback must be stored before the task is posted. The UI thread may run DisplayDialog
  // before this method returns, and Finish would then find nothing to continue and leave the
  // request waiting.
  callback_ = callback;
  handle_request = false;
  DisplayDialogWrapper();
  return true;
}

void DialogResourceHandler::DisplayDialogWrapper() {
  // The bound reference keeps the handler alive until the task has run, even if the engine lets go
  // of the request first.
  CefRefPtr<DialogResourceHandler> self(this);
  if (!CefPostTask(TID_UI, base::BindOnce(&DialogResourceHandler::DisplayDialog,
                                          self))) {
    // Without a UI thread no dialog can come; a request left waiting for
    // Continue would never end.
    set_status(500);
    Finish();
  }
}

// Every path through here calls Finish exactly once, after the status and body are set; a new
// early return must do the same or the request never completes.
void DialogResourceHandler::DisplayDialog() {
  TSQ_DCHECK(CefCurrentlyOn(TID_UI));
  // Checked before the mode and the path override, so a cancel wins over both: even a request
  // without a mode gets 204 here, not 400.
  if (automation_cancel_next_dialog_) {
    set_status(204);
    Finish();
    return;
  }
  const bool has_override = !automation_path_override_.empty();
  switch (mode_) {
    case kNoDialog:
      set_status(400);
      break;
    case kDirectoryDialog: {
      // Starts as the override, or empty without one. With neither an override nor a dialog
      // manager it stays empty, which AnswerPath reports as 204, just like a cancelled dialog.
      std::string path = automation_path_override_;
      if (!has_override && dialog_manager_) {
        path = dialog_manager_->DisplayDirectoryPickerDialog(initial_path_,
                                                             dialog_title_);
      }
      AnswerPath(path);
      break;
    }
    case kOpenDialog: {
      std::vector<std::string> paths;
      if (has_override) {
        paths.push_back(automation_path_override_);
      } else if (dialog_manager_) {
        std::string start;
        std::string name;
        // An existing folder is opened as it is, and for an existing file the dialog starts in the
        // file's folder. If the path is neither, start stays empty.
        if (file_io_manager_->DirectoryExists(initial_path_.c_str())) {
          start = initial_path_;
        } else if (file_io_manager_->FileExists(initial_path_.c_str())) {
          core::SeparateFilePath(initial_path_.c_str(), &start, &name);
        }
        paths = dialog_manager_->DisplayFileOpenDialog(
            start, dialog_title_, allow_multiple_selection_, filters_);
      }
      if (paths.empty()) {
        set_status(204);
      } else if (allow_multiple_selection_) {
        // Choosing a.txt and b.txt yields {"paths":["a.txt","b.txt"]}. One chosen file still gives
        // an array, because the shape depends on the request's multiple-selection flag and not on
        // the count.
        std::string json = "{\"paths\":[";
        for (size_t i = 0; i < paths.size(); ++i) {
          // Copied because the formatting changes the string in place, and it must happen before
          // the path is put between quotes.
          std::string path = paths[i];
          core::FormatPathForJsonResponse(&path);
          json += (i > 0 ? ",\"" : "\"") + path + "\"";
        }
        json += "]}";
        set_status(200);
        body().SetStringData(json.c_str());
      } else {
        AnswerPath(paths.front());
      }
      break;
    }
    case kSaveAsDialog: {
      std::string path = automation_path_override_;
      if (!has_override && dialog_manager_) {
        std::string folder;
        std::string name;
        // Unlike the open dialog, the initial path need not exist: it is split regardless, so a
        // new file name can be suggested. The two existence results are passed along with it.
        core::SeparateFilePath(initial_path_.c_str(), &folder, &name);
        core::FormatPathForPlatform(&folder);
        path = dialog_manager_->DisplayFileSaveAsDialog(
            folder, name, file_io_manager_->DirectoryExists(folder.c_str()),
            file_io_manager_->FileExists(initial_path_.c_str()), dialog_title_,
            filters_);
      }
      AnswerPath(path);
      break;
    }
  }
  Finish();
}

// Shared by the three modes for a single path: the body is the bare path as text, and an empty
// path means nothing was chosen.
void DialogResourceHandler::AnswerPath(const std::string& path) {
  if (path.empty()) {
    set_status(204);
    return;
  }
  set_status(200);
  body().SetStringData(path.c_str());
}

// Moving the callback out first empties the field, so a second call does nothing and the handler
// no longer holds the callback while Continue runs. Status and body must be final by now, since
// the engine may ask for the headers as soon as it continues.
void DialogResourceHandler::Finish() {
  CefRefPtr<CefCallback> callback = std::move(callback_);
  if (callback)
    callback->Continue();
}

void RegisterDialogRoutes(ApiRouteTable* routes,
                          cef_objects::ShellServices* services) {
  if (!routes || !services)
    return;
  // The lambda keeps the bare services pointer, so the services must outlive the route table's use
  // of it.
  routes->Register("/api/dialog", [services](const ApiRequest&) {
    CefRefPtr<DialogResourceHandler> handler = new DialogResourceHandler(
        services->file_io_manager(), services->dialog_manager());
    std::string path_override;
    bool cancel = false;
    // Asked for as the handler is made, before the request is looked at, so a request that later
    // answers 400 takes the overrides too. They are set before the handler is returned and thus
    // before it can be opened.
    services->TakeDialogOverrides(&path_override, &cancel);
    if (!path_override.empty())
      handler->set_automation_path_override(path_override);
    if (cancel)
      handler->set_automation_cancel_next_dialog();
    return CefRefPtr<CefResourceHandler>(handler);
  });
}

}  // namespace tsq_shell
