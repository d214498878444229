/*
 * Exercises the URL helpers through their public functions: query strings, percent-decoding, typed
 * parameter validators, URL parts, path encoding and the cross-origin whitelist. Many of the tests
 * walk a table whose rows pair an input with the exact result, and refused input stands beside
 * accepted input. The validator tests read one shared parameter map from their fixture and give
 * the output variable a known value first, so that a failed call which writes to it is noticed.
 * Where log output matters, a LogCapture must be alive before the validator is called. The
 * whitelist tests change global state, which their fixture clears around each test.
 */
#include "shell/core/url_utils.h"

#include <string>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "platform/cef/cef_origin_whitelist.h"
#include "shell/core/rational_number.h"
#include "shell/core/test/log_capture.h"

namespace tsq_shell::core {
namespace {

TEST(QueryStringTest, GetUrlQueryParameters) {
  // The result starts after the '?' and stops before the '#'. The %2F escapes stay as they are,
  // because decoding is a separate step done by DecodeString.
  EXPECT_EQ("method=save&file=%2Ftmp%2Fa",
            GetUrlQueryParameters(
                "https://velkor-shell/api/file?method=save&file=%2Ftmp%2Fa#x"));
  // No query, text that is not a URL, empty text and null give the same empty string, so a caller
  // cannot tell these cases apart from the result.
  EXPECT_EQ("", GetUrlQueryParameters("https://velkor-shell/api/file"));
  EXPECT_EQ("", GetUrlQueryParameters("no url?a=b"));
  EXPECT_EQ("", GetUrlQueryParameters(""));
  EXPECT_EQ("", GetUrlQueryParameters(nullptr));
}

TEST(QueryStringTest, KeepsOnlyWellFormedPairsFirstOneWinning) {
  QueryParams params;
  // Only two pairs survive. The second "file" loses to the first, "x" has no '=', "y=" has no
  // value, "=z" has no name and "k=v=w" has a second '='. Values are stored undecoded, hence
  // "a%20b".
  ParseURLQueryString("method=save&file=a%20b&file=c&x&y=&=z&k=v=w", &params);
  QueryParams expected = {{"file", "a%20b"}, {"method", "save"}};
  EXPECT_EQ(expected, params);

  // Adds to what is there without replacing it.
  ParseURLQueryString("method=read&&new=1", &params);
  // "method" is already in the map, so "read" does not replace "save"; the empty piece between the
  // two '&' is skipped and only "new" is added.
  expected["new"] = "1";
  EXPECT_EQ(expected, params);

  // A null query must leave the map alone, and a null map must simply be tolerated.
  ParseURLQueryString(nullptr, &params);
  ParseURLQueryString("a=b", nullptr);
  EXPECT_EQ(expected, params);
}

// A '+' stays a plus sign and is not turned into a space. Escapes of control characters, here %00,
// %0A and %0D, stay as literal text, so a decoded path gains neither a NUL that would cut it short
// as a C string nor a line break. Escaped bytes above ASCII are decoded: %C3%A9 becomes the two
// UTF-8 bytes of one letter.
TEST(DecodeStringTest, DecodesPathCharactersButNeverControlCharacters) {
  struct Case {
    const char* text;
    const char* decoded;
  } const kCases[] = {
      {"a%20b%2Fc+d", "a b/c+d"},
      {"%2Fhome%2Fu%2FMy%20Movie%20%231%20%26%20more%25.tsq",
       "/home/u/My Movie #1 & more%.tsq"},
      {"C%3A%5CUsers%5Ca", "C:\\Users\\a"},
      {"%2Ftmp%2Fcaf%C3%A9", "/tmp/caf\xC3\xA9"},
      {"%2Ftmp%2Fa%00.txt", "/tmp/a%00.txt"},
      {"%2Ftmp%2Fa%0A%0D", "/tmp/a%0A%0D"},
      {"", ""},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(c.decoded, DecodeString(c.text)) << c.text;
}

// Holds one parameter map for the validator tests. "big" is one more than the largest 32-bit int,
// and "huge" does not fit in 64 bits either. The tests also ask for a parameter called "missing",
// so no entry of that name may be added here.
class ValidatorTest : public testing::Test {
 protected:
  QueryParams params_ = {
      {"int", "42"},         {"negative", "-7"},
      {"big", "2147483648"}, {"huge", "99999999999999999999"},
      {"float", "1.5"},      {"plus", "+3"},
      {"text", "abc"},       {"empty", ""},
      {"yes", "TRUE"},       {"no", "false"},
      {"maybe", "1"},        {"rate", "30000/1001"},
      {"half", "60/2"},
  };
};

// A leading minus is accepted but a leading plus is not, and a number outside the range of int is
// refused rather than clamped or wrapped.
TEST_F(ValidatorTest, IntegersWithinIntOnly) {
  struct Case {
    const char* param;
    bool ok;
    int value;
  } const kCases[] = {
      {"int", true, 42},  {"negative", true, -7}, {"big", false, 0},
      {"huge", false, 0}, {"float", false, 0},    {"plus", false, 0},
      {"text", false, 0}, {"empty", false, 0},    {"missing", false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.param);
    // No row expects 5, so the check below shows both that success writes the value and that
    // failure leaves the output alone.
    int out = 5;
    EXPECT_EQ(c.ok, ValidateIntQueryParam(c.param, "AVHandler", "get-info",
                                          params_, &out));
    EXPECT_EQ(c.ok ? c.value : 5, out);
  }
}

// Accepted fractions come back in lowest terms: 60/2 gives 30/1, -3/6 gives -1/2 and 0/5 gives
// 0/1. A sign is accepted on the numerator but not on the denominator, and both parts must be
// present as whole numbers. 4294967296/2 shows that the parts are read with more than 32 bits
// before they are reduced.
TEST_F(ValidatorTest, RationalNumbers) {
  struct Case {
    const char* value;
    bool ok;
    int64_t numerator;
    uint64_t denominator;
  } const kCases[] = {
      {"30000/1001", true, 30000, 1001},
      {"60/2", true, 30, 1},
      {"-3/6", true, -1, 2},
      {"0/5", true, 0, 1},
      {"4294967296/2", true, 2147483648, 1},
      {"1/0", false, 0, 0},
      {"1/-0", false, 0, 0},
      {"1/-2", false, 0, 0},
      {"1.5/2", false, 0, 0},
      {"1", false, 0, 0},
      {"1/2/3", false, 0, 0},
      {"/2", false, 0, 0},
      {"1/", false, 0, 0},
      {"99999999999999999999/1", false, 0, 0},
      {"1/99999999999999999999", false, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    // Each row gets its own map with a single entry, so the fixture's parameters play no part
    // here.
    QueryParams params = {{"start-time", c.value}};
    // 7/3 is already in lowest terms and matches no row, so a failed call must leave both parts
    // exactly like this.
    audio_video::RationalNumber out(7, 3);
    EXPECT_EQ(c.ok,
              ValidateRationalNumQueryParam("start-time", "AVHandler",
                                            "get-waveform", params, &out));
    EXPECT_EQ(c.ok ? c.numerator : 7, out.numerator());
    EXPECT_EQ(c.ok ? c.denominator : 3, out.denominator());
  }
}

TEST_F(ValidatorTest, StringsAndBooleans) {
  std::string text = "unchanged";
  EXPECT_TRUE(ValidateStringQueryParam("text", "H", "m", params_, &text));
  EXPECT_EQ("abc", text);
  // An empty value fails just as a missing one does, and neither call touches the "abc" left by
  // the successful call.
  EXPECT_FALSE(ValidateStringQueryParam("empty", "H", "m", params_, &text));
  EXPECT_FALSE(ValidateStringQueryParam("missing", "H", "m", params_, &text));
  EXPECT_EQ("abc", text);

  bool flag = false;
  // The output goes by reference here and by pointer in the "no" case, which covers both
  // overloads. "TRUE" also shows that upper case is accepted.
  EXPECT_TRUE(ValidateBooleanQueryParam("yes", "H", "m", params_, flag));
  EXPECT_TRUE(flag);
  EXPECT_TRUE(ValidateBooleanQueryParam("no", "H", "m", params_, &flag));
  EXPECT_FALSE(flag);
  // Starts from true so that a failed call which reset the flag to false would be seen. "1" does
  // not count as a boolean.
  flag = true;
  for (const char* param : {"maybe", "empty", "missing"}) {
    EXPECT_FALSE(ValidateBooleanQueryParam(param, "H", "m", params_, flag))
        << param;
    EXPECT_TRUE(flag) << param;
  }
}

// The first four calls name parameters that exist and hold good values, so the null output alone
// makes them fail. The last two have a good output but an empty or null parameter name.
TEST_F(ValidatorTest, NullOutOrEmptyNameFailsSilently) {
  test::LogCapture log;
  EXPECT_FALSE(ValidateIntQueryParam("int", "H", "m", params_, nullptr));
  EXPECT_FALSE(ValidateStringQueryParam("text", "H", "m", params_, nullptr));
  EXPECT_FALSE(
      ValidateRationalNumQueryParam("rate", "H", "m", params_, nullptr));
  // A reference cannot be null, so this case exists for the pointer overload only, which the cast
  // selects.
  EXPECT_FALSE(ValidateBooleanQueryParam("yes", "H", "m", params_,
                                         static_cast<bool*>(nullptr)));
  int out = 0;
  EXPECT_FALSE(ValidateIntQueryParam("", "H", "m", params_, &out));
  EXPECT_FALSE(ValidateIntQueryParam(nullptr, "H", "m", params_, &out));
  EXPECT_EQ(0u, GetLogSeverityCount(ERROR));
}

// Fixes the exact wording, including the two spaces after "boolean value". The rational and
// boolean messages end with the refused value, while the integer and string messages leave it out.
TEST_F(ValidatorTest, LogLinesNameParameterHandlerAndMethod) {
  struct Case {
    const char* param;
    int kind;  // 0 int, 1 string, 2 rational, 3 boolean
    const char* logged;
  } const kCases[] = {
      {"missing", 0,
       "missing parameter is missing in AVHandler get-info request\n"},
      {"huge", 0,
       "huge parameter is not a valid integer in AVHandler get-info "
       "request\n"},
      {"empty", 1, "empty is empty in AVHandler get-info request\n"},
      {"text", 2,
       "text parameter is not a valid rational number in AVHandler get-info "
       "request. value=abc\n"},
      {"maybe", 3,
       "maybe parameter is not a valid boolean value  in AVHandler get-info "
       "request. value=1\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.param);
    // A new capture for each row: the text and the count of one error checked below must come from
    // this row alone.
    test::LogCapture log;
    int number = 0;
    std::string text;
    audio_video::RationalNumber rational;
    bool flag = false;
    // Starts as true, so the check after the switch passes only if the chosen validator really
    // returned false.
    bool ok = true;
    switch (c.kind) {
      case 0:
        ok = ValidateIntQueryParam(c.param, "AVHandler", "get-info", params_,
                                   &number);
        break;
      case 1:
        ok = ValidateStringQueryParam(c.param, "AVHandler", "get-info", params_,
                                      &text);
        break;
      case 2:
        ok = ValidateRationalNumQueryParam(c.param, "AVHandler", "get-info",
                                           params_, &rational);
        break;
      default:
        ok = ValidateBooleanQueryParam(c.param, "AVHandler", "get-info",
                                       params_, flag);
        break;
    }
    EXPECT_FALSE(ok);
    std::string logged = log.Text();
    // Matches the source file name up to the colon and leaves the line number open, so moving code
    // within that file does not break the test.
    EXPECT_NE(std::string::npos, logged.find("shell/core/url_utils.cc:"))
        << logged;
    // Including the "] " that closes the log prefix ties down the start of the message as well as
    // its end.
    EXPECT_TRUE(logged.ends_with(std::string("] ") + c.logged)) << logged;
    EXPECT_EQ(1u, GetLogSeverityCount(ERROR));
  }

  // Without both names nothing is logged.
  test::LogCapture log;
  int number = 0;
  // The calls still fail as before; only the message is dropped. An empty handler name and a null
  // method name both count as absent.
  EXPECT_FALSE(
      ValidateIntQueryParam("missing", "", "get-info", params_, &number));
  EXPECT_FALSE(
      ValidateIntQueryParam("huge", "AVHandler", nullptr, params_, &number));
  EXPECT_EQ(0u, GetLogSeverityCount(ERROR));
}

// The scheme comes back in lower case while host and origin keep the letter case of the input. The
// port belongs to the origin but not to the host. about:blank and file URLs are valid yet have no
// host, and their origin is then empty too.
TEST(UrlPartsTest, SchemeHostOriginAndValidity) {
  struct Case {
    const char* url;
    bool valid;
    const char* scheme;
    const char* host;
    const char* origin;
  } const kCases[] = {
      {"http://localhost:8080/index.html", true, "http", "localhost",
       "http://localhost:8080"},
      {"HTTPS://App.Example/a?b", true, "https", "App.Example",
       "https://App.Example"},
      {"about:blank", true, "about", "", ""},
      {"file:///tmp/a.html", true, "file", "", ""},
      {"not a url", false, "", "", ""},
      {"", false, "", "", ""},
      {nullptr, false, "", "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url ? c.url : "(null)");
    EXPECT_EQ(c.valid, UrlIsValid(c.url));
    EXPECT_EQ(c.scheme, GetUrlScheme(c.url));
    EXPECT_EQ(c.host, GetUrlHost(c.url));
    EXPECT_EQ(c.origin, GetUrlOrigin(c.url));
  }
}

// A subdomain matches only at a dot: "x.y.z" is from "y.z" but "xy.z" is not. Letter case is
// ignored, and an empty or null argument on either side never matches.
TEST(UrlPartsTest, HostIsFromDomain) {
  struct Case {
    const char* host;
    const char* domain;
    bool from;
  } const kCases[] = {
      {"x.y.z", "y.z", true},     {"y.z", "y.z", true},
      {"xy.z", "y.z", false},     {"y.z.y.z", "y.z", false},
      {"Y.Z", "y.z", true},       {"a.B.example", "b.EXAMPLE", true},
      {"y.z.evil", "y.z", false}, {"z", "y.z", false},
      {"", "y.z", false},         {"x.y.z", "", false},
      {nullptr, "y.z", false},    {"x.y.z", nullptr, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.from, UrlHostIsFromDomain(c.host, c.domain))
        << (c.host ? c.host : "(null)") << " / "
        << (c.domain ? c.domain : "(null)");
  }
}

// Hosts alone are compared, without regard to letter case, so a different scheme or port does not
// matter.
TEST(UrlPartsTest, SameDomain) {
  EXPECT_TRUE(
      URLsAreFromSameDomain("https://A.example/x", "http://a.EXAMPLE:9"));
  EXPECT_FALSE(
      URLsAreFromSameDomain("https://a.example/", "https://b.example/"));
  // Neither has a host, so both count as the same domain.
  EXPECT_TRUE(URLsAreFromSameDomain("about:blank", "file:///tmp/x"));
  EXPECT_TRUE(URLsAreFromSameDomain("junk", "more junk"));
  // An empty or null URL fails before hosts count, even when the other URL has no host either.
  EXPECT_FALSE(URLsAreFromSameDomain("", "about:blank"));
  EXPECT_FALSE(URLsAreFromSameDomain("about:blank", nullptr));
}

// The percent sign has to be encoded before the other characters. Otherwise the space in the first
// row would become %20 and then %2520. A "%20" already in a path is taken as literal text and does
// become "%2520". Backslashes turn into slashes, while '#', '?', '&' and non-ASCII bytes pass
// through unchanged.
TEST(UrlEncodeFilePathTest, EncodesInOrderWithoutDoubleEncoding) {
  struct Case {
    const char* path;
    const char* encoded;
  } const kCases[] = {
      {"/a/100% done!.txt", "/a/100%25%20done%21.txt"},
      {"/a/%20", "/a/%2520"},
      {"C:\\x\\$^{}`'\".txt", "C:/x/%24%5E%7B%7D%60%27%22.txt"},
      {"/a/#?&caf\xC3\xA9", "/a/#?&caf\xC3\xA9"},
      {"", ""},
  };
  for (const Case& c : kCases) {
    // The encoder rewrites its argument in place, so it works on a copy of the table's text.
    std::string path = c.path;
    UrlEncodeFilePath(&path);
    EXPECT_EQ(c.encoded, path) << c.path;
  }
  UrlEncodeFilePath(nullptr);
}

// Whitelist entries outlive the test that adds them. Clearing before and after keeps entries of
// other tests out of this one and its own entries out of theirs.
class WhitelistTest : public testing::Test {
 protected:
  void SetUp() override { CefClearCrossOriginWhitelist(); }
  void TearDown() override { CefClearCrossOriginWhitelist(); }
};

// The rows cover localhost in any letter case, the sign-in host and a subdomain of the internal
// domain. "localhost.evil.example" shows that merely beginning with a known host name is not
// enough. allow_http follows the scheme of the page, whatever its host.
TEST_F(WhitelistTest, TrustedPagesReachTheStaticContentDomain) {
  const std::string sign_in_page =
      std::string("https://") + build_settings::kSignInHost + "/app";
  const std::string internal_page =
      std::string("https://tools.") + build_settings::kInternalDomain + "/";
  struct Case {
    std::string url;
    std::string origin;
    bool allow_http;
    bool trusted;
  } const kCases[] = {
      {"http://localhost:8080/index.html", "http://localhost:8080", true, true},
      {"https://LOCALHOST/", "https://LOCALHOST", false, true},
      {sign_in_page, std::string("https://") + build_settings::kSignInHost,
       false, true},
      {internal_page,
       std::string("https://tools.") + build_settings::kInternalDomain, false,
       true},
      {"https://evil.example/", "https://evil.example", false, false},
      {"http://localhost.evil.example/", "http://localhost.evil.example", true,
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    TsqWhitelist whitelist = GetWhitelistForUrl(c.url.c_str());
    EXPECT_EQ(c.origin, whitelist.origin);
    EXPECT_EQ(c.allow_http, whitelist.allow_http);
    // A page that is not recognised still gets its origin and allow_http filled in; the empty
    // domain list is what denies it access.
    std::vector<std::string> domains;
    if (c.trusted)
      domains.push_back(build_settings::kStaticContentDomain);
    EXPECT_EQ(domains, whitelist.target_domains);
  }
}

TEST_F(WhitelistTest, PagesWithoutHostGetNothing) {
  // The cast gives the null the same type as the literals; with a bare nullptr the element type of
  // the list could not be deduced.
  for (const char* url : {"about:blank", "file:///tmp/a.html", "junk", "",
                          static_cast<const char*>(nullptr)}) {
    TsqWhitelist whitelist = GetWhitelistForUrl(url);
    EXPECT_EQ("", whitelist.origin) << (url ? url : "(null)");
    EXPECT_FALSE(whitelist.allow_http);
    EXPECT_TRUE(whitelist.target_domains.empty());
  }
}

TEST_F(WhitelistTest, SetWhitelistReplacesTheEntries) {
  // An unrelated entry is put in first, so the comparison below fails if SetWhitelist merely adds
  // to the list.
  ASSERT_TRUE(CefAddCrossOriginWhitelistEntry("https://old.example", "https",
                                              "old.example", true));
  // The http page has allow_http set, so the static content domain is expected once for https and
  // once for http. Comparing vectors checks that order too.
  SetWhitelist(GetWhitelistForUrl("http://localhost:8080/index.html"));
  const std::string domain = build_settings::kStaticContentDomain;
  std::vector<CefCrossOriginWhitelistEntry> expected = {
      {"http://localhost:8080", "https", domain, true},
      {"http://localhost:8080", "http", domain, true},
  };
  EXPECT_EQ(expected, CefGetCrossOriginWhitelist());
  // The request goes to a subdomain of the listed domain, which the final true in the entries
  // permits.
  EXPECT_TRUE(CefCrossOriginWhitelistAllows(
      "http://localhost:8080", "https://static." + domain + "/a.json"));

  // A whitelist without target domains still clears the list, so the grants of the previous page
  // do not carry over to the next.
  SetWhitelist(GetWhitelistForUrl("https://evil.example/"));
  EXPECT_TRUE(CefGetCrossOriginWhitelist().empty());
}

}  // namespace
}  // namespace tsq_shell::core
