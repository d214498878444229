/*
 * Table-driven tests for URL splitting and for percent-decoding. Each parse row gives a URL,
 * whether it is accepted and the parts expected from it; each decode row gives a text, a mask of
 * rules and the result. Two further parses check the rebuilt URL and the credentials, which the
 * table leaves out.
 */
#include "platform/cef/cef_parser.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// In refused rows the parts are empty strings, and they are compared as well, because a failed
// parse must leave nothing behind.
struct ParseCase {
  const char* url;
  bool ok;
  const char* scheme;
  const char* host;
  const char* port;
  const char* origin;
  const char* path;
  const char* query;
  const char* fragment;
};

TEST(CefParseURLTest, SplitsUrlsAsTheShellSeesThem) {
  // Two routes are covered: URLs with an authority go through libcurl, which resolves "/a/../b" to
  // "/b" and gives "/" for a missing path, while "about:" and "data:" take the path-only route.
  // "http:no-slashes" is refused because http may not use that second route, and port 99999 is
  // above the 65535 limit.
  const ParseCase kCases[] = {
      // The pseudo-host keeps its case: routing compares it byte for byte.
      {"http://VELKOR-SHELL/api/file?method=save&file=%2Ftmp%2Fa", true, "http",
       "VELKOR-SHELL", "", "http://VELKOR-SHELL", "/api/file",
       "method=save&file=%2Ftmp%2Fa", ""},
      {"https://velkor-shell/api/file?method=read", true, "https",
       "velkor-shell", "", "https://velkor-shell", "/api/file", "method=read",
       ""},
      {"HTTP://localhost:8080/index.html#top", true, "http", "localhost",
       "8080", "http://localhost:8080", "/index.html", "", "top"},
      // Default ports are dropped from the port and the origin.
      {"https://example.com:443/a", true, "https", "example.com", "",
       "https://example.com", "/a", "", ""},
      {"http://example.com:80", true, "http", "example.com", "",
       "http://example.com", "/", "", ""},
      {"https://user:pw@Host.example:8443/a/../b?q=1#f", true, "https",
       "Host.example", "8443", "https://Host.example:8443", "/b", "q=1", "f"},
      {"file:///tmp/x%20y.html", true, "file", "", "", "", "/tmp/x%20y.html",
       "", ""},
      {"tsq-template://open?id=3", true, "tsq-template", "open", "",
       "tsq-template://open", "/", "id=3", ""},
      {"http://[::1]:9000/x", true, "http", "[::1]", "9000",
       "http://[::1]:9000", "/x", "", ""},
      // URLs without an authority.
      {"about:blank", true, "about", "", "", "", "blank", "", ""},
      {"data:text/plain,hi?x#y", true, "data", "", "", "", "text/plain,hi", "x",
       "y"},
      // Refused.
      {"", false, "", "", "", "", "", "", ""},
      {"velkor-shell/api", false, "", "", "", "", "", "", ""},
      {"http://exa mple.com/", false, "", "", "", "", "", "", ""},
      {"http://example.com:99999/", false, "", "", "", "", "", "", ""},
      {"http:no-slashes", false, "", "", "", "", "", "", ""},
      {"about:bl\nank", false, "", "", "", "", "", "", ""},
      {"1http://x/", false, "", "", "", "", "", "", ""},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const ParseCase& c = kCases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.url);
    CefURLParts parts;
    // A leftover host checks that the parser resets its output first, both for refused URLs and
    // for accepted ones without a host.
    parts.host = "stale";
    // A wrong verdict ends the whole test here, so later rows do not run; the EXPECT checks below
    // let the loop go on.
    ASSERT_EQ(c.ok, CefParseURL(c.url, parts));
    EXPECT_EQ(c.scheme, parts.scheme.ToString());
    EXPECT_EQ(c.host, parts.host.ToString());
    EXPECT_EQ(c.port, parts.port.ToString());
    EXPECT_EQ(c.origin, parts.origin.ToString());
    EXPECT_EQ(c.path, parts.path.ToString());
    EXPECT_EQ(c.query, parts.query.ToString());
    EXPECT_EQ(c.fragment, parts.fragment.ToString());
  }
}

