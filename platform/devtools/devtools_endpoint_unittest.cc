#include "platform/devtools/devtools_endpoint.h"

#include <unistd.h>

#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/devtools/test/fake_devtools_peer.h"
#include "platform/devtools/test/websocket_test_client.h"
#include "testing/wait_until.h"

namespace tsq_platform::devtools {
namespace {

using ::testing::HasSubstr;

// An endpoint in front of a fake browser with one page, "PAGE1".
class DevToolsEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_.SetAutoReply(
        [](const nlohmann::json& command) -> std::optional<nlohmann::json> {
          const std::string method = command.value("method", "");
          if (method == "Browser.getVersion") {
            return nlohmann::json{{"product", "Chrome/1.2"},
                                  {"protocolVersion", "1.3"},
                                  {"userAgent", "UA"},
                                  {"jsVersion", "9.9"},
                                  {"revision", "@abc"}};
          }
          if (method == "Target.getTargets") {
            return nlohmann::json{
                {"targetInfos",
                 {{{"targetId", "PAGE1"},
                   {"type", "page"},
                   {"title", "The <app>"},
                   {"url", "https://app.example/"}},
                  {{"targetId", "UI"}, {"type", "browser_ui"}}}}};
          }
          if (method == "Target.attachToTarget" ||
              method == "Target.attachToBrowserTarget") {
            return nlohmann::json{{"sessionId", "RELAYED"}};
          }
          return std::nullopt;
        });
    client_ = peer_.MakeClient();
    std::string error;
    endpoint_ = DevToolsEndpoint::Start(client_.get(), {}, &error);
    ASSERT_TRUE(endpoint_) << error;
  }

  // The next command of the fake browser that is not one of the discovery
  // look-ups.
  std::optional<nlohmann::json> NextRelayedCommand() {
    while (std::optional<nlohmann::json> command = peer_.NextCommand()) {
      const std::string method = command->value("method", "");
      if (method != "Target.getTargets" && method != "Browser.getVersion")
        return command;
    }
    return std::nullopt;
  }

  FakeDevToolsPeer peer_;
  std::unique_ptr<DevToolsClient> client_;
  std::unique_ptr<DevToolsEndpoint> endpoint_;
};

TEST_F(DevToolsEndpointTest, DiscoveryNamesTheEndpointsOwnSockets) {
  const int port = endpoint_->port();
  const std::string host = "localhost:" + std::to_string(port);
  const HttpAnswer version =
      HttpGet(port, "/json/version/", "Host: " + host + "\r\n");
  ASSERT_EQ(version.status, 200) << version.body;
  const nlohmann::json v = nlohmann::json::parse(version.body);
  EXPECT_EQ(v["Browser"], "Chrome/1.2");
  EXPECT_EQ(v["Protocol-Version"], "1.3");
  EXPECT_THAT(v["webSocketDebuggerUrl"].get<std::string>(),
              ::testing::StartsWith("ws://" + host + "/devtools/browser/"));

  // "localhost" may name either loopback address: both are the endpoint's
  // where the machine has IPv6.
  if (endpoint_->listens_on_ipv6()) {
    EXPECT_EQ(HttpGet(port, "/json/list", "Host: " + host + "\r\n",
                      /*ipv6=*/true)
                  .status,
              200);
  }
  for (const char* path : {"/json", "/json/list", "/json/list/"}) {
    SCOPED_TRACE(path);
    const HttpAnswer list = HttpGet(port, path);
    ASSERT_EQ(list.status, 200);
    const nlohmann::json targets = nlohmann::json::parse(list.body);
    ASSERT_EQ(targets.size(), 1u) << targets;
    EXPECT_EQ(targets[0]["id"], "PAGE1");
    EXPECT_EQ(targets[0]["title"], "The <app>");
    EXPECT_EQ(
        targets[0]["webSocketDebuggerUrl"],
        "ws://127.0.0.1:" + std::to_string(port) + "/devtools/page/PAGE1");
    EXPECT_EQ(targets[0]["devtoolsFrontendUrl"],
              endpoint_->FrontendUrl("PAGE1"));
  }
  // The page a developer opens lists the same, its texts escaped.
  const HttpAnswer page = HttpGet(port, "/");
  ASSERT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr("<b>The &lt;app&gt;</b>"));
  EXPECT_THAT(page.body, HasSubstr(endpoint_->FrontendUrl("PAGE1")));
  EXPECT_THAT(endpoint_->FrontendUrl("PAGE1"),
              HasSubstr("?ws=127.0.0.1:" + std::to_string(port) +
                        "/devtools/page/PAGE1"));
}

