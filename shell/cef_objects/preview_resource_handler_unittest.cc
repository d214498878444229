/*
 * Drives the browser service from a page inside an in-process engine, so a request passes through
 * routing, query parsing and the header step before its status is compared. Each test creates its
 * own preview manager, opens a page with Open, fetches an API URL and checks the answer, in most
 * cases together with the calls the fakes recorded. Those calls show what a status alone cannot:
 * that a refused request started no server and no browser. The last test uses a real server
 * manager and fetches the address the browser was given.
 */
#include "shell/cef_objects/preview_resource_handler.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/cef/engine/test/in_process_engine.h"
#include "shell/cef_objects/test/preview_test_support.h"
#include "shell/core/test/fake_file_io_manager.h"
#include "shell/core/test/fake_preview_manager.h"
#include "shell/core/test/log_capture.h"
#include "shell/http_server/server_manager.h"
#include "testing/temporary_folder.h"

namespace tsq_shell {
namespace {

using tsq_platform::cef_engine::FetchResponse;
using tsq_platform::cef_engine::InProcessEngine;
using tsq_platform::cef_engine::TestPage;
using Calls = std::vector<std::string>;

constexpr char kAppUrl[] = "https://app.example/index.html";
constexpr const char* kApi = test::kBrowserApi;
// Holds neither '=' nor '&', so the query split hands it over whole.
constexpr char kPage[] = "https://example.com/a.html";

// A server manager that answers from a script and records the files it was
// asked for, without starting servers.
class FakeServerManager : public http_server::ServerManager {
 public:
  // With succeeds false the call fails; with an empty base_url it succeeds but gives no address.
  // Set both before the first fetch, because tests write them without the lock.
  bool succeeds = true;
  std::string base_url = "http://localhost:4321/";

  bool GetServerForFile(const char* file_path, std::string* url) override {
    // The handler may call from the engine's IO thread while the test reads the list from its own.
    std::lock_guard<std::mutex> lock(mutex_);
    asked_.push_back(file_path);
    if (!succeeds)
      return false;
    *url =
        base_url.empty()
            ? std::string()
            : base_url + std::filesystem::path(file_path).filename().string();
    return true;
  }
  // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
  Calls asked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }

 private:
  std::mutex mutex_;
  Calls asked_;
};

class PreviewHandlerTest : public ::testing::Test {
 protected:
  PreviewHandlerTest()
      : files_(new file_io::test::StatOnlyFileIOManager()),
        folder_(temp_.path()) {
    // Registered before any browser is created, so that loading kAppUrl finds its answer without a
    // network.
    engine_.SetNetworkResponse(kAppUrl, 200, "text/html", "<html></html>");
  }

  // The page of a browser whose client routes to a handler with these
  // collaborators.
  TestPage Open(PreviewManagerBase* previews,
                http_server::ServerManager* servers) {
    // The client takes the preview and server managers as raw pointers. Tests declare them before
    // the page so that they are alive for its requests; either may be null where the route under
    // test does not need it.
    CefRefPtr<CefBrowser> browser = engine_.CreateBrowser(
        new test::PreviewClient(previews, files_, servers), kAppUrl);
    // An EXPECT, because an ASSERT returns without a value and cannot be used in a function that
    // returns a page.
    EXPECT_TRUE(browser);
    return engine_.page(browser);
  }

  std::string WriteDocument(const std::string& name,
                            const std::string& content) {
    return temp_.Write(name, content);
  }

