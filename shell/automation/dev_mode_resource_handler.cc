/*
 * Turns the query of a developer request into one action on the browser, the log or the automation
 * manager. OpenResponseInternal parses the URL into method_, url_ and script_; a bad query or a
 * null collaborator gets its error status there, and otherwise a worker starts. DoWorkOnThread
 * switches on method_, stores a status and for some methods a body and mime type, and ends with
 * ContinueRequest, after which the headers are built from what was stored. The fields pass between
 * the threads without a lock, so they rely on this order.
 */
#include "shell/automation/dev_mode_resource_handler.h"

#include <utility>

#include "nlohmann/json.hpp"
#include "platform/cef/cef_frame.h"
#include "platform/cef/cef_request.h"
#include "platform/cef/cef_response.h"
#include "platform/cef/cef_settings.h"
#include "platform/cef/cef_types.h"
#include "shell/automation/automation_manager_base.h"
#include "shell/cef_objects/app_utilities.h"
#include "shell/cef_objects/automation_host.h"
#include "shell/cef_objects/shell_services.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/logging.h"
#include "shell/core/path_strings.h"
#include "shell/core/path_utils.h"
#include "shell/core/platform_utils_base.h"
#include "shell/core/preference_manager_base.h"
#include "shell/core/preview_manager_base.h"
#include "shell/core/string_utils.h"
#include "shell/core/url_utils.h"

