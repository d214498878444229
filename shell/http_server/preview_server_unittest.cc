/*
 * Tests the preview server from outside, with real HTTP requests to a server started on a
 * temporary folder. The fixture lays out a served folder "doc" with a secret file next to it, so
 * that a request that climbs out of the folder would show the secret's text. The page's content is
 * unique to the test and serves as proof of which server answered. Start failures are tested
 * without the fixture, since they need no files.
 */
#include "shell/http_server/preview_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/mongoose/test/http_test_client.h"
#include "platform/mongoose/test/taken_port.h"
#include "shell/core/test/log_capture.h"
#include "shell/http_server/mongoose_wrapper.h"
#include "testing/temporary_folder.h"

namespace tsq_shell::http_server {
namespace {

using tsq_mongoose::test::Fetch;
using tsq_mongoose::test::HttpRequest;
using tsq_mongoose::test::HttpResult;

constexpr char kRefusal[] = "ERROR: 404 NOT_FOUND";
constexpr char kSecret[] = "outside the served folder";

// A server whose port is chosen by the test.
class PortPickingServer : public PreviewServer {
 public:
  explicit PortPickingServer(int port)
      : PreviewServer(std::make_unique<MongooseWrapper>()), port_(port) {}
  int GetAvailablePort() override { return port_; }

 private:
  int port_;
};

int PortOf(const std::string& base_url) {
  size_t colon = base_url.rfind(':');
  return std::stoi(base_url.substr(colon + 1));
}

class PreviewServerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tree_.path().empty());
    root_ = tree_.Path("doc");
    tree_.Write("secret.txt", kSecret);
    tree_.Write("doc/index.html", "<p>doc</p>");
    // The folder's name makes the page unique to this test, so that a
    // server of a test running beside this one cannot pass for this one.
    page_ = "<p>page " + tree_.path() + "</p>";
    tree_.Write("doc/page.html", page_);
  }

  void StartServer() {
    server_ =
        std::make_unique<PreviewServer>(std::make_unique<MongooseWrapper>());
    ASSERT_TRUE(server_->StartServer(root_.c_str()));
    port_ = PortOf(server_->base_url());
  }

  std::string Origin(const char* host = "127.0.0.1") const {
    return std::string("http://") + host + ":" + std::to_string(port_);
  }

  // Declared before server_ and so destroyed after it: the server's thread has ended by the time
  // the folder object goes.
  tsq_testing::TemporaryFolder tree_;
  std::string root_;
  std::string page_;
  std::unique_ptr<PreviewServer> server_;
  int port_ = 0;
};

TEST_F(PreviewServerTest, StartsOnAFreePortAndServesTheFolder) {
  core::test::LogCapture log;
  StartServer();
  EXPECT_EQ("http://localhost:" + std::to_string(port_) + "/",
            server_->base_url());
  EXPECT_NE(std::string::npos,
            log.Text().find("Started preview server on port " +
                            std::to_string(port_) + " with url " +
                            server_->base_url()));
  for (const char* host : {"127.0.0.1", "localhost"}) {
    HttpResult result = Fetch({.url = Origin(host) + "/page.html"});
    ASSERT_TRUE(result.answered) << host;
    EXPECT_EQ(200, result.status) << host;
    EXPECT_EQ(page_, result.body) << host;
    EXPECT_EQ("text/html; charset=utf-8", result.Header("Content-Type"));
    EXPECT_EQ("no-cache, no-store, must-revalidate",
              result.Header("Cache-Control"))
        << host;
  }
  // A request for the folder itself is answered with its index.html.
  EXPECT_EQ("<p>doc</p>", Fetch({.url = Origin() + "/"}).body);
}

TEST_F(PreviewServerTest, CrossSiteRequestsGetTheRefusal) {
  StartServer();
  // Just the whole value "cross-site", in whatever letter case, is refused. "cross-site-x" shows
  // that a matching beginning is not enough, and the null entry that a request without the header
  // is served.
  struct {
    const char* fetch_site;  // Null: no header.
    bool refused;
  } cases[] = {
      {"cross-site", true},    {"CROSS-SITE", true}, {"Cross-Site", true},
      {"same-origin", false},  {"same-site", false}, {"none", false},
      {"cross-site-x", false}, {nullptr, false},
  };
  for (const auto& c : cases) {
    HttpRequest request{.url = Origin("localhost") + "/page.html"};
    if (c.fetch_site)
      request.headers.push_back(std::string("Sec-Fetch-Site: ") + c.fetch_site);
    HttpResult result = Fetch(request);
    const char* label = c.fetch_site ? c.fetch_site : "(none)";
    ASSERT_TRUE(result.answered) << label;
    if (c.refused) {
      EXPECT_EQ(404, result.status) << label;
      EXPECT_EQ(kRefusal, result.body) << label;
      EXPECT_EQ("text/plain", result.Header("Content-Type")) << label;
    } else {
      EXPECT_EQ(200, result.status) << label;
      EXPECT_EQ(page_, result.body) << label;
    }
  }
}