  InProcessEngine engine_;
  // Shared by all pages of a test. The handler asks it only whether a file exists.
  scoped_refptr<file_io::FileIOManagerBase> files_;
  tsq_testing::TemporaryFolder temp_;
  // Initialised from temp_.path(), so it must stay declared after temp_.
  const std::string folder_;
};

TEST_F(PreviewHandlerTest, ListAnswers204WithTheInstalledBrowsersInOrder) {
  // The last row proves where the order comes from: the set sorts its names as firefox, opera,
  // orvane, safari, yet the body starts with orvane, as the manager's table does.
  const struct {
    const char* name;
    std::set<std::string> installed;
    const char* body;
  } cases[] = {
      {"firefox and safari",
       {"safari", "firefox"},
       "{\"browsers\":[\"firefox\",\"safari\"]}"},
      {"none", {}, "{\"browsers\":[]}"},
      {"all in the table's order",
       {"safari", "opera", "firefox", "orvane"},
       "{\"browsers\":[\"orvane\",\"firefox\",\"opera\",\"safari\"]}"},
  };
  // One page serves all rows. Changing the installed set between fetches works because the handler
  // asks for the list anew on each request.
  test::FakePreviewManager previews;
  TestPage page = Open(&previews, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    previews.installed = c.installed;
    for (const char* method : {"list", "LIST", "List"}) {
      FetchResponse answer =
          page.Fetch(std::string(kApi) + "?method=" + method);
      ASSERT_TRUE(answer.completed);
      EXPECT_EQ(answer.status, 204);
      EXPECT_EQ(answer.mime_type, "text/plain");
      EXPECT_EQ(answer.body, c.body);
      // The length is announced even though the status is 204; for the row without browsers it is
      // 15, the size of {"browsers":[]}.
      EXPECT_EQ(answer.Header("Content-Length"),
                std::to_string(std::string(c.body).size()));
    }
  }
  // Listing must not launch anything.
  EXPECT_TRUE(previews.Calls().empty());
}

TEST_F(PreviewHandlerTest, ListThatCannotBeWrittenAnswers500) {
  // Three installed keys of 4001 characters each make a list of more than 12,000 characters, which
  // PrintData cannot write. ListBrowsers must then answer 500 with no partial body. The final
  // digit keeps the keys distinct.
  const std::string long_key(4000, 'k');
  test::FakePreviewManager previews({{long_key + "1", {"a"}},
                                     {long_key + "2", {"b"}},
                                     {long_key + "3", {"c"}}});
  previews.installed = {long_key + "1", long_key + "2", long_key + "3"};
  TestPage page = Open(&previews, nullptr);
  FetchResponse answer = page.Fetch(std::string(kApi) + "?method=list");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, "");
}

// One request and its expected outcome. The query is appended to the API address unchanged, the
// two results script the fake preview manager, and calls lists the expected launch attempts in
// order, each ending with the URL.
struct OpenCase {
  const char* name;
  std::string query;
  std::set<std::string> installed;
  int browser_result;
  int default_result;
  int status;
  Calls calls;
};

TEST_F(PreviewHandlerTest, OpenAnswersTheBrowsersResult) {
  const std::string url = kPage;
  const int opened = PreviewManagerBase::kOpened;
  const int failed = PreviewManagerBase::kOpenFailed;
  const OpenCase cases[] = {
      {"no query", "", {}, opened, opened, 400, {}},
      {"no method",
       "?url=" + url + "&browser=firefox",
       {"firefox"},
       opened,
       opened,
       400,
       {}},
      {"unknown method", "?method=close", {}, opened, opened, 400, {}},
      {"installed browser",
       "?method=open&url=" + url + "&browser=firefox",
       {"firefox"},
       opened,
       opened,
       204,
       {"browser firefox " + url}},
      {"method in capitals",
       "?method=OPEN&url=" + url + "&browser=firefox",
       {"firefox"},
       opened,
       opened,
       204,
       {"browser firefox " + url}},
      {"launch fails",
       "?method=open&url=" + url + "&browser=firefox",
       {"firefox"},
       failed,
       opened,
       500,
       {"browser firefox " + url}},
      {"unknown browser",
       "?method=open&url=" + url + "&browser=netscape",
       {"firefox"},
       opened,
       opened,
       404,
       {"browser netscape " + url}},
      {"browser not installed",
       "?method=open&url=" + url + "&browser=opera",
       {"firefox"},
       opened,
       opened,
       404,
       {"browser opera " + url}},
      {"no browser and no default app",
       "?method=open&url=" + url,
       {"firefox"},
       opened,
       opened,
       400,
       {}},
      {"default app, TRUE in capitals",
       "?method=open&url=" + url + "&usedefaultapp=TRUE",
       {},
       opened,
       opened,
       204,
       {"default " + url}},
      {"usedefaultapp other than true means false",
       "?method=open&url=" + url + "&usedefaultapp=yes",
       {},
       opened,
       opened,
       400,
       {}},
      {"default app fails, named fallback",
       "?method=open&url=" + url + "&usedefaultapp=true&browser=opera",
       {"opera"},
       opened,
       failed,
       204,
       {"default " + url, "browser opera " + url}},
      {"default app fails, unknown fallback uses the first key",
       "?method=open&url=" + url + "&usedefaultapp=true&browser=netscape",
       {"orvane"},
       opened,
       failed,
       204,
       {"default " + url, "browser orvane " + url}},
      {"url with '=' is dropped by the query split",
       "?method=open&url=https://example.com/?a=b&browser=firefox",
       {"firefox"},
       opened,
       opened,
       400,
       {}},
      {"url cut at '&'",
       "?method=open&url=https://example.com/?a&b&browser=firefox",
       {"firefox"},
       opened,
       opened,
       204,
       {"browser firefox https://example.com/?a"}},
      {"url left escaped is not a URL",
       "?method=open&url=https%3A%2F%2Fexample.com%2F&browser=firefox",
       {"firefox"},
       opened,
       opened,
       400,
       {}},
      {"script URL never reaches a browser",
       "?method=open&url=javascript:alert(1)&browser=firefox",
       {"firefox"},
       opened,
       opened,
       400,
       {}},
      {"other schemes never reach the default app",
       "?method=open&url=smb://host/share&usedefaultapp=true",
       {},
       opened,
       opened,
       400,
       {}},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    // New fakes and a new page for each row, so the recorded calls belong to that row alone.
    test::FakePreviewManager previews;
    previews.installed = c.installed;
    previews.browser_result = c.browser_result;
    previews.default_result = c.default_result;
    FakeServerManager servers;
    TestPage page = Open(&previews, &servers);
    FetchResponse answer = page.Fetch(kApi + c.query);
    // Without a completed answer the comparisons below would say nothing about the handler.
    ASSERT_TRUE(answer.completed);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.mime_type, "text/plain");
    EXPECT_EQ(answer.body, "");
    EXPECT_EQ(previews.Calls(), c.calls);
    // Web URLs and refused requests never need a preview server.
    EXPECT_TRUE(servers.asked().empty());
    // The client borrows fakes that end with this iteration, so the browser is closed and the
    // engine drained while they still exist.
    page.browser()->GetHost()->CloseBrowser(true);
    engine_.RunUntilIdle();
  }
}

