/*
 * Sends requests through one table that holds an answering route and a declining one. Each factory
 * notes its call in `seen`, so the test can tell which factory ran and with which query, not only
 * whether a handler came back.
 */
#include "shell/resource_handler/api_route_table.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/resource_handler/file_read_resource_handler.h"

namespace tsq_shell {
namespace {

CefRefPtr<CefResourceHandler> MakeHandler() {
  return new FileReadResourceHandler(nullptr, "");
}

TEST(ApiRouteTableTest, EachPathGoesToItsOneFactory) {
  ApiRouteTable table;
  std::vector<std::string> seen;
  ASSERT_TRUE(table.Register("/api/a", [&](const ApiRequest& request) {
    seen.push_back("a:" + request.query);
    return MakeHandler();
  }));
  ASSERT_TRUE(table.Register("/api/declines", [&](const ApiRequest& request) {
    // Noting the call before declining separates a declined request from a path with no route,
    // since Route gives null for both.
    seen.push_back("declines:" + request.query);
    return CefRefPtr<CefResourceHandler>();
  }));
  // The first registration of a path stays; an empty factory is no route.
  EXPECT_FALSE(table.Register("/api/a", [&](const ApiRequest&) {
    seen.push_back("second a");
    return MakeHandler();
  }));
  EXPECT_FALSE(table.Register("/api/empty", ApiHandlerFactory()));

  struct Case {
    const char* path;
    const char* query;
    bool handled;
  } cases[] = {
      {"/api/a", "method=x&y=%20", true},
      {"/api/a", "", true},
      {"/api/declines", "q", false},
      {"/api/A", "", false},
      {"/api/a/", "", false},
      {"/api/empty", "", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.handled, table.Route({c.path, c.query}) != nullptr);
  }
  // Seven requests leave three entries: paths that differ in case or by a trailing slash reach no
  // factory, and neither does the refused second one.
  EXPECT_EQ((std::vector<std::string>{"a:method=x&y=%20", "a:", "declines:q"}),
            seen);
  EXPECT_TRUE(table.HasRoute("/api/a"));
  EXPECT_FALSE(table.HasRoute("/api/empty"));
}

}  // namespace
}  // namespace tsq_shell
