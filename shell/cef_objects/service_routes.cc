/*
 * Fills one route table with the handlers of the shell's own "/api/" services by calling each
 * family's registration function in turn, all over the same ShellServices. The families serve
 * different paths, so the order of the calls does not matter.
 */
#include "shell/cef_objects/service_routes.h"

#include "shell/cef_objects/dialog_resource_handler.h"
#include "shell/cef_objects/directory_resource_handler.h"
#include "shell/cef_objects/disk_monitoring_resource_handler.h"
#include "shell/cef_objects/eyedropper_resource_handler.h"
#include "shell/cef_objects/file_resource_handler.h"
#include "shell/cef_objects/image_compression_resource_handler.h"
#include "shell/cef_objects/oauth_resource_handler.h"
#include "shell/cef_objects/preference_resource_handler.h"
#include "shell/cef_objects/preview_resource_handler.h"

namespace tsq_shell::cef_objects {

void RegisterServiceRoutes(ApiRouteTable* routes, ShellServices* services) {
  // Checked once before the first family, so a null argument leaves the table untouched.
  if (!routes || !services)
    return;
  RegisterDirectoryRoutes(routes, services);
  RegisterFileRoutes(routes, services);
  RegisterDialogRoutes(routes, services);
  RegisterImageCompressionRoutes(routes, services);
  RegisterPreviewRoutes(routes, services);
  RegisterPreferenceRoutes(routes, services);
  RegisterDiskMonitoringRoutes(routes, services);
  RegisterEyedropperRoutes(routes, services);
  RegisterOAuthRoutes(routes, services);
}

}  // namespace tsq_shell::cef_objects