TEST_F(PreviewHandlerTest, LocalDocumentsOpenAtTheirFoldersServer) {
  // With an empty folder path the file URLs below would point at the root of the disk.
  ASSERT_FALSE(folder_.empty());
  // The files must really exist, since the handler looks for them before it asks for a server.
  // Their names on disk are the unescaped ones.
  const std::string plain = WriteDocument("doc.html", "<p>doc</p>");
  const std::string blank = WriteDocument("my doc.html", "<p>blank</p>");
  const std::string hash = WriteDocument("a#b.html", "<p>hash</p>");
  // Here asked is the decoded path the server manager must receive, and opened the address the
  // browser must receive. For "a%23b.html" the handler looks up "a#b.html", gets an address ending
  // in that raw name and escapes it back to "a%23b.html"; left raw, the browser would take
  // "#b.html" for a fragment and request "/a".
  const struct {
    const char* name;
    std::string file_url;
    std::string asked;
    std::string opened;
  } cases[] = {
      {"absolute path kept", "file://" + plain, plain,
       "http://localhost:4321/doc.html"},
      {"scheme in capitals", "FILE://" + plain, plain,
       "http://localhost:4321/doc.html"},
      {"escaped blank decoded, then escaped for the server",
       "file://" + folder_ + "/my%20doc.html", blank,
       "http://localhost:4321/my%20doc.html"},
      {"'#' kept in the name", "file://" + folder_ + "/a%23b.html", hash,
       "http://localhost:4321/a%23b.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakePreviewManager previews;
    previews.installed = {"firefox"};
    FakeServerManager servers;
    TestPage page = Open(&previews, &servers);
    // The file URL goes into the query as it is, which works as long as the folder's path holds no
    // '&' or '='.
    FetchResponse answer =
        page.Fetch(std::string(kApi) + "?method=open&url=" + c.file_url +
                   "&browser=firefox");
    EXPECT_EQ(answer.status, 204);
    // Comparing whole lists also proves that the server was asked for once and the browser
    // launched once.
    EXPECT_EQ(servers.asked(), Calls{c.asked});
    EXPECT_EQ(previews.Calls(), Calls{"browser firefox " + c.opened});
  }
}

TEST_F(PreviewHandlerTest, MissingDocumentAnswers404WithoutAServer) {
  ASSERT_FALSE(folder_.empty());
  test::FakePreviewManager previews;
  previews.installed = {"firefox"};
  FakeServerManager servers;
  TestPage page = Open(&previews, &servers);
  // The second URL names the folder itself: it exists on disk, but it is not a file and must get
  // the same 404.
  for (const std::string& url :
       {"file://" + folder_ + "/missing.html", "file://" + folder_}) {
    SCOPED_TRACE(url);
    FetchResponse answer = page.Fetch(
        std::string(kApi) + "?method=open&url=" + url + "&browser=firefox");
    EXPECT_EQ(answer.status, 404);
  }
  // Checked once after the loop, which is enough because both requests share these fakes.
  EXPECT_TRUE(servers.asked().empty());
  EXPECT_TRUE(previews.Calls().empty());
}

TEST_F(PreviewHandlerTest, DocumentWithoutAServerAnswers500AndLogs) {
  ASSERT_FALSE(folder_.empty());
  const std::string document = WriteDocument("doc.html", "x");
  test::FakePreviewManager previews;
  previews.installed = {"firefox"};
  FakeServerManager failing;
  failing.succeeds = false;
  FakeServerManager empty_url;
  empty_url.base_url = "";
  // One row for each term of the handler's server condition. All three must end in the same status
  // and the same log line.
  struct {
    const char* name;
    http_server::ServerManager* servers;
  } cases[] = {
      {"server fails", &failing},
      {"server gives no address", &empty_url},
      {"no server manager", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Created anew before each fetch, so a message from an earlier row cannot satisfy a later one.
    core::test::LogCapture log;
    TestPage page = Open(&previews, c.servers);
    FetchResponse answer =
        page.Fetch(std::string(kApi) + "?method=open&url=file://" + document +
                   "&browser=firefox");
    EXPECT_EQ(answer.status, 500);
    // The log names the decoded path on disk, not the file URL from the request.
    EXPECT_NE(log.Text().find("Failed to obtain preview server for file; " +
                              document),
              std::string::npos);
  }
  // Without an address there is nothing to open, so no row may reach the browser.
  EXPECT_TRUE(previews.Calls().empty());
}

TEST_F(PreviewHandlerTest, BrowserReceivesAnAddressThatServesTheDocument) {
  ASSERT_FALSE(folder_.empty());
  WriteDocument("doc.html", "<p>served doc</p>");
  WriteDocument("my doc.html", "<p>served blank</p>");
  test::FakePreviewManager previews;
  previews.installed = {"firefox"};
  // The real manager, so the addresses below lead to running servers.
  http_server::ServerManager servers;
  TestPage page = Open(&previews, &servers);
  const struct {
    const char* escaped_name;
    const char* content;
  } cases[] = {
      {"doc.html", "<p>served doc</p>"},
      {"my%20doc.html", "<p>served blank</p>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.escaped_name);
    FetchResponse answer =
        page.Fetch(std::string(kApi) + "?method=open&url=file://" + folder_ +
                   "/" + c.escaped_name + "&browser=firefox");
    EXPECT_EQ(answer.status, 204);
  }
  // The fetches ran one after the other, so calls[i] belongs to cases[i].
  Calls calls = previews.Calls();
  // An ASSERT, because the loop below uses the same index for cases, which has two rows.
  ASSERT_EQ(calls.size(), 2u);
  const std::string prefix = "browser firefox http://localhost:";
  for (size_t i = 0; i < calls.size(); ++i) {
    // rfind with position 0 matches only at the start of the string. The prefix stops before the
    // port, which the test does not know in advance.
    ASSERT_EQ(calls[i].rfind(prefix, 0), 0u) << calls[i];
    // Drops the 16 characters of "browser firefox " and leaves the bare address.
    std::string address = calls[i].substr(sizeof("browser firefox ") - 1);
    // The last path segment must still be escaped, as in "my%20doc.html".
    EXPECT_EQ(address.substr(address.rfind('/') + 1), cases[i].escaped_name);
    // Requests the address outside the page, as the launched browser would, which shows that the
    // escaped name leads back to the right file.
    std::pair<int, std::string> served = test::HttpGet(address);
    EXPECT_EQ(served.first, 200) << address;
    EXPECT_EQ(served.second, cases[i].content);
  }
  // One folder, one server.
  EXPECT_EQ(calls[0].substr(0, calls[0].rfind('/')),
            calls[1].substr(0, calls[1].rfind('/')));
}

}  // namespace
}  // namespace tsq_shell
