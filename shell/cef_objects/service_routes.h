// The one list of the "/api/" routes that the shell's services answer.
#ifndef TSQ_SHELL_CEF_OBJECTS_SERVICE_ROUTES_H_
#define TSQ_SHELL_CEF_OBJECTS_SERVICE_ROUTES_H_

#include "shell/resource_handler/api_route_table.h"

namespace tsq_shell::cef_objects {

class ShellServices;

// Registers every handler family of this layer into `routes`, each over
// `services`: a new "/api/" service adds its family's Register…Routes call
// here. The media and developer routes come from their own layers, which
// start-up registers beside these. `services` is borrowed and must outlive
// `routes`. Call at start-up, before the browser is made; nothing for null
// arguments.
void RegisterServiceRoutes(ApiRouteTable* routes, ShellServices* services);

}  // namespace tsq_shell::cef_objects

#endif  // TSQ_SHELL_CEF_OBJECTS_SERVICE_ROUTES_H_
