/*
 * Keeps one factory per exact path in a map that Register fills and Route reads, both under one
 * lock.
 */
#include "shell/resource_handler/api_route_table.h"

#include <utility>

#include "shell/core/logging.h"

namespace tsq_shell {

ApiRouteTable::ApiRouteTable() = default;
ApiRouteTable::~ApiRouteTable() = default;

bool ApiRouteTable::Register(const std::string& path,
                             ApiHandlerFactory factory) {
  // Route calls whatever it finds, and calling an empty std::function throws.
  if (!factory)
    return false;
  core::MutexLock lock(&lock_);
  if (!routes_.emplace(path, std::move(factory)).second) {
    TSQ_LOG(ERROR) << "A second route for " << path << " was refused";
    return false;
  }
  return true;
}

bool ApiRouteTable::HasRoute(const std::string& path) const {
  core::MutexLock lock(&lock_);
  return routes_.count(path) != 0;
}

CefRefPtr<CefResourceHandler> ApiRouteTable::Route(
    const ApiRequest& request) const {
  // The factory is copied under the lock and called after its release, so the map entry is not
  // touched while it runs.
  ApiHandlerFactory factory;
  {
    core::MutexLock lock(&lock_);
    auto it = routes_.find(request.path);
    if (it == routes_.end())
      return nullptr;
    factory = it->second;
  }
  return factory(request);
}

}  // namespace tsq_shell
