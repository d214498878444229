/*
 * Checks the decision about the web app's documents with a table of start page and document pairs,
 * then checks that WebAppOrigin applies it to the start page it currently holds. The table calls
 * the free function with a shell host of its own, while the second test goes through the host that
 * the CEF client defines.
 */
#include "shell/cef_objects/web_app_origin.h"

#include <string>

#include <gtest/gtest.h>

namespace tsq_shell::cef_objects {
namespace {

constexpr char kShellHost[] = "velkor-shell";

// Near misses matter most here, such as a host that merely begins with the app's host, or the
// folder "app2" beside "app". For the encoded case, "/home/ada/app/a/%2E%2E/%2e%2e/x.html" folds
// to "/home/ada/x.html", which lies outside "/home/ada/app/".
TEST(WebAppOriginTest, DocumentsOfTheWebApp) {
  const std::string http_app = "https://app.example.com/editor/index.html";
  const std::string file_app = "file:///home/ada/app/index.html";
  struct Case {
    // A reference is enough: the strings made from literals in the braces below live as long as
    // the array they initialize.
    const std::string& start;
    const char* document;
    bool allowed;
  };
  const Case cases[] = {
      // The start page's origin, whatever the path.
      {http_app, "https://app.example.com/editor/index.html", true},
      {http_app, "https://app.example.com/other/page.html?x=1#y", true},
      {http_app, "https://APP.example.com/", true},
      {http_app, "https://app.example.com:443/a", true},
      // Another origin: scheme, host or port.
      {http_app, "http://app.example.com/editor/index.html", false},
      {http_app, "https://app.example.com:8443/editor/index.html", false},
      {http_app, "https://evil.example.com/editor/index.html", false},
      {http_app, "https://example.com/", false},
      {http_app, "https://app.example.com.evil.test/", false},
      {"http://127.0.0.1:8000/app.html", "http://127.0.0.1:8001/app.html",
       false},
      {"http://127.0.0.1:8000/app.html", "http://127.0.0.1:8000/x", true},
      {"http://127.0.0.1:8000/app.html", "http://localhost:8000/x", false},
      // Documents without an origin of their own.
      {http_app, "about:blank", false},
      {http_app, "data:text/html,<p>hi</p>", false},
      {http_app, "blob:https://app.example.com/5f1c", false},
      {http_app, "", false},
      {http_app, "not a url", false},
      {http_app, "file:///home/ada/app/index.html", false},
      // A start page on disk: its folder and below.
      {file_app, "file:///home/ada/app/index.html", true},
      {file_app, "file:///home/ada/app/sub/page.html?q=1", true},
      {file_app, "file://localhost/home/ada/app/page.html", true},
      {file_app, "file:///home/ada/app2/index.html", false},
      {file_app, "file:///home/ada/other.html", false},
      {file_app, "file:///home/ada/app/../secret.html", false},
      {file_app, "file:///home/ada/app/%2e%2e/secret.html", false},
      {file_app, "file:///home/ada/app/a/%2E%2E/%2e%2e/x.html", false},
      {file_app, "file://otherhost/home/ada/app/index.html", false},
      {file_app, "https://app.example.com/index.html", false},
      // The shell's own host, whatever the start page.
      {http_app, "https://velkor-shell/api/file", true},
      {file_app, "http://velkor-shell/page.html", true},
      {"", "https://velkor-shell/page.html", true},
      {http_app, "https://velkor-shell.evil.test/", false},
      // No start page known yet, or one that names no origin.
      {"", "https://app.example.com/editor/index.html", false},
      {"about:blank", "about:blank", false},
      {"data:text/html,x", "data:text/html,x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsWebAppDocument(c.start, c.document, kShellHost), c.allowed)
        << c.start << " / " << c.document;
  }
}

// Uses a local instance rather than Get(), so no start page leaks into other tests through the
// shared one.
TEST(WebAppOriginTest, TheKeptStartPageDecides) {
  WebAppOrigin origin;
  // With no start page set, outside documents are refused while the shell's host is already
  // allowed.
  EXPECT_FALSE(origin.Allows("https://app.example.com/"));
  EXPECT_TRUE(origin.Allows("https://velkor-shell/api/file"));
  origin.SetStartPage("https://app.example.com/index.html");
  EXPECT_EQ(origin.start_page(), "https://app.example.com/index.html");
  EXPECT_TRUE(origin.Allows("https://app.example.com/"));
  // Setting a new start page replaces the old one, so the earlier origin loses its access at once.
  origin.SetStartPage("https://next.example.com/index.html");
  EXPECT_FALSE(origin.Allows("https://app.example.com/"));
  EXPECT_TRUE(origin.Allows("https://next.example.com/x"));
}

}  // namespace
}  // namespace tsq_shell::cef_objects