TEST(CefParseURLTest, GivesCanonicalSpecAndCredentials) {
  CefURLParts parts;
  // The scheme is lowered, the host keeps its case, the default port 443 goes, and "/a/./b/../c"
  // shrinks to "/a/c".
  ASSERT_TRUE(CefParseURL("HTTPS://u:p@Example.com:443/a/./b/../c?x=1", parts));
  EXPECT_EQ("https://u:p@Example.com/a/c?x=1", parts.spec.ToString());
  EXPECT_EQ("u", parts.username.ToString());
  EXPECT_EQ("p", parts.password.ToString());

  // The path-only route builds its spec itself, from the lowered scheme and the unchanged rest.
  ASSERT_TRUE(CefParseURL("About:blank", parts));
  EXPECT_EQ("about:blank", parts.spec.ToString());
}

struct DecodeCase {
  const char* text;
  int rules;
  const char* expected;
};

// Leaves out UU_REPLACE_PLUS_WITH_SPACE, so a literal "+" survives under these rules.
constexpr int kPathRules = UU_SPACES | UU_PATH_SEPARATORS |
                           UU_URL_SPECIAL_CHARS_EXCEPT_PATH_SEPARATORS;

TEST(CefURIDecodeTest, DecodesWhatTheRulesAllow) {
  // Pins the numeric mask, so a change to the flag values stops the build.
  static_assert(kPathRules == 14);
  // In "%C3%41" the lead byte C3 needs a second byte from 80 to BF; 41 is not one, so "%C3" stays
  // and "%41" is then decoded alone to "A". "%ED%A0%80" would be a surrogate: after ED the second
  // byte may be at most 9F. In the "a+b%2B" row only the literal plus becomes a space, as "%2B"
  // needs the special-characters rule.
  const DecodeCase kCases[] = {
      {"a%20b%2Fc+d", kPathRules, "a b/c+d"},
      {"%5C%25%2B%26%23%3F%3D", kPathRules, "\\%+&#?="},
      {"%41%62%7E", kPathRules, "Ab~"},
      // A decoded "%25" is not decoded again.
      {"%2541", kPathRules, "%41"},
      // Control characters stay escaped whatever the rules.
      {"a%00b%0A%0d%1F%7F", kPathRules, "a%00b%0A%0d%1F%7F"},
      // Well-formed UTF-8 is decoded; malformed sequences stay escaped.
      {"caf%C3%A9", kPathRules, "caf\xC3\xA9"},
      {"%E2%82%AC%F0%9F%98%80", kPathRules, "\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"%C3", kPathRules, "%C3"},
      {"%C3%41", kPathRules, "%C3A"},
      {"%C0%AF", kPathRules, "%C0%AF"},
      {"%ED%A0%80", kPathRules, "%ED%A0%80"},
      {"%FF", kPathRules, "%FF"},
      // Broken escapes are kept as written.
      {"100%", kPathRules, "100%"},
      {"%4", kPathRules, "%4"},
      {"%zz%4g", kPathRules, "%zz%4g"},
      // Each group needs its own rule.
      {"a%20b%2Fc%26d%41", UU_NORMAL, "a%20b%2Fc%26dA"},
      {"a%20b%2Fc%26d", UU_SPACES, "a b%2Fc%26d"},
      {"a%20b%2Fc%5C%26d", UU_PATH_SEPARATORS, "a%20b/c\\%26d"},
      {"a%20b%2Fc%26d", UU_URL_SPECIAL_CHARS_EXCEPT_PATH_SEPARATORS,
       "a%20b%2Fc&d"},
      {"a+b%2B", UU_NORMAL | UU_REPLACE_PLUS_WITH_SPACE, "a b%2B"},
      {"a%20b", UU_NONE, "a%20b"},
      {"", kPathRules, ""},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const DecodeCase& c = kCases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.text);
    // The second argument has no effect, because CefURIDecode() ignores it.
    EXPECT_EQ(c.expected, CefURIDecode(c.text, false, c.rules).ToString());
  }
}

}  // namespace
