#include "shell/http_server/oauth_manager.h"

#include <gtest/gtest.h>

#include <string>

#include "build_settings.h"
#include "platform/cef/engine/test/fake_browser.h"
#include "platform/mongoose/test/http_test_client.h"
#include "platform/mongoose/test/taken_port.h"
#include "shell/core/test/log_capture.h"
#include "shell/http_server/mongoose_wrapper.h"
#include "shell/http_server/oauth_server.h"

namespace tsq_shell {
namespace {

using tsq_mongoose::test::Fetch;
using tsq_mongoose::test::HttpResult;
using tsq_platform::cef_engine::FakeBrowser;
using tsq_platform::cef_engine::SentMessage;

std::string Url(int port, const std::string& target) {
  return "http://127.0.0.1:" + std::to_string(port) + target;
}

std::string SuccessPage() {
  return std::string("https://") + build_settings::kSignInHost +
         "/oauth/success.html";
}

class OAuthTest : public testing::Test {
 protected:
  void SetUp() override {
    browser_ = new FakeBrowser();
    manager_ = OAuthManager::Create(browser_, "/var/log/unused");
  }
  // Dropping this reference also stops a server that the test left running, provided the test kept
  // no other reference.
  void TearDown() override { manager_ = nullptr; }

  // Uses EXPECT, since ASSERT cannot return from a function that has a result. After a failed
  // start the test goes on, with -1 unless StartServer() wrote something else to the port.
  int StartOrFail() {
    int port = -1;
    EXPECT_EQ(OAuthManager::kStarted, manager_->StartServer(&port));
    return port;
  }

  // Sends a sign-in redirect to |port| and tells whether it reached this
  // test's browser. A server of a test running beside this one that got a
  // freed port may answer, but cannot reach this browser.
  bool RedirectReachesTheWebApp(int port) {
    size_t before = browser_->frame()->sent().size();
    Fetch({.url = Url(port, std::string(kOAuthRedirectPath) + "?code=1")});
    // A running server sends the message before it answers.
    return browser_->frame()->sent().size() > before;
  }