TEST_F(DevToolsEndpointTest, RequestsAWebPageCouldMakeAreRefused) {
  const int port = endpoint_->port();
  struct Case {
    const char* what;
    std::string path;
    std::string headers;
    int status;
  };
  const Case kCases[] = {
      {"a rebound host name", "/json/list", "Host: evil.example:80\r\n", 403},
      {"a name ending in a loopback address", "/json/list",
       "Host: 127.0.0.1.evil.example\r\n", 403},
      {"the IPv6 loopback", "/json/list", "Host: [::1]:9\r\n", 200},
      {"localhost", "/json/list", "Host: LocalHost\r\n", 200},
      {"a port that is not a number", "/json/list", "Host: localhost:9x\r\n",
       403},
      {"unknown path", "/other", "", 404},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << kCases[i].what);
    EXPECT_EQ(HttpGet(port, kCases[i].path, kCases[i].headers).status,
              kCases[i].status);
  }
  WebSocketTestClient socket;
  EXPECT_EQ(socket.Open(port, "/devtools/page/PAGE1",
                        "Origin: https://evil.example\r\n"),
            403);
  EXPECT_EQ(socket.Open(port, "/devtools/page/NOPE"), 404);
  EXPECT_EQ(socket.Open(port, "/devtools/browser/not-the-id"), 404);
  // None of them attached to anything.
  WebSocketTestClient tools;
  ASSERT_EQ(tools.Open(port, "/devtools/page/PAGE1",
                       "Origin: devtools://devtools\r\n"),
            101);
  std::optional<nlohmann::json> attach = NextRelayedCommand();
  ASSERT_TRUE(attach);
  EXPECT_EQ((*attach)["method"], "Target.attachToTarget");
}

TEST_F(DevToolsEndpointTest, RelaysASessionWithItsIdAddedAndRemoved) {
  WebSocketTestClient socket;
  ASSERT_EQ(socket.Open(endpoint_->port(), "/devtools/page/PAGE1"), 101);
  std::optional<nlohmann::json> attach = NextRelayedCommand();
  ASSERT_TRUE(attach);
  EXPECT_EQ((*attach)["method"], "Target.attachToTarget");
  EXPECT_EQ((*attach)["params"],
            (nlohmann::json{{"targetId", "PAGE1"}, {"flatten", true}}));

  ASSERT_TRUE(socket.Send({{"id", 7},
                           {"method", "Runtime.evaluate"},
                           {"params", {{"expression", "1+1"}}}}));
  std::optional<nlohmann::json> evaluate = NextRelayedCommand();
  ASSERT_TRUE(evaluate);
  EXPECT_EQ((*evaluate)["sessionId"], "RELAYED");
  EXPECT_EQ((*evaluate)["params"]["expression"], "1+1");
  peer_.Reply((*evaluate)["id"], {{"result", {{"value", 2}}}});
  const nlohmann::json reply = socket.ReadReply(7);
  EXPECT_EQ(reply, (nlohmann::json{{"id", 7},
                                   {"result", {{"result", {{"value", 2}}}}}}));

  // Events lose the session's id; a child session the client attached to
  // keeps its own both ways.
  peer_.Event("RELAYED", "Target.attachedToTarget",
              {{"sessionId", "CHILD"}, {"targetInfo", {{"type", "iframe"}}}});
  peer_.Event("OTHER", "Page.loadEventFired", nlohmann::json::object());
  peer_.Event("CHILD", "Page.loadEventFired", {{"timestamp", 1}});
  const nlohmann::json attached =
      nlohmann::json::parse(socket.ReadText().value_or("null"));
  EXPECT_EQ(attached["method"], "Target.attachedToTarget");
  EXPECT_FALSE(attached.contains("sessionId"));
  const nlohmann::json child_event =
      nlohmann::json::parse(socket.ReadText().value_or("null"));
  EXPECT_EQ(child_event["sessionId"], "CHILD");
  EXPECT_EQ(child_event["params"]["timestamp"], 1);

  ASSERT_TRUE(socket.Send(
      {{"id", 8}, {"method", "Runtime.enable"}, {"sessionId", "CHILD"}}));
  std::optional<nlohmann::json> in_child = NextRelayedCommand();
  ASSERT_TRUE(in_child);
  EXPECT_EQ((*in_child)["sessionId"], "CHILD");
  peer_.ReplyError((*in_child)["id"], -32000, "no");
  const nlohmann::json child_reply = socket.ReadReply(8);
  EXPECT_EQ(child_reply["sessionId"], "CHILD");
  EXPECT_EQ(child_reply["error"]["code"], -32000);

  // The shell's own sessions stay out of reach, and bad messages get the
  // protocol's errors without reaching the browser.
  ASSERT_TRUE(socket.Send({{"id", 9},
                           {"method", "Runtime.evaluate"},
                           {"sessionId", "SHELLS-OWN"}}));
  EXPECT_EQ(socket.ReadReply(9)["error"]["code"], -32001);
  ASSERT_TRUE(socket.SendText("{not json"));
  EXPECT_THAT(socket.ReadText().value_or(""), HasSubstr("-32700"));
  ASSERT_TRUE(socket.Send({{"id", 10}}));
  EXPECT_EQ(socket.ReadReply(10)["error"]["code"], -32600);

  EXPECT_EQ(endpoint_->open_sessions(), 1);
  // Leaving detaches the session.
  socket.Close();
  std::optional<nlohmann::json> detach = NextRelayedCommand();
  ASSERT_TRUE(detach);
  EXPECT_EQ((*detach)["method"], "Target.detachFromTarget");
  EXPECT_EQ((*detach)["params"]["sessionId"], "RELAYED");
  EXPECT_TRUE(
      tsq_testing::WaitUntil([&] { return endpoint_->open_sessions() == 0; }));
}

