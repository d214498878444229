// The "/api/filemonitoring" and "/api/directorymonitoring" services.
#ifndef TSQ_SHELL_CEF_OBJECTS_DISK_MONITORING_RESOURCE_HANDLER_H_
#define TSQ_SHELL_CEF_OBJECTS_DISK_MONITORING_RESOURCE_HANDLER_H_

#include <cstdint>
#include <string>

#include "platform/cef/cef_base.h"
#include "shell/resource_handler/api_route_table.h"
#include "shell/resource_handler/threaded_resource_handler_base.h"

namespace tsq_shell {

namespace cef_objects {
class ShellServices;
}  // namespace cef_objects

class DiskMonitor;

// Starts, stops, pauses and resumes watches of the disk monitor for the web
// app. The answer is a bare status without body: 200 when the monitor did
// it, 204 for a start of a watched path or a stop of an unwatched one
// (nothing to do), 400 otherwise. The changes themselves reach the web app
// later as "fileModified" and "directoryModified" events.
//
// Ownership: reference counted, one per request; holds a reference on the
// monitor so that the client may drop its own (at a page load) while the
// request works.
// Threads: Open, GetResponseHeaders and Read on the engine's IO thread; the
// monitor is called on the request's worker, since it may wait for a
// polling pass.
class DiskMonitoringResourceHandler : public ThreadedResourceHandlerBase {
 public:
  enum MonitoringType : int32_t {
    kFileMonitoring = 0,       // "/api/filemonitoring"
    kDirectoryMonitoring = 1,  // "/api/directorymonitoring"
  };

  static constexpr char kPathParam[] = "path";
  static constexpr char kMethodParam[] = "method";

  // |monitor| may be null; every request then answers 400.
  DiskMonitoringResourceHandler(scoped_refptr<DiskMonitor> monitor,
                                MonitoringType type);
  DiskMonitoringResourceHandler(const DiskMonitoringResourceHandler&) = delete;
  DiskMonitoringResourceHandler& operator=(
      const DiskMonitoringResourceHandler&) = delete;

  void GetResponseHeadersInternal(CefRefPtr<CefResponse> response,
                                  int64_t& response_length,
                                  CefString& redirect_url) override;
  bool OpenResponseInternal(CefRefPtr<CefRequest> request,
                            bool& handle_request,
                            CefRefPtr<CefCallback> callback) override;
  void DoWorkOnThread() override;

 private:
  enum RequestKind : int32_t {
    kNone = 0,
    kStartFile = 1,
    kStartDirectory = 2,
    kStopFile = 3,
    kStopDirectory = 4,
    kPauseFile = 5,
    kResumeFile = 6,
  };

  ~DiskMonitoringResourceHandler() override;

  // The status of the request kind, calling the monitor where needed.
  int32_t PerformRequest();

  const scoped_refptr<DiskMonitor> monitor_;
  const MonitoringType type_;
  // Written on the IO thread before the worker starts.
  RequestKind kind_ = kNone;
  std::string path_;
  // Written by the worker before Continue, read on the IO thread after it.

  IMPLEMENT_REFCOUNTING(DiskMonitoringResourceHandler);
};

// Adds "/api/filemonitoring" and "/api/directorymonitoring" to `routes`:
// the services make the disk monitor on the first request, reporting to the
// request's browser, and share it until the next page. `services` is
// borrowed and must outlive `routes`. Start-up calls it before the browser
// is made; nothing for null arguments.
void RegisterDiskMonitoringRoutes(ApiRouteTable* routes,
                                  cef_objects::ShellServices* services);

}  // namespace tsq_shell

#endif  // TSQ_SHELL_CEF_OBJECTS_DISK_MONITORING_RESOURCE_HANDLER_H_
