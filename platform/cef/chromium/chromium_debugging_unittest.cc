/*
 * Runs both functions over one table of settings, so each row states the switches and the endpoint
 * port together and shows that at most one of them is set.
 */
#include "platform/cef/chromium/chromium_debugging.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tsq_platform::cef_engine {
namespace {

TEST(ChromiumDebuggingTest, TheBrowsersOwnPortOnlyWhenOpenToAllUsers) {
  struct Case {
    const char* what;
    int port;
    int open_to_all_users;
    std::vector<std::string> switches;
    int endpoint_port;
  };
  // With port 9222, setting the flag to 1 moves the port from the endpoint to the switch; without
  // a positive port the flag changes nothing.
  const Case kCases[] = {
      {"no port", 0, 0, {}, 0},
      {"no port, open", 0, 1, {}, 0},
      {"negative port", -1, 1, {}, 0},
      {"the shell's user alone", 9222, 0, {}, 9222},
      {"open to all users", 9222, 1, {"--remote-debugging-port=9222"}, 0},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.what);
    CefSettings settings;
    settings.remote_debugging_port = c.port;
    settings.remote_debugging_open_to_all_users = c.open_to_all_users;
    EXPECT_EQ(ChromiumDebuggingSwitches(settings), c.switches);
    EXPECT_EQ(ChromiumDebuggingEndpointPort(settings), c.endpoint_port);
  }
}

}  // namespace
}  // namespace tsq_platform::cef_engine
