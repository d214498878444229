/*
 * Turns one API request into one call on the disk monitor and answers with a bare status.
 * OpenResponseInternal reads the query into path_ and kind_ and starts the worker; DoWorkOnThread
 * then runs PerformRequest, stores the status and continues the request, after which
 * GetResponseHeadersInternal sends it. RegisterDiskMonitoringRoutes ties two URLs to the same
 * handler class, told apart by the monitoring type.
 */
#include "shell/cef_objects/disk_monitoring_resource_handler.h"

#include <utility>

#include "platform/cef/cef_request.h"
#include "platform/cef/cef_response.h"
#include "shell/cef_objects/disk_monitor.h"
#include "shell/cef_objects/shell_services.h"
#include "shell/core/path_strings.h"
#include "shell/core/string_utils.h"
#include "shell/core/url_utils.h"

namespace tsq_shell {

namespace {

constexpr char kStartMethod[] = "start";
constexpr char kStopMethod[] = "stop";
constexpr char kPauseMethod[] = "pause";
constexpr char kResumeMethod[] = "resume";

}  // namespace

DiskMonitoringResourceHandler::DiskMonitoringResourceHandler(
    scoped_refptr<DiskMonitor> monitor,
    MonitoringType type)
    : ThreadedResourceHandlerBase(400),
      monitor_(std::move(monitor)),
      type_(type) {}

DiskMonitoringResourceHandler::~DiskMonitoringResourceHandler() = default;

void DiskMonitoringResourceHandler::GetResponseHeadersInternal(
    CefRefPtr<CefResponse> response,
    int64_t& response_length,
    CefString& /*redirect_url*/) {
  // These answers never carry a body.
  SetBodyResponse(response, response_length, status(), /*mime_type=*/nullptr,
                  /*body_length=*/0);
}

// Returns true even for a query it cannot use. Such a request keeps kind_ at kNone and is answered
// with 400 by the worker, so errors take the same route as results.
bool DiskMonitoringResourceHandler::OpenResponseInternal(
    CefRefPtr<CefRequest> request,
    bool& handle_request,
    CefRefPtr<CefCallback> callback) {
  std::string url = core::CefStringToTsqString(request->GetURL());
  core::QueryParams params;
  core::ParseURLQueryString(core::GetUrlQueryParameters(url.c_str()).c_str(),
                            &params);
  if (!params.empty()) {
    auto path = params.find(kPathParam);
    if (path != params.end()) {
      // Decoding has to come before the platform formatting, since an encoded separator is not yet
      // visible as one: "%2Fd%2Fa%20b.txt" first becomes "/d/a b.txt".
      path_ = core::DecodeString(path->second);
      core::FormatPathForPlatform(&path_);
    }
    auto method_it = params.find(kMethodParam);
    // A missing method becomes "", which matches none of the names below. The pointer refers into
    // |params|, so it is valid only while that map is unchanged.
    const char* method =
        method_it == params.end() ? "" : method_it->second.c_str();
    const bool files = type_ == kFileMonitoring;
    if (core::CompareStringsNoCase(method, kStartMethod) == 0) {
      kind_ = files ? kStartFile : kStartDirectory;
    } else if (core::CompareStringsNoCase(method, kStopMethod) == 0) {
      kind_ = files ? kStopFile : kStopDirectory;
    } else if (files && core::CompareStringsNoCase(method, kPauseMethod) == 0) {
      // Pause and resume exist for files only; on the directory service they match nothing and end
      // as 400.
      kind_ = kPauseFile;
    } else if (files &&
               core::CompareStringsNoCase(method, kResumeMethod) == 0) {
      kind_ = kResumeFile;
    }
  }
  // Has to stay last, because the worker reads path_ and kind_ without a lock.
  StartWorker(handle_request, callback);
  return true;
}

void DiskMonitoringResourceHandler::DoWorkOnThread() {
  // The status must be stored before the request continues, as the headers are built from it
  // afterwards.
  set_status(PerformRequest());
  ContinueRequest();
}

int32_t DiskMonitoringResourceHandler::PerformRequest() {
  if (!monitor_)
    return 400;
  const char* path = path_.c_str();
  bool done = false;
  switch (kind_) {
    case kStartFile:
      // StartMonitorFile returns false both for a watched path and for a failure, so this check is
      // what separates 204 from 400.
      if (monitor_->IsMonitoringFile(path))
        return 204;
      done = monitor_->StartMonitorFile(path);
      break;
    case kStartDirectory:
      if (monitor_->IsMonitoringDirectory(path))
        return 204;
      done = monitor_->StartMonitorDirectory(path);
      break;
    case kStopFile:
      // A stop without a path also ends here with 204, since the empty path is never watched.
      if (!monitor_->IsMonitoringFile(path))
        return 204;
      done = monitor_->StopMonitorFile(path);
      break;
    case kStopDirectory:
      if (!monitor_->IsMonitoringDirectory(path))
        return 204;
      done = monitor_->StopMonitorDirectory(path);
      break;
    case kPauseFile:
      // There is no 204 for pause and resume: on an unwatched path the monitor returns false,
      // which becomes 400.
      done = monitor_->PauseFileNotifications(path);
      break;
    case kResumeFile:
      done = monitor_->ResumeFileNotifications(path);
      break;
    case kNone:
      break;
  }
  return done ? 200 : 400;
}

void RegisterDiskMonitoringRoutes(ApiRouteTable* routes,
                                  cef_objects::ShellServices* services) {
  if (!routes || !services)
    return;
  routes->Register(
      "/api/filemonitoring", [services](const ApiRequest& request) {
        // The monitor is fetched when a request arrives, not at registration, because it needs
        // that request's browser.
        return CefRefPtr<CefResourceHandler>(new DiskMonitoringResourceHandler(
            services->GetOrCreateDiskMonitor(request.browser),
            DiskMonitoringResourceHandler::kFileMonitoring));
      });
  routes->Register(
      "/api/directorymonitoring", [services](const ApiRequest& request) {
        return CefRefPtr<CefResourceHandler>(new DiskMonitoringResourceHandler(
            services->GetOrCreateDiskMonitor(request.browser),
            DiskMonitoringResourceHandler::kDirectoryMonitoring));
      });
}

}  // namespace tsq_shell
