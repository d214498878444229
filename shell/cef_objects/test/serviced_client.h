// Test support: a client that owns the services and the route table that
// the application delegate owns in the shell.
#ifndef TSQ_SHELL_CEF_OBJECTS_TEST_SERVICED_CLIENT_H_
#define TSQ_SHELL_CEF_OBJECTS_TEST_SERVICED_CLIENT_H_

#include <memory>
#include <utility>

#include "shell/cef_objects/service_routes.h"
#include "shell/cef_objects/shell_services.h"
#include "shell/cef_objects/velkor_cef_client.h"
#include "shell/core/file_dialog_manager_base.h"
#include "shell/core/platform_utils_base.h"
#include "shell/core/preference_manager_base.h"
#include "shell/core/preview_manager_base.h"
#include "shell/resource_handler/api_route_table.h"

namespace tsq_shell::cef_objects::test {

// The services and the route table (with the service routes registered),
// made before the client that borrows them and destroyed after it.
class ClientServicesHolder {
 public:
  ClientServicesHolder(const ClientServicesHolder&) = delete;
  ClientServicesHolder& operator=(const ClientServicesHolder&) = delete;

 protected:
  explicit ClientServicesHolder(std::unique_ptr<ShellServices> services)
      : owned_services_(std::move(services)) {
    RegisterServiceRoutes(&owned_routes_, owned_services_.get());
  }
  ~ClientServicesHolder() = default;

  const std::unique_ptr<ShellServices> owned_services_;
  ApiRouteTable owned_routes_;
};

// A client over services made from the given managers (it takes ownership
// of the plain pointers; any may be null), so that the services live
// exactly as long as the client, whoever releases it last. Tests reach the
// route table through api_routes().
class ServicedClient : private ClientServicesHolder, public VelkorCefClient {
 public:
  ServicedClient(FileDialogManagerBase* dialog_manager,
                 scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
                 PreviewManagerBase* preview_manager,
                 core::PlatformUtilsBase* platform_utilities,
                 preferences::PreferenceManagerBase* preference_manager,
                 int dev_tools_port,
                 ApplicationMode mode)
      : ClientServicesHolder(std::make_unique<ShellServices>(
            std::unique_ptr<FileDialogManagerBase>(dialog_manager),
            std::move(file_io_manager),
            std::unique_ptr<PreviewManagerBase>(preview_manager),
            std::unique_ptr<core::PlatformUtilsBase>(platform_utilities),
            std::unique_ptr<preferences::PreferenceManagerBase>(
                preference_manager),
            mode)),
        VelkorCefClient(owned_services_.get(), &owned_routes_, dev_tools_port) {
  }

  ApiRouteTable& api_routes() { return owned_routes_; }

 protected:
  ~ServicedClient() override = default;
};

}  // namespace tsq_shell::cef_objects::test

#endif  // TSQ_SHELL_CEF_OBJECTS_TEST_SERVICED_CLIENT_H_
