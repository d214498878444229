// The developer-tools endpoint in front of a real Chromium: the shell's
// own user lists the targets and evaluates in the page through it, while a
// client of another user is closed before anything reaches the browser.

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/devtools/browser_process.h"
#include "platform/devtools/devtools_endpoint.h"
#include "platform/devtools/json_fields.h"
#include "platform/devtools/targets.h"
#include "platform/devtools/test/websocket_test_client.h"
#include "platform/devtools/websocket_frames.h"

namespace tsq_platform::devtools {
namespace {

class DevToolsEndpointBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LaunchOptions options;
    options.headed = false;
    std::string error;
    browser_ = BrowserProcess::Launch(options, &error);
    ASSERT_TRUE(browser_) << error;
    std::vector<TargetInfo> pages;
    ASSERT_TRUE(ListPageTargets(browser_->browser_session(), &pages, &error))
        << error;
    ASSERT_FALSE(pages.empty());
    page_ = pages.front().target_id;
    // The shell's own session on the page, as the engine has one.
    const std::string session =
        AttachToTarget(browser_->browser_session(), page_, &error);
    ASSERT_FALSE(session.empty()) << error;
    shell_page_ = DevToolsSession(browser_->client(), session);
    ASSERT_TRUE(shell_page_
                    .Call("Runtime.evaluate",
                          {{"expression", "document.title = 'shell page'"}})
                    .ok());
    endpoint_ = DevToolsEndpoint::Start(browser_->client(), {}, &error);
    ASSERT_TRUE(endpoint_) << error;
  }

  void TearDown() override {
    endpoint_.reset();
    if (browser_)
      browser_->Shutdown();
  }

  std::string Title() {
    const Reply reply = shell_page_.Call(
        "Runtime.evaluate",
        {{"expression", "document.title"}, {"returnByValue", true}});
    return reply.result["result"].value("value", "");
  }

  std::unique_ptr<BrowserProcess> browser_;
  std::string page_;
  DevToolsSession shell_page_;
  std::unique_ptr<DevToolsEndpoint> endpoint_;
};

TEST_F(DevToolsEndpointBrowserTest, TheOwnUserListsTargetsAndEvaluates) {
  const HttpAnswer list = HttpGet(endpoint_->port(), "/json/list");
  ASSERT_EQ(list.status, 200);
  const nlohmann::json targets = nlohmann::json::parse(list.body);
  std::string socket_url;
  for (const nlohmann::json& target : targets) {
    if (target.value("id", "") == page_) {
      EXPECT_EQ(target.value("title", ""), "shell page");
      socket_url = target.value("webSocketDebuggerUrl", "");
    }
  }
  ASSERT_FALSE(socket_url.empty()) << targets;
  EXPECT_EQ(HttpGet(endpoint_->port(), "/json/version").status, 200);

  WebSocketTestClient socket;
  ASSERT_EQ(socket.Open(endpoint_->port(),
                        socket_url.substr(socket_url.find("/devtools/"))),
            101);
  ASSERT_TRUE(socket.Send({{"id", 1},
                           {"method", "Runtime.evaluate"},
                           {"params",
                            {{"expression", "document.title + ' ' + (6 * 7)"},
                             {"returnByValue", true}}}}));
  const nlohmann::json reply = socket.ReadReply(1);
  EXPECT_EQ(reply["result"]["result"]["value"], "shell page 42") << reply;
  // The page's events reach the client of its own session.
  ASSERT_TRUE(socket.Send({{"id", 2}, {"method", "Runtime.enable"}}));
  bool saw_context = false;
  while (std::optional<std::string> text = socket.ReadText()) {
    const nlohmann::json message = nlohmann::json::parse(*text);
    if (message.value("method", "") == "Runtime.executionContextCreated")
      saw_context = true;
    if (message.value("id", 0) == 2)
      break;
  }
  EXPECT_TRUE(saw_context);
  // The shell's own session still drives the page.
  EXPECT_EQ(Title(), "shell page");
}

TEST_F(DevToolsEndpointBrowserTest,
       AnotherUsersClientIsClosedBeforeTheBrowser) {
  if (getuid() != 0)
    GTEST_SKIP() << "needs root to run a client as another user";
  const int port = endpoint_->port();
  // The handshake and a command in one write: nothing of it may reach the
  // page.
  std::string request = WebSocketHandshake(port, "/devtools/page/" + page_);
  const uint8_t mask[4] = {1, 2, 3, 4};
  request += EncodeWebSocketFrame(
      WebSocketOpcode::kText,
      nlohmann::json{{"id", 1},
                     {"method", "Runtime.evaluate"},
                     {"params", {{"expression", "document.title = 'taken'"}}}}
          .dump(),
      mask);
  EXPECT_EQ(OtherUserRequest(port, request), 0);
  EXPECT_EQ(endpoint_->refused_count(), 1u);
  EXPECT_EQ(Title(), "shell page");
}

}  // namespace
}  // namespace tsq_platform::devtools
