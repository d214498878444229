#include <gtest/gtest.h>

#include "platform/devtools/browser_process.h"
#include "platform/devtools/json_fields.h"

namespace tsq_platform::devtools {
namespace {

TEST(BrowserProcessTest, LaunchesAndShutsDown) {
  LaunchOptions options;
  options.headed = false;
  std::string error;
  auto browser = BrowserProcess::Launch(options, &error);
  ASSERT_TRUE(browser) << error;
  EXPECT_NE(browser->product().find("Chrome/"), std::string::npos)
      << browser->product();
  int status = browser->Shutdown();
  EXPECT_TRUE(WIFEXITED(status)) << status;
}

}  // namespace
}  // namespace tsq_platform::devtools