  CefRefPtr<FakeBrowser> browser_;
  scoped_refptr<OAuthManager> manager_;
};

TEST_F(OAuthTest, RedirectWithQueryReachesTheWebAppAndTheSuccessPage) {
  core::test::LogCapture log;
  int port = StartOrFail();
  // The escapes %2F, %20 and %3D and the plus sign must arrive as they were sent; a decoding step
  // anywhere on the way would break the comparison with kQuery below.
  const std::string kQuery = "code=4%2F0Ad-x%20y&state=s%3D1&scope=a+b";
  HttpResult result =
      Fetch({.url = Url(port, "/"),
             .target = std::string(kOAuthRedirectPath) + "?" + kQuery});
  ASSERT_TRUE(result.answered);
  EXPECT_EQ(302, result.status);
  // An exact match: the hosted page's address carries no query and so no authorisation code.
  EXPECT_EQ(SuccessPage(), result.Header("Location"));
  EXPECT_EQ("no-cache", result.Header("Cache-Control"));
  // The message goes out before the answer does.
  EXPECT_TRUE(manager_->StopServer());
  std::vector<SentMessage> sent = browser_->frame()->sent();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ("oauthResponse", sent[0].name);
  EXPECT_EQ(PID_RENDERER, sent[0].target);
  EXPECT_EQ(kQuery, sent[0].first_string);
  // The authorisation code never reaches the log.
  std::string text = log.Text();
  EXPECT_NE(std::string::npos,
            text.find("Started OAuth server on port " + std::to_string(port) +
                      " with url http://127.0.0.1:" + std::to_string(port)));
  // This piece of the code has no escapes in it, so the search would find it in a raw query as
  // well as in a decoded one.
  EXPECT_EQ(std::string::npos, text.find("0Ad-x")) << text;
}

TEST_F(OAuthTest, OnlyTheRedirectPathWithAQueryIsActedOn) {
  core::test::LogCapture log;
  int port = StartOrFail();
  // The first two targets differ from kOAuthRedirectPath just in letter case and must match, while
  // a trailing slash or an extra letter must not. A bare "?" counts as no query. Two of the eight
  // requests are passed on, so expected_messages ends at 2.
  struct {
    std::string target;
    long status;
    bool notifies;
  } cases[] = {
      {"/tmggyxhgoguex_7446406?code=1", 302, true},
      {"/TMGGYXHGOGUEX_7446406?code=2", 302, true},
      {"/tmggyXhgoguex_7446406/?code=3", 404, false},
      {"/tmggyXhgoguex_7446406x?code=4", 404, false},
      {"/other?code=5", 404, false},
      {"/", 404, false},
      // Without a query the redirect path is refused, not left hanging.
      {"/tmggyXhgoguex_7446406", 404, false},
      {"/tmggyXhgoguex_7446406?", 404, false},
  };
  size_t expected_messages = 0;
  for (const auto& c : cases) {
    HttpResult result = Fetch({.url = Url(port, "/"), .target = c.target});
    ASSERT_TRUE(result.answered) << c.target;
    EXPECT_EQ(c.status, result.status) << c.target;
    if (c.status == 404) {
      EXPECT_EQ("ERROR: 404 NOT_FOUND", result.body) << c.target;
    }
    if (c.notifies)
      ++expected_messages;
  }
  manager_->StopServer();
  EXPECT_EQ(expected_messages, browser_->frame()->sent().size());
  // Written for a path that doesn't match, such as /other; the redirect path without a query gets
  // its 404 without this line.
  EXPECT_NE(std::string::npos,
            log.Text().find("OAuthServer EventHandler: the request didn't "
                            "match the required uri path. Send a 404 "
                            "response back."));
}

TEST_F(OAuthTest, StartTwiceStopTwiceAndRestartOnANewPort) {
  int port = StartOrFail();
  // -7 is neither a port nor the -1 of a failed search, so finding it unchanged shows that a
  // refused start leaves the caller's variable alone.
  int again = -7;
  EXPECT_EQ(OAuthManager::kAlreadyRunning, manager_->StartServer(&again));
  EXPECT_EQ(-7, again);
  EXPECT_TRUE(RedirectReachesTheWebApp(port));

  EXPECT_TRUE(manager_->StopServer());
  EXPECT_FALSE(manager_->StopServer());
  EXPECT_FALSE(RedirectReachesTheWebApp(port));

  int restarted = StartOrFail();
  EXPECT_GT(restarted, 0);
  EXPECT_EQ(404, Fetch({.url = Url(restarted, "/x")}).status);
}

TEST_F(OAuthTest, ReleasingTheLastReferenceStopsTheServer) {
  int port = StartOrFail();
  // There is no StopServer() call here: destroying the manager has to end the server before this
  // assignment returns, or the next request might still get through.
  manager_ = nullptr;
  EXPECT_FALSE(RedirectReachesTheWebApp(port));
}

// A manager whose collaborators the test chooses.
class ScriptedManager : public OAuthManager {
 public:
  static scoped_refptr<ScriptedManager> Create(CefRefPtr<CefBrowser> browser,
                                               std::string root) {
    return scoped_refptr<ScriptedManager>(
        new ScriptedManager(std::move(browser), std::move(root)));
  }

  int GetAvailablePort() override {
    // From -1 up the value is returned as it is, with -1 playing a failed search; anything lower,
    // such as the default -2, goes to the real search.
    return port >= -1 ? port : OAuthManager::GetAvailablePort();
  }
  std::unique_ptr<OAuthServer> CreateOAuthServer() override {
    ++servers_made;
    return make_server ? OAuthManager::CreateOAuthServer() : nullptr;
  }

  int port = -2;  // -2: a real free port.
  bool make_server = true;
  int servers_made = 0;