TEST_F(DevToolsEndpointTest, TheBrowsersOwnSocketIsABrowserSession) {
  const HttpAnswer version = HttpGet(endpoint_->port(), "/json/version");
  const std::string url =
      nlohmann::json::parse(version.body).value("webSocketDebuggerUrl", "");
  const std::string path = url.substr(url.find("/devtools/"));
  WebSocketTestClient socket;
  ASSERT_EQ(socket.Open(endpoint_->port(), path), 101);
  std::optional<nlohmann::json> attach = NextRelayedCommand();
  ASSERT_TRUE(attach);
  EXPECT_EQ((*attach)["method"], "Target.attachToBrowserTarget");
}

TEST_F(DevToolsEndpointTest, ClientsOfAnotherUserAreClosedUnread) {
  if (getuid() != 0)
    GTEST_SKIP() << "needs root to run a client as another user";
  const int port = endpoint_->port();
  EXPECT_EQ(OtherUserRequest(port,
                             "GET /json/version HTTP/1.1\r\n"
                             "Host: 127.0.0.1\r\n\r\n"),
            0);
  EXPECT_EQ(
      OtherUserRequest(port, WebSocketHandshake(port, "/devtools/page/PAGE1")),
      0);
  EXPECT_EQ(endpoint_->refused_count(), 2u);
  // Nothing of theirs reached the browser: the first command it sees is the
  // own user's.
  ASSERT_EQ(HttpGet(port, "/json/list").status, 200);
  std::optional<nlohmann::json> first = peer_.NextCommand();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["method"], "Target.getTargets");
}

// Another user is refused by the same rule: the endpoint asked to admit a
// different uid refuses this process.
TEST(DevToolsEndpointOwnerTest, OnlyTheAllowedUserIsAdmitted) {
  FakeDevToolsPeer peer;
  std::unique_ptr<DevToolsClient> client = peer.MakeClient();
  std::string error;
  DevToolsEndpoint::Options options;
  options.allowed_uid = getuid() + 1;
  std::unique_ptr<DevToolsEndpoint> endpoint =
      DevToolsEndpoint::Start(client.get(), options, &error);
  ASSERT_TRUE(endpoint) << error;
  EXPECT_EQ(HttpGet(endpoint->port(), "/json/version").status, 0);
  EXPECT_EQ(endpoint->refused_count(), 1u);
  if (endpoint->listens_on_ipv6()) {
    EXPECT_EQ(
        HttpGet(endpoint->port(), "/json/version", "", /*ipv6=*/true).status,
        0);
    EXPECT_EQ(endpoint->refused_count(), 2u);
  }
}

}  // namespace
}  // namespace tsq_platform::devtools
