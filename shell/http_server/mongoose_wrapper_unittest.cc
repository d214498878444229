/*
 * Checks the HTTP wrapper over real loopback connections. Each serving test gives WrapperServer a
 * handler, which runs on a polling thread while the test thread sends requests with Fetch() and
 * inspects the answers. Results cross between the two threads through atomics or under a mutex.
 * State that a handler captures is declared before its server, so it outlives the polling thread,
 * which the server's destructor joins.
 */
#include "shell/http_server/mongoose_wrapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "build_settings.h"
#include "platform/mongoose/test/http_test_client.h"
#include "testing/temporary_folder.h"

namespace tsq_shell::http_server {
namespace {

using tsq_mongoose::test::Fetch;
using tsq_mongoose::test::HttpRequest;
using tsq_mongoose::test::HttpResult;

constexpr char kNoCache[] = "no-cache, no-store, must-revalidate";

// A wrapper polled on a thread of the test, whose events go to |handler|.
class WrapperServer {
 public:
  using Handler =
      std::function<void(MongooseWrapper*, mg_connection*, mg_http_message*)>;

  explicit WrapperServer(Handler handler) : handler_(std::move(handler)) {}
  ~WrapperServer() {
    // The flag has to be set before the join, or the loop would never end. The join may wait out a
    // poll of up to 100 ms.
    stop_ = true;
    // Not joinable when Start() failed or was never called, since the thread is created only after
    // the listener opens.
    if (thread_.joinable())
      thread_.join();
  }

  bool Start(const char* root) {
    // Port 0 lets the system pick a free port, so tests do not collide; Url() reads the chosen one
    // back. The listener is open before the thread exists, so a request sent right after Start()
    // can already connect.
    if (!wrapper_.Start(root, this, "127.0.0.1:0", &WrapperServer::OnEvent))
      return false;
    thread_ = std::thread([this] {
      while (!stop_)
        wrapper_.Poll();
      // Freed on the polling thread once the loop is over, so no poll can be using the manager.
      // The wrapper's own destructor then finds nothing left to free.
      wrapper_.FreeMongooseManager();
    });
    return true;
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(wrapper_.port()) + path;
  }
  MongooseWrapper& wrapper() { return wrapper_; }

 private:
  static void OnEvent(mg_connection* c, int event, void* data) {
    auto* self = static_cast<WrapperServer*>(c->mgr->userdata);
    // Other events, such as connections opening and closing, are ignored; |data| is an HTTP
    // message only for this one.
    if (event == MG_EV_HTTP_MSG)
      self->handler_(&self->wrapper_, c, static_cast<mg_http_message*>(data));
  }

  Handler handler_;
  MongooseWrapper wrapper_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

// Makes |folder| the working folder for the life of the object and then
// goes back, also when the test stops early at a failed assertion.
class ScopedWorkingFolder {
 public:
  explicit ScopedWorkingFolder(const std::filesystem::path& folder)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;
  ~ScopedWorkingFolder() {
    std::error_code ignored;
    // The overload with an error code does not report failure by throwing, which would end the
    // process from a destructor.
    std::filesystem::current_path(previous_, ignored);
  }