 private:
  ScriptedManager(CefRefPtr<CefBrowser> browser, std::string root)
      : OAuthManager(std::move(browser), std::move(root)) {}
  ~ScriptedManager() override = default;
  friend class base::RefCountedThreadSafe<OAuthManager>;
};

TEST(OAuthManagerStartTest, FailuresAreLoggedAndForgotten) {
  core::test::LogCapture log;
  CefRefPtr<FakeBrowser> browser = new FakeBrowser();

  scoped_refptr<ScriptedManager> manager =
      ScriptedManager::Create(browser, "/logs");
  EXPECT_EQ(OAuthManager::kStartFailed, manager->StartServer(nullptr));
  EXPECT_NE(std::string::npos,
            log.Text().find("Invalid parameters in StartServer()"));

  int port = 0;
  // Each pass spoils one input: first an empty root with a good browser, then a null browser with
  // a good root.
  for (auto [who, root] :
       {std::pair<CefRefPtr<CefBrowser>, std::string>{browser, ""},
        {nullptr, "/logs"}}) {
    scoped_refptr<ScriptedManager> incomplete =
        ScriptedManager::Create(who, root);
    EXPECT_EQ(OAuthManager::kStartFailed, incomplete->StartServer(&port));
  }
  EXPECT_NE(std::string::npos,
            log.Text().find("Root directory is empty or browser to notify is "
                            "null in StartServer()."));

  manager->port = -1;
  EXPECT_EQ(OAuthManager::kStartFailed, manager->StartServer(&port));
  // port began at 0, so the -1 was written by StartServer(): the caller sees the result of the
  // failed search too.
  EXPECT_EQ(-1, port);
  EXPECT_NE(std::string::npos,
            log.Text().find("OAuth server failed to find an available port"));

  manager->port = -2;
  manager->make_server = false;
  EXPECT_EQ(OAuthManager::kStartFailed, manager->StartServer(&port));
  EXPECT_NE(std::string::npos,
            log.Text().find("An OAuth server could not be created."));

  // A port taken between finding it and binding it.
  tsq_mongoose::test::TakenPort blocker;
  ASSERT_NE(0, blocker.port());
  manager->make_server = true;
  manager->port = blocker.port();
  EXPECT_EQ(OAuthManager::kStartFailed, manager->StartServer(&port));

  // None of the failures is remembered: the next start works.
  manager->port = -2;
  // kAlreadyRunning here would mean that a failed attempt had left its server behind in the
  // manager.
  EXPECT_EQ(OAuthManager::kStarted, manager->StartServer(&port));
  EXPECT_TRUE(manager->StopServer());
}

TEST(OAuthServerTest, StartsOnceAndDropsAnswersWithoutBrowser) {
  core::test::LogCapture log;
  OAuthServer server(nullptr);
  ASSERT_TRUE(server.StartServer(0, "/logs"));
  EXPECT_EQ(OAuthServer::kRunning, server.run_state());
  EXPECT_FALSE(server.StartServer(0, "/logs"));
  EXPECT_NE(std::string::npos,
            log.Text().find("StartServer(): the oauth server is already "
                            "running."));
  server.NotifyBrowser("code=1");
  server.Stop();
  // Holds because Stop() waits for the thread, and Run() stores kStopped before it ends.
  EXPECT_EQ(OAuthServer::kStopped, server.run_state());
}

class NoWrapperServer : public OAuthServer {
 public:
  NoWrapperServer() : OAuthServer(nullptr) {}
  std::unique_ptr<http_server::MongooseWrapper> CreateServer() override {
    return nullptr;
  }
};

TEST(OAuthServerTest, MissingWrapperIsLogged) {
  core::test::LogCapture log;
  NoWrapperServer server;
  EXPECT_FALSE(server.StartServer(0, "/logs"));
  // The missing wrapper is noticed before run_state_ changes, so the state stays as it was.
  EXPECT_EQ(OAuthServer::kNotStarted, server.run_state());
  EXPECT_NE(std::string::npos,
            log.Text().find(
                "mongoose_wrapper_ failed to instantiate in StartServer()"));
}

}  // namespace
}  // namespace tsq_shell