TEST_F(PreviewServerTest, RequestsForOtherHostNamesGetTheRefusal) {
  StartServer();
  std::string port = std::to_string(port_);
  // The port next to the real one, or 1 when the real one is 65535, as no higher port exists.
  std::string other_port = std::to_string(port_ == 65535 ? 1 : port_ + 1);
  // These cover foreign names, one of them beginning with "localhost", good names with no port or
  // a wrong one, and the IPv6 loopback address, which is not among the accepted names. The port
  // with a "0" added would pass if just the beginning were compared.
  const std::string kHosts[] = {
      "Host: evil.test:" + port,
      "Host: localhost.evil.test:" + port,
      "Host: localhost",
      "Host: 127.0.0.1",
      "Host: localhost:" + other_port,
      "Host: 127.0.0.1:" + port + "0",
      "Host: [::1]:" + port,
      "Host;",
  };
  for (const std::string& host : kHosts) {
    HttpResult result =
        Fetch({.url = Origin() + "/page.html", .headers = {host}});
    ASSERT_TRUE(result.answered) << host;
    EXPECT_EQ(404, result.status) << host;
    EXPECT_EQ(std::string::npos, result.body.find(page_)) << host;
  }
  // The counterpart to the refusals: a replaced Host header is served when it names this server,
  // and letter case doesn't matter.
  HttpResult shouting = Fetch(
      {.url = Origin() + "/page.html", .headers = {"Host: LOCALHOST:" + port}});
  EXPECT_EQ(200, shouting.status);
}

TEST_F(PreviewServerTest, TraversalAttemptsStayInTheFolder) {
  StartServer();
  // The targets try to reach the secret with plain dots, with dots and slashes escaped as %2e and
  // %2f, with a double escape (%252e decodes once to %2e), with backslashes (%5c) and with a null
  // byte (%00) after a valid name.
  const char* kTargets[] = {
      "/../secret.txt",
      "/%2e%2e/secret.txt",
      "/%2E%2E%2Fsecret.txt",
      "/%252e%252e/secret.txt",
      "/..\\secret.txt",
      "/..%5csecret.txt",
      "/doc/../../secret.txt",
      "/.%2e/.%2e/secret.txt",
      "/page.html%00../../secret.txt",
  };
  for (const char* target : kTargets) {
    HttpResult result = Fetch({.url = Origin() + "/", .target = target});
    ASSERT_TRUE(result.answered) << target;
    // The exact error may differ between targets, so the test asks for some error status and,
    // below, for the absence of the secret.
    EXPECT_GE(result.status, 400) << target;
    EXPECT_EQ(std::string::npos, result.body.find(kSecret)) << target;
  }
}

TEST_F(PreviewServerTest, StopClosesThePortAndAFreshServerTakesOver) {
  StartServer();
  ASSERT_EQ(200, Fetch({.url = Origin() + "/page.html"}).status);
  server_->Stop();
  // Compares the page instead of expecting no answer, because another process may have taken the
  // freed port by now. Its answer would not contain this test's page.
  EXPECT_NE(page_, Fetch({.url = Origin() + "/page.html"}).body);
  server_.reset();

  StartServer();
  EXPECT_EQ(page_, Fetch({.url = Origin() + "/page.html"}).body);
}

TEST_F(PreviewServerTest, DeletingARunningServerStopsIt) {
  StartServer();
  server_.reset();
  EXPECT_NE(page_, Fetch({.url = Origin() + "/page.html"}).body);
}

TEST(PreviewServerStartTest, FailuresAreLoggedAndLeaveNoServer) {
  core::test::LogCapture log;
  PreviewServer no_wrapper(nullptr);
  // The folder is a usable one, so the missing wrapper is what makes the start fail.
  EXPECT_FALSE(no_wrapper.StartServer("/tmp"));
  EXPECT_EQ("", no_wrapper.base_url());

  PreviewServer no_folder(std::make_unique<MongooseWrapper>());
  EXPECT_FALSE(no_folder.StartServer(""));
  EXPECT_FALSE(no_folder.StartServer(nullptr));
  EXPECT_NE(std::string::npos,
            log.Text().find("Invalid document root passed to StartServer()"));

  PortPickingServer no_port(-1);
  EXPECT_FALSE(no_port.StartServer("/tmp"));
  EXPECT_NE(std::string::npos,
            log.Text().find("Preview server failed to find available port"));

  // A port taken between finding it and binding it.
  tsq_mongoose::test::TakenPort blocker;
  ASSERT_NE(0, blocker.port());
  PortPickingServer taken(blocker.port());
  EXPECT_FALSE(taken.StartServer("/tmp"));
  // The address is recorded after the listener has opened, so a failed bind leaves it empty.
  EXPECT_EQ("", taken.base_url());
  EXPECT_NE(std::string::npos,
            log.Text().find("Failed to start preview server"));
}

}  // namespace
}  // namespace tsq_shell::http_server