 private:
  const std::filesystem::path previous_;
};

std::string StaticOrigin(const char* scheme) {
  return std::string(scheme) + build_settings::kStaticContentHost;
}

TEST(IsAllowedPreviewOriginTest, ComparesWholeOriginsWithoutCase) {
  std::string https = StaticOrigin("https://");
  std::string shouting = https;
  // Upper-cases scheme and host alike. The cast to unsigned char is needed because toupper() is
  // undefined for negative values other than EOF.
  for (char& c : shouting)
    c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  struct {
    std::string origin;
    bool allowed;
  } cases[] = {
      {https, true},
      {StaticOrigin("http://"), true},
      {shouting, true},
      // A prefix of the allowed origin is another site.
      {https.substr(0, https.size() - 1), false},
      {"https://", false},
      {https + ".evil.test", false},
      {https + ":8443", false},
      {https + "/", false},
      {"https://evil.test", false},
      {"null", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.allowed,
              IsAllowedPreviewOrigin(c.origin.data(), c.origin.size()))
        << c.origin;
  }
  // A null origin is refused before its length is looked at.
  EXPECT_FALSE(IsAllowedPreviewOrigin(nullptr, 0));
}

TEST(MongooseWrapperTest, ServesTheRootWithNoCacheAndAllowedOriginOnly) {
  tsq_testing::TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  folder.Write("page.html", "<p>page</p>");
  WrapperServer server([](MongooseWrapper* w, mg_connection* c,
                          mg_http_message* hm) { w->ServeHttpRequest(c, hm); });
  ASSERT_TRUE(server.Start(folder.path().c_str()));
  EXPECT_EQ(folder.path(), server.wrapper().document_root());

  std::string allowed = StaticOrigin("https://");
  // Only the scheme is in capitals, which is enough to tell an echoed origin from one rebuilt out
  // of the build settings.
  std::string shouting = StaticOrigin("HTTP://");
  struct {
    std::string origin;  // Empty: no Origin header.
    std::string expected_allow;
  } cases[] = {
      {"", ""},
      {allowed, allowed},
      // The answer repeats the request's own spelling.
      {shouting, shouting},
      {allowed.substr(0, allowed.size() - 1), ""},
      {allowed + ".evil.test", ""},
      {"https://evil.test", ""},
  };
  for (const auto& c : cases) {
    HttpRequest request{.url = server.Url("/page.html")};
    if (!c.origin.empty())
      request.headers.push_back("Origin: " + c.origin);
    HttpResult result = Fetch(request);
    ASSERT_TRUE(result.answered) << c.origin;
    EXPECT_EQ(200, result.status) << c.origin;
    EXPECT_EQ("<p>page</p>", result.body) << c.origin;
    EXPECT_EQ(kNoCache, result.Header("Cache-Control")) << c.origin;
    EXPECT_EQ(c.expected_allow, result.Header("access-control-allow-origin"))
        << c.origin;
    // Header() gives an empty string for an absent header too, so presence is checked separately:
    // a refused origin must get no such header at all, not an empty one.
    EXPECT_EQ(!c.expected_allow.empty(),
              result.HasHeader("access-control-allow-origin"))
        << c.origin;
  }
  // Error answers of directory serving carry the header too.
  HttpResult missing = Fetch({.url = server.Url("/missing.html")});
  // The wrapper passes its extra headers to the library without knowing whether the file exists,
  // so a 404 must show them as well.
  EXPECT_EQ(404, missing.status);
  EXPECT_EQ(kNoCache, missing.Header("Cache-Control"));
}

TEST(MongooseWrapperTest, EmptyRootServesNothing) {
  tsq_testing::TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  folder.Write("page.html", "<p>page</p>");
  HttpResult result;
  WrapperServer server([](MongooseWrapper* w, mg_connection* c,
                          mg_http_message* hm) { w->ServeHttpRequest(c, hm); });
  {
    // Inside the folder, an empty root that meant "here" would serve it.
    ScopedWorkingFolder inside(folder.path());
    // Started and queried while the working folder holds page.html; with the file in reach, a 404
    // can only come from how the empty root is treated.
    ASSERT_TRUE(server.Start(""));
    result = Fetch({.url = server.Url("/page.html")});
  }
  EXPECT_EQ("", server.wrapper().document_root());
  ASSERT_TRUE(result.answered);
  EXPECT_EQ(404, result.status);
  // Checks the body as well as the status, so a 404 that still leaked the page would fail.
  EXPECT_EQ(std::string::npos, result.body.find("<p>page</p>"));
}

TEST(MongooseWrapperTest, NotFoundRefusalHasItsFixedForm) {
  WrapperServer server([](MongooseWrapper* w, mg_connection* c,
                          mg_http_message*) { w->SendNotFoundResponse(c); });
  ASSERT_TRUE(server.Start("/nonexistent"));
  HttpResult result = Fetch({.url = server.Url("/anything")});
  ASSERT_TRUE(result.answered);
  EXPECT_EQ(404, result.status);
  EXPECT_EQ("text/plain", result.Header("Content-Type"));
  // The length of "ERROR: 404 NOT_FOUND": 6 + 1 + 3 + 1 + 9 = 20.
  EXPECT_EQ("20", result.Header("Content-Length"));
  EXPECT_EQ("ERROR: 404 NOT_FOUND", result.body);
}

TEST(MongooseWrapperTest, RequestMatchesUriComparesThePathOnly) {
  // The rows vary letter case, add a query, add a trailing slash, and drop or add one final digit.
  // The row with "?code=1" matches because the library keeps the query apart from the path.
  struct {
    const char* target;
    bool matches;
  } cases[] = {
      {"/tmggyXhgoguex_7446406", true},
      {"/tmggyxhgoguex_7446406", true},
      {"/TMGGYXHGOGUEX_7446406?code=1", true},
      {"/tmggyXhgoguex_7446406/", false},
      {"/tmggyXhgoguex_744640", false},
      {"/tmggyXhgoguex_74464066", false},
      {"/", false},
  };
  std::atomic<bool> matched{false};
  WrapperServer server(
      [&](MongooseWrapper* w, mg_connection* c, mg_http_message* hm) {
        // Stored before the reply is made, so the value belongs to the current request by the time
        // Fetch() returns.
        matched = w->RequestMatchesUri(hm, "/tmggyXhgoguex_7446406");
        EXPECT_FALSE(w->RequestMatchesUri(hm, nullptr));
        EXPECT_FALSE(w->RequestMatchesUri(nullptr, "/"));
        mg_http_reply(c, 204, "", "%s", "");
      });
  ASSERT_TRUE(server.Start("/nonexistent"));
  for (const auto& c : cases) {
    HttpResult result = Fetch({.url = server.Url("/"), .target = c.target});
    ASSERT_TRUE(result.answered) << c.target;
    EXPECT_EQ(c.matches, matched.load()) << c.target;
  }
}

TEST(MongooseWrapperTest, RedirectCarriesTheSuccessPageAndKeepsTheQueryRaw) {
  // Written on the server's thread, read on the test's.
  std::mutex seen_lock;
  // A value no request here sends, so the check below fails if the handler never stored a query.
  std::string seen_query = "unset";
  std::atomic<int> extracted{0};
  WrapperServer server(
      [&](MongooseWrapper* w, mg_connection* c, mg_http_message* hm) {
        std::string query;
        if (w->ExtractRequestQueryAndRedirect(c, hm, &query)) {
          ++extracted;
          std::lock_guard<std::mutex> lock(seen_lock);
          seen_query = query;
        } else {
          // The wrapper itself never sends 499, so this status shows that it declined and left the
          // answer to the handler.
          mg_http_reply(c, 499, "", "no query");
        }
      });
  ASSERT_TRUE(server.Start("/nonexistent"));
  const std::string success_url = std::string("https://") +
                                  build_settings::kSignInHost +
                                  "/oauth/success.html";

  // The escapes %2F, %20 and %3D would become "/", a space and "=" if the query were decoded on
  // the way, so the comparison below would catch it.
  HttpResult result = Fetch(
      {.url = server.Url("/"), .target = "/cb?code=a%2Fb%20c&state=x%3D1"});
  ASSERT_TRUE(result.answered);
  EXPECT_EQ(302, result.status);
  EXPECT_EQ(success_url, result.Header("Location"));
  EXPECT_EQ("text/html", result.Header("Content-Type"));
  EXPECT_EQ("no-cache", result.Header("Cache-Control"));
  // Spelled out in full to pin the page, including the address filled in for its %s.
  std::string body =
      "<!DOCTYPE html><html lang='en'><head><title>Redirect</title></head>"
      "<body><p>Moved to <a href='" +
      success_url + "'>here</a>.</p></body></html>";
  EXPECT_EQ(body, result.body);
  EXPECT_EQ(std::to_string(body.size()), result.Header("Content-Length"));
  {
    std::lock_guard<std::mutex> lock(seen_lock);
    EXPECT_EQ("code=a%2Fb%20c&state=x%3D1", seen_query);
  }

  // Without a query nothing is extracted and nothing is answered by it.
  for (const char* target : {"/cb", "/cb?"}) {
    // "/cb" has no query and "/cb?" an empty one; both have length 0, which the wrapper treats
    // alike.
    HttpResult plain = Fetch({.url = server.Url("/"), .target = target});
    ASSERT_TRUE(plain.answered) << target;
    EXPECT_EQ(499, plain.status) << target;
  }
  // Still 1, from the redirected request alone.
  EXPECT_EQ(1, extracted.load());
}

TEST(MongooseWrapperTest, StartFailsOnATakenAddressAndWhenStartedTwice) {
  WrapperServer first([](MongooseWrapper*, mg_connection* c, mg_http_message*) {
    mg_http_reply(c, 200, "", "x");
  });
  ASSERT_TRUE(first.Start("/nonexistent"));
  std::string taken = "127.0.0.1:" + std::to_string(first.wrapper().port());

  MongooseWrapper second;
  // The port is held by |first|, so the listen fails. A null owner and handler will do, as this
  // wrapper is never polled.
  EXPECT_FALSE(second.Start("/tmp", nullptr, taken.c_str(), nullptr));
  // The port is stored only after a successful listen.
  EXPECT_EQ(0, second.port());
  // The first call releases the manager that the failed start left open; the second finds the flag
  // cleared and does nothing.
  second.FreeMongooseManager();
  second.FreeMongooseManager();

  MongooseWrapper twice;
  ASSERT_TRUE(twice.Start("/tmp", nullptr, "127.0.0.1:0", nullptr));
  // Refused because a manager is open, before any address is tried; port 0 rules out a clash as
  // the cause.
  EXPECT_FALSE(twice.Start("/tmp", nullptr, "127.0.0.1:0", nullptr));
  // Only loopback listeners.
  MongooseWrapper outside;
  // Start() does not examine the address itself, so this refusal comes from the library's listen
  // call.
  EXPECT_FALSE(outside.Start("/tmp", nullptr, "0.0.0.0:0", nullptr));
}

}  // namespace
}  // namespace tsq_shell::http_server
