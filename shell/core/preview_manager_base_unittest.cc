/*
 * Runs a fake preview manager through a table of cases and compares the result code and the
 * recorded calls with what each case lists. A manager gets its browser table on construction; the
 * installed set and the default application's answer are assigned before the open. The other tests
 * look at the table the manager keeps and at the static filter for web addresses, which needs no
 * manager.
 */
#include "shell/core/preview_manager_base.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "shell/core/test/fake_preview_manager.h"

namespace tsq_shell {
namespace {

using test::FakePreviewManager;

// One row sets up the fake with table, installed and default_result, then gives the fallback to
// ask for, the expected code and the exact calls in order.
struct FallbackCase {
  const char* name;
  PreviewManagerBase::BrowserMap table;
  std::set<std::string> installed;
  int default_result;
  std::string fallback;
  int expected;
  std::vector<std::string> calls;
};

// The fallback counts only after the default application fails, and just one browser is then
// tried: with opera not installed, the calls end at opera. An empty table leaves nothing to try,
// so only the default call is recorded.
TEST(PreviewManagerBaseTest, DefaultAppFallsBackToTheNamedThenTheFirstBrowser) {
  const std::string url = "https://example.com/a.html";
  const FallbackCase cases[] = {
      {"default application opens",
       FakePreviewManager::DefaultTable(),
       {"firefox"},
       PreviewManagerBase::kOpened,
       "firefox",
       PreviewManagerBase::kOpened,
       {"default " + url}},
      {"known fallback after a failing default",
       FakePreviewManager::DefaultTable(),
       {"opera"},
       PreviewManagerBase::kOpenFailed,
       "opera",
       PreviewManagerBase::kOpened,
       {"default " + url, "browser opera " + url}},
      {"a fallback that is not installed answers not available",
       FakePreviewManager::DefaultTable(),
       {},
       PreviewManagerBase::kOpenFailed,
       "opera",
       PreviewManagerBase::kBrowserNotAvailable,
       {"default " + url, "browser opera " + url}},
      // The table's order, not the keys' alphabetical order, picks the
      // first browser.
      {"unknown fallback uses the table's first key",
       FakePreviewManager::DefaultTable(),
       {"orvane"},
       PreviewManagerBase::kOpenFailed,
       "netscape",
       PreviewManagerBase::kOpened,
       {"default " + url, "browser orvane " + url}},
      {"empty fallback uses the table's first key",
       {{"zeta", {"z"}}, {"alpha", {"a"}}},
       {"zeta"},
       PreviewManagerBase::kOpenFailed,
       "",
       PreviewManagerBase::kOpened,
       {"default " + url, "browser zeta " + url}},
      {"empty table",
       {},
       {},
       PreviewManagerBase::kOpenFailed,
       "firefox",
       PreviewManagerBase::kBrowserNotAvailable,
       {"default " + url}},
  };
  for (const FallbackCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new manager for each row keeps the calls of one row out of the next.
    FakePreviewManager manager(c.table);
    manager.installed = c.installed;
    manager.default_result = c.default_result;
    EXPECT_EQ(manager.OpenUrlWithDefaultApp(url, c.fallback), c.expected);
    EXPECT_EQ(manager.Calls(), c.calls);
  }
}

// Four entries go in and three stay: the second safari is dropped together with its value s2.
TEST(PreviewManagerBaseTest, TableKeepsItsOrderAndTheFirstOfARepeatedKey) {
  FakePreviewManager manager({{"safari", {"s1"}},
                              {"firefox", {"f1", "f2"}},
                              {"safari", {"s2"}},
                              {"opera", {}}});
  ASSERT_EQ(manager.browsers().size(), 3u);
  EXPECT_EQ(manager.browsers()[0].first, "safari");
  EXPECT_EQ(manager.browsers()[1].first, "firefox");
  EXPECT_EQ(manager.browsers()[2].first, "opera");
  ASSERT_NE(manager.FindBrowser("safari"), nullptr);
  EXPECT_EQ(*manager.FindBrowser("safari"), std::vector<std::string>{"s1"});
  ASSERT_NE(manager.FindBrowser("opera"), nullptr);
  // A key with an empty list is still found; an absent key gives null, and so does one that
  // differs only in case.
  EXPECT_TRUE(manager.FindBrowser("opera")->empty());
  EXPECT_EQ(manager.FindBrowser("Safari"), nullptr);
  EXPECT_EQ(manager.FindBrowser(""), nullptr);
}

TEST(PreviewManagerBaseTest, OnlyHttpAndHttpsUrlsAreWebUrls) {
  const struct {
    const char* url;
    bool web;
  } cases[] = {
      {"http://localhost:8080/a.html", true},
      {"https://example.com/", true},
      {"HTTPS://EXAMPLE.COM/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"mailto:someone@example.com", false},
      {"ftp://example.com/a", false},
      {"smb://server/share", false},
      {"-http://example.com", false},
      {"http:", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PreviewManagerBase::IsWebUrl(c.url), c.web) << c.url;
}

}  // namespace
}  // namespace tsq_shell
