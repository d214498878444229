// Which handler answers each service of the shell's HTTP API.
#ifndef TSQ_SHELL_RESOURCE_HANDLER_API_ROUTE_TABLE_H_
#define TSQ_SHELL_RESOURCE_HANDLER_API_ROUTE_TABLE_H_

#include <functional>
#include <map>
#include <string>

#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_resource_handler.h"
#include "shell/core/synchronization.h"

namespace tsq_shell {

// One request of the web app to the shell's API, as the router hands it to a
// route: the URL's path ("/api/file"), its query without the "?", and the
// main browser it came from (for the routes that act on its window or report
// to it; null when it closed meanwhile).
struct ApiRequest {
  std::string path;
  std::string query;
  CefRefPtr<CefBrowser> browser = nullptr;
};

// Makes the handler of one request. It holds the services its handlers need
// (or the owner that hands them out). A null result declines the request,
// which the engine then loads normally. Called on the engine's IO thread.
using ApiHandlerFactory =
    std::function<CefRefPtr<CefResourceHandler>(const ApiRequest& request)>;

// ApiRouteTable maps each API path to the factory of its handlers. The
// application delegate owns one and the main browser's client routes
// through it; each handler family registers its routes at start-up, so the
// router needs to know no handler class.
//
// Ownership: the factories are owned by the table and live as long as it
// does; whatever they borrow must outlive it. Threads: any; registration
// happens at start-up and routing on the IO thread, under one lock. A
// factory runs outside the lock, so it may take locks of its own.
class ApiRouteTable {
 public:
  ApiRouteTable();
  ApiRouteTable(const ApiRouteTable&) = delete;
  ApiRouteTable& operator=(const ApiRouteTable&) = delete;
  ~ApiRouteTable();

  // Adds the route of `path`. A path has one route: a second registration
  // is refused (false, logged) and the first route stays.
  bool Register(const std::string& path, ApiHandlerFactory factory);

  // Whether `path` has a route.
  bool HasRoute(const std::string& path) const;

  // The handler the route of `request.path` makes; null when the path has no
  // route or its factory declines.
  CefRefPtr<CefResourceHandler> Route(const ApiRequest& request) const;

 private:
  mutable core::Mutex lock_;
  std::map<std::string, ApiHandlerFactory> routes_;  // Guarded by lock_.
};

}  // namespace tsq_shell

#endif  // TSQ_SHELL_RESOURCE_HANDLER_API_ROUTE_TABLE_H_
