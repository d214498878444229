/*
 * Exercises the cross-origin whitelist through its public functions: adding, listing, clearing and
 * checking. The tests cover how spelling variants collapse into one entry, which incomplete
 * entries are refused, and which pairs of origin and target URL are allowed. Expected values are
 * in normalized form, because that is how the list stores them.
 */
#include "platform/cef/cef_origin_whitelist.h"

#include <gtest/gtest.h>

namespace {

// The list belongs to the process and outlives a test, so it is emptied on both sides of each one;
// otherwise entries would leak into the next test's expectations.
class CefOriginWhitelistTest : public testing::Test {
 protected:
  void SetUp() override { CefClearCrossOriginWhitelist(); }
  void TearDown() override { CefClearCrossOriginWhitelist(); }
};

TEST_F(CefOriginWhitelistTest, KeepsEntriesInOrderWithoutDuplicates) {
  EXPECT_TRUE(CefAddCrossOriginWhitelistEntry("http://localhost:8080/", "https",
                                              "Vantor.com", true));
  EXPECT_TRUE(CefAddCrossOriginWhitelistEntry("http://localhost:8080", "HTTP",
                                              "vantor.com", true));
  // The same entry again, written differently.
  EXPECT_TRUE(CefAddCrossOriginWhitelistEntry("HTTP://LOCALHOST:8080", "https",
                                              "vantor.com", true));
  // Three adds leave two entries: the first and third differ only in letter case and a trailing
  // slash, so both normalize to the same one.
  std::vector<CefCrossOriginWhitelistEntry> expected = {
      {"http://localhost:8080", "https", "vantor.com", true},
      {"http://localhost:8080", "http", "vantor.com", true},
  };
  EXPECT_EQ(expected, CefGetCrossOriginWhitelist());

  EXPECT_TRUE(CefClearCrossOriginWhitelist());
  EXPECT_TRUE(CefGetCrossOriginWhitelist().empty());
}

TEST_F(CefOriginWhitelistTest, RefusesIncompleteEntries) {
  EXPECT_FALSE(CefAddCrossOriginWhitelistEntry("", "https", "a.com", true));
  // "about:blank" parses but has no host, and "localhost" below has no scheme, so both give an
  // empty source origin.
  EXPECT_FALSE(
      CefAddCrossOriginWhitelistEntry("about:blank", "https", "a.com", true));
  EXPECT_FALSE(
      CefAddCrossOriginWhitelistEntry("localhost", "https", "a.com", true));
  EXPECT_FALSE(
      CefAddCrossOriginWhitelistEntry("http://localhost", "", "a.com", true));
  EXPECT_FALSE(
      CefAddCrossOriginWhitelistEntry("http://localhost", "https", "", true));
  EXPECT_TRUE(CefGetCrossOriginWhitelist().empty());
}

struct AllowCase {
  const char* origin;
  const char* target;
  bool allowed;
};

TEST_F(CefOriginWhitelistTest, AllowsOnlyMatchingOriginProtocolAndHost) {
  ASSERT_TRUE(CefAddCrossOriginWhitelistEntry("http://localhost:8080", "https",
                                              "vantor.com", true));
  ASSERT_TRUE(CefAddCrossOriginWhitelistEntry("https://app.example", "https",
                                              "data.example", false));
  // The port and scheme are part of the source origin, so 9090 and https fail against the first
  // entry. "evilvantor.com" ends in the domain but without a dot before it, and
  // "vantor.com.evil.example" merely starts with it. The second entry takes no subdomains.
  const AllowCase kCases[] = {
      {"http://localhost:8080", "https://vantor.com/a.json", true},
      {"http://localhost:8080/", "https://static.vantor.com/a.json", true},
      {"http://LOCALHOST:8080", "https://Static.Vantor.COM/a", true},
      {"http://localhost:8080", "http://vantor.com/a.json", false},
      {"http://localhost:8080", "https://evilvantor.com/a", false},
      {"http://localhost:8080", "https://vantor.com.evil.example/a", false},
      {"http://localhost:9090", "https://vantor.com/a", false},
      {"https://localhost:8080", "https://vantor.com/a", false},
      {"https://app.example", "https://data.example/x", true},
      {"https://app.example", "https://sub.data.example/x", false},
      {"", "https://vantor.com/a", false},
      {"http://localhost:8080", "not a url", false},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << kCases[i].origin
                                    << " -> " << kCases[i].target);
    EXPECT_EQ(kCases[i].allowed, CefCrossOriginWhitelistAllows(
                                     kCases[i].origin, kCases[i].target));
  }
  // The pair checked next is the one the first row allowed, so a refusal shows that clearing takes
  // effect at once.
  CefClearCrossOriginWhitelist();
  EXPECT_FALSE(CefCrossOriginWhitelistAllows("http://localhost:8080",
                                             "https://vantor.com/a.json"));
}

}  // namespace
