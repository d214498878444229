/*
 * Drives single requests through OAuthResourceHandler and checks the status, body and headers that
 * come back. Call makes a fresh handler each time, so a running server is remembered only in the
 * manager, and a test of a sequence passes the same manager to several calls. That manager is a
 * counting subclass that forwards to OAuthManager, which lets a test tell a request the handler
 * refused from one that reached the manager.
 */
#include "shell/cef_objects/oauth_resource_handler.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/cef/engine/test/fake_browser.h"
#include "shell/core/test/log_capture.h"
#include "shell/http_server/oauth_manager.h"
#include "shell/http_server/oauth_server.h"
#include "shell/resource_handler/test/resource_handler_driver.h"

namespace tsq_shell {
namespace {

using test::DriveRequest;
using test::HandlerAnswer;
using test::MakeRequest;
using tsq_platform::cef_engine::FakeBrowser;

constexpr char kApi[] = "https://velkor-shell/api/oauth";

HandlerAnswer Call(scoped_refptr<OAuthManager> manager,
                   const std::string& query,
                   const char* method = "GET") {
  CefRefPtr<OAuthResourceHandler> handler =
      new OAuthResourceHandler(std::move(manager));
  return DriveRequest(handler, MakeRequest(kApi + query, method));
}

// Counts the requests the manager sees and can be told to fail starts.
class CountingManager : public OAuthManager {
 public:
  // The constructor and destructor are private, so outside code can make a manager only here, on
  // the heap, and leaves its deletion to the reference count.
  static scoped_refptr<CountingManager> Create() {
    return scoped_refptr<CountingManager>(new CountingManager());
  }
  int StartServer(int* port) override {
    // Counted before the outcome is known, so failed starts count too. With |fail| set, the base
    // class is not called and |*port| is left alone.
    ++starts;
    return fail ? kStartFailed : OAuthManager::StartServer(port);
  }
  bool StopServer() override {
    ++stops;
    return OAuthManager::StopServer();
  }

  bool fail = false;
  // Raised by the handler's worker; the tests read the counts only after DriveRequest has returned
  // the answer.
  int starts = 0;
  int stops = 0;

 private:
  CountingManager()
      : OAuthManager(CefRefPtr<CefBrowser>(new FakeBrowser()), "/logs") {}
  ~CountingManager() override = default;
  friend class base::RefCountedThreadSafe<OAuthManager>;
};

TEST(OAuthResourceHandlerTest, StartStopSequence) {
  scoped_refptr<CountingManager> manager = CountingManager::Create();
  HandlerAnswer started = Call(manager, "?method=startServer");
  EXPECT_EQ(200, started.status);
  EXPECT_EQ("text/json", started.mime_type);
  // With position 0, rfind can match only at the start, so this is a prefix test. The prefix has 8
  // characters, which is where the number begins: for {"port":5123}, substr(8) is "5123}" and stoi
  // stops at the brace.
  ASSERT_EQ(0u, started.body.rfind("{\"port\":", 0)) << started.body;
  int port = std::stoi(started.body.substr(8));
  EXPECT_GT(port, 0);
  EXPECT_EQ("{\"port\":" + std::to_string(port) + "}", started.body);
  EXPECT_EQ(std::to_string(started.body.size()),
            started.Header("Content-Length"));

  // A second start keeps the running server and does not repeat the port.
  HandlerAnswer again = Call(manager, "?method=STARTSERVER");
  EXPECT_EQ(204, again.status);
  EXPECT_EQ("", again.body);

  EXPECT_EQ(200, Call(manager, "?method=stopServer").status);
  HandlerAnswer none = Call(manager, "?method=StopServer");
  EXPECT_EQ(500, none.status);
  EXPECT_EQ("", none.body);
  // The 204 and the last 500 were not decided by the handler alone: the second start and the
  // second stop reached the manager as well.
  EXPECT_EQ(2, manager->starts);
  EXPECT_EQ(2, manager->stops);
}

TEST(OAuthResourceHandlerTest, FailedStartAnswers500) {
  scoped_refptr<CountingManager> manager = CountingManager::Create();
  manager->fail = true;
  HandlerAnswer answer = Call(manager, "?method=startServer");
  EXPECT_EQ(500, answer.status);
  EXPECT_EQ("", answer.body);
}

TEST(OAuthResourceHandlerTest, BadRequestsAreRefusedWithoutTouchingTheManager) {
  core::test::LogCapture log;
  scoped_refptr<CountingManager> manager = CountingManager::Create();
  // An empty query is told apart from one without a known method, and "startServerX" shows that
  // the whole value is compared, not just its beginning.
  struct {
    const char* query;
    int status;
    const char* message;
  } cases[] = {
      {"", 400, "Invalid parameters passed in OAuthHandler"},
      {"?", 400, "Invalid parameters passed in OAuthHandler"},
      {"?method=restartServer", 400, "Invalid method passed in OAuthHandler"},
      {"?method=startServerX", 400, "Invalid method passed in OAuthHandler"},
      {"?other=startServer", 400, "Invalid method passed in OAuthHandler"},
  };
  for (const auto& c : cases) {
    HandlerAnswer answer = Call(manager, c.query);
    EXPECT_TRUE(answer.handle_request) << c.query;
    EXPECT_EQ(c.status, answer.status) << c.query;
    EXPECT_NE(std::string::npos, log.Text().find(c.message)) << c.query;
  }
  EXPECT_EQ(0, manager->starts);
  EXPECT_EQ(0, manager->stops);

  HandlerAnswer no_manager = Call(nullptr, "?method=startServer");
  EXPECT_EQ(500, no_manager.status);
  EXPECT_NE(std::string::npos,
            log.Text().find("The OAuth manager failed to instantiate."));
}

TEST(OAuthResourceHandlerTest, HandlerKeepsTheManagerAliveWhileItWorks) {
  scoped_refptr<CountingManager> manager = CountingManager::Create();
  CefRefPtr<OAuthResourceHandler> handler = new OAuthResourceHandler(manager);
  // Does not own the manager; it stays valid only while |handler| holds its reference.
  CountingManager* raw = manager.get();
  // The client lets go of its manager; the handler's reference remains.
  manager = nullptr;
  HandlerAnswer answer = DriveRequest(
      handler, MakeRequest(std::string(kApi) + "?method=startServer", "GET"));
  EXPECT_EQ(200, answer.status);
  EXPECT_EQ(1, raw->starts);
  // Dropping the handler drops the last reference, which stops the server.
}

}  // namespace
}  // namespace tsq_shell