namespace tsq_shell {

namespace {

constexpr char kHandlerName[] = "DevModeResourceHandler";
constexpr char kMethodParam[] = "method";
constexpr char kUrlParam[] = "url";
constexpr char kScriptParam[] = "script";

struct MethodName {
  const char* name;
  DevModeResourceHandler::Method method;
};

// Has a row for every Method but kNoMethod. A new method needs its row here and its case in
// DoWorkOnThread; without the row its requests are refused with 400.
constexpr MethodName kMethods[] = {
    {"go-back", DevModeResourceHandler::kGoBack},
    {"go-forward", DevModeResourceHandler::kGoForward},
    {"refresh", DevModeResourceHandler::kRefresh},
    {"reload-automation-settings",
     DevModeResourceHandler::kReloadAutomationSettings},
    {"get-automation-status", DevModeResourceHandler::kGetAutomationStatus},
    {"get-current-url", DevModeResourceHandler::kGetCurrentUrl},
    {"go-to-url", DevModeResourceHandler::kGoToUrl},
    {"open-devtools", DevModeResourceHandler::kOpenDevTools},
    {"open-log", DevModeResourceHandler::kOpenLog},
    {"play-automation", DevModeResourceHandler::kPlayAutomation},
    {"stop-automation", DevModeResourceHandler::kStopAutomation},
    {"record-automation", DevModeResourceHandler::kRecordAutomation},
    {"stop-record-automation", DevModeResourceHandler::kStopRecordAutomation},
};

// A new[] copy from the conversion helpers as a string.
std::string ToUtf8(const std::string& text) {
  // Stays null if the conversion yields nothing, and the result is then an empty string.
  char* converted = nullptr;
  core::TsqCharToUtf8(text.c_str(), &converted);
  std::string result = converted ? converted : "";
  delete[] converted;
  return result;
}

}  // namespace

DevModeResourceHandler::DevModeResourceHandler(
    std::unique_ptr<DevModeUrlApi> url_api,
    scoped_refptr<file_io::FileIOManagerBase> file_io,
    core::PlatformUtilsBase* platform_utils,
    automation::AutomationManagerBase* automation)
    : url_api_(std::move(url_api)),
      file_io_(std::move(file_io)),
      platform_utils_(platform_utils),
      automation_(automation) {}

DevModeResourceHandler::~DevModeResourceHandler() = default;

// static
DevModeResourceHandler::Method DevModeResourceHandler::ParseMethodString(
    const std::string& text) {
  // Whole names are compared, so "GO-FORWARD" finds kGoForward while "reload" finds nothing,
  // although one name starts with it.
  for (const MethodName& entry : kMethods) {
    if (core::CompareStringsNoCase(text.c_str(), entry.name) == 0)
      return entry.method;
  }
  return kNoMethod;
}

// A false return can leave method_, url_ or script_ already written. They go unused then, since
// the caller starts no worker.
bool DevModeResourceHandler::ValidateRequestParameters(const std::string& url) {
  core::QueryParams params;
  core::ParseURLQueryString(core::GetUrlQueryParameters(url.c_str()).c_str(),
                            &params);
  if (params.empty()) {
    TSQ_LOG(ERROR) << "Dev mode request url malformed";
    return false;
  }
  std::string method;
  if (!core::ValidateStringQueryParam(kMethodParam, kHandlerName, "", params,
                                      &method)) {
    TSQ_LOG(ERROR) << "Missing method in dev mode request";
    return false;
  }
  // Decides which further parameter is needed, so it comes before the checks of url and script.
  // The other methods ignore extra parameters.
  method_ = ParseMethodString(method);
  if (method_ == kNoMethod) {
    TSQ_LOG(ERROR) << "Invalid dev mode request method";
    return false;
  }
  if (method_ == kGoToUrl) {
    if (!core::ValidateStringQueryParam(kUrlParam, kHandlerName, method.c_str(),
                                        params, &url_)) {
      return false;
    }
    // Decoded only after the query was split, so escaped separators stay part of the target:
    // "a%20b%3Fc%3D1" becomes "a b?c=1".
    url_ = core::DecodeString(url_);
  } else if (method_ == kPlayAutomation) {
    if (!core::ValidateStringQueryParam(kScriptParam, kHandlerName,
                                        method.c_str(), params, &script_)) {
      return false;
    }
    // Decoding and path formatting must come before the segment check: "..%2Fsecret.js" shows its
    // ".." segment only once it reads "../secret.js".
    script_ = core::DecodeString(script_);
    core::FormatPathForPlatform(&script_);
    // Scripts are named below the script folder; a ".." segment would
    // reach files outside it.
    if (file::HasParentSegment(script_)) {
      TSQ_LOG(ERROR) << "Invalid script path in dev mode request: " << script_;
      return false;
    }
  }
  return true;
}

bool DevModeResourceHandler::OpenResponseInternal(
    CefRefPtr<CefRequest> request,
    bool& handle_request,
    CefRefPtr<CefCallback> callback) {
  // True tells the engine that the answer is ready now. The error paths below keep it and also
  // return true, because returning false would cancel the request instead of delivering the 400 or
  // 500.
  handle_request = true;
  if (!ValidateRequestParameters(request->GetURL().ToString())) {
    set_status(400);
    return true;
  }
  // Checked after the query, so a malformed request gets 400 even when a collaborator is null. All
  // four are required whatever the method, which lets the worker use them without further checks.
  if (!url_api_ || !file_io_ || !platform_utils_ || !automation_) {
    TSQ_LOG(ERROR) << "Dev mode resource handler contains null properties";
    set_status(500);
    return true;
  }
  // The parsed fields must be complete by now, since DoWorkOnThread reads them on another thread.
  StartWorker(handle_request, callback);
  return true;
}

void DevModeResourceHandler::DoWorkOnThread() {
  // The default for actions that report no result; cases that can fail overwrite it.
  set_status(200);
  switch (method_) {
    case kGoBack:
      url_api_->GoBack();
      break;
    case kGoForward:
      url_api_->GoForward();
      break;
    case kRefresh:
      url_api_->ReloadPage();
      break;
    case kReloadAutomationSettings:
      set_status(automation_->LoadSettings() ? 200 : 500);
      break;
    case kGetAutomationStatus:
      // The methods that write a body also set mime_type_; for the others it stays null and the
      // body empty.
      WriteAutomationStatus();
      mime_type_ = "text/json";
      break;
    case kGetCurrentUrl:
      body().SetStringData(url_api_->GetUrl().c_str());
      mime_type_ = "text/plain";
      break;
    case kGoToUrl:
      url_api_->GoToUrl(url_);
      break;
    case kOpenDevTools:
      url_api_->OpenDevToolsUrl();
      break;
    case kOpenLog:
      set_status(app_utilities::ViewBrowserLog(platform_utils_) ? 200 : 500);
      break;
    case kPlayAutomation:
      set_status(PlayAutomation());
      break;
    case kStopAutomation:
      automation_->Stop();
      break;
    case kRecordAutomation:
      set_status(RecordAutomation());
      break;
    case kStopRecordAutomation:
      automation_->StopRecording();
      break;
    // OpenResponseInternal has already refused kNoMethod, so this case just completes the switch.
    case kNoMethod:
      set_status(400);
      break;
  }
  // Must stay last: the IO thread may read the status, body and mime type as soon as this runs.
  ContinueRequest();
}

int DevModeResourceHandler::PlayAutomation() {
  // A script folder "/scripts" and a script "sub/b.js" give "/scripts/sub/b.js".
  const std::string path =
      automation_->GetPlaybackOptions().script_folder + "/" + script_;
  if (automation_->IsPlaying())
    return 204;
  if (!file_io_->FileExists(path.c_str()))
    return 404;
  // The && skips Play when AddScript fails. The playing and existence checks above come first, so
  // a 204 or 404 leaves the manager's queue untouched.
  return automation_->AddScript(path.c_str()) && automation_->Play() ? 200
                                                                     : 500;
}

int DevModeResourceHandler::RecordAutomation() {
  // A playing script's own input must not be recorded, and its queue not
  // stranded.
  if (automation_->IsRecording() || automation_->IsPlaying())
    return 204;
  return automation_->Record() ? 200 : 500;
}

void DevModeResourceHandler::WriteAutomationStatus() {
  std::string text = automation_->GetStatusText();
  // Quotes are escaped before the serialiser escapes the text again, so the
  // web app receives a backslash before each quote.
  core::ReplaceSubString(&text, "\"", "\\\"");
  nlohmann::ordered_json status;
  // Only IsPlaying picks the word, so a recording in progress also reads "stopped".
  status["status"] = ToUtf8(automation_->IsPlaying() ? "playing" : "stopped");
  status["statusText"] = ToUtf8(text);
  // The arguments ask for compact output on one line with non-ASCII text left as it is. The
  // replace handler puts U+FFFD in place of invalid UTF-8, where the default would throw on the
  // worker.
  body().SetStringData(
      status.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
          .c_str());
}

void DevModeResourceHandler::GetResponseHeadersInternal(
    CefRefPtr<CefResponse> response,
    int64_t& response_length,
    CefString& /*redirect_url*/) {
  SetBufferedResponse(response, response_length, mime_type_);
}

void RegisterDevModeRoutes(ApiRouteTable* routes,
                           cef_objects::ShellServices* services,
                           cef_objects::AutomationHost* host) {
  // A null argument or another mode leaves the table unchanged, so the call can be made
  // unconditionally.
  if (!routes || !services || !host || services->mode() != kDevMode)
    return;
  // The pointers are captured, not the managers, so a manager set after registration is still
  // picked up. CreateDevModeUrlApi runs per request because the handler owns the result.
  routes->Register("/api/devmode", [services, host](const ApiRequest&) {
    return CefRefPtr<CefResourceHandler>(new DevModeResourceHandler(
        host->CreateDevModeUrlApi(), services->file_io_manager(),
        services->platform_utilities(), services->automation_manager()));
  });
}

}  // namespace tsq_shell
