/*
 * Checks the date, MIME type and Range header helpers against exact texts and values. Buffer
 * limits are tried at the exact size and one byte below it, since the terminating null has to fit
 * too. The Range table also compares the list after a failed parse, because pieces read before the
 * failure stay in it.
 */
#include "shell/core/http_utils.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace tsq_shell::core {
namespace {

TEST(GetHttpResponseTimeTest, FormatsUtcInEnglish) {
  char buffer[64];
  ASSERT_TRUE(GetHttpResponseTime(1646661909, buffer, sizeof(buffer)));
  EXPECT_STREQ("Mon, 07 Mar 2022 14:05:09 GMT", buffer);
  // Zero is a valid time, the epoch itself, and not a sign for "no time".
  ASSERT_TRUE(GetHttpResponseTime(0, buffer, sizeof(buffer)));
  EXPECT_STREQ("Thu, 01 Jan 1970 00:00:00 GMT", buffer);

  // 29 characters need 30 bytes.
  EXPECT_TRUE(GetHttpResponseTime(0, buffer, 30));
  EXPECT_FALSE(GetHttpResponseTime(0, buffer, 29));
  EXPECT_FALSE(GetHttpResponseTime(0, buffer, 0));
  EXPECT_FALSE(GetHttpResponseTime(0, nullptr, 64));
}

TEST(GetMimeTypeTest, LooksUpTheTableIgnoringCase) {
  struct Case {
    const char* extension;
    const char* type;  // null: not found
  } const kCases[] = {
      {"png", "image/png"},
      {"PNG", "image/png"},
      {"js", "application/x-javascript"},
      {"json", "text/json"},
      {"Json", "text/json"},
      {"xml", "text/xml"},
      {"html", "text/html"},
      {"ZIP", "application/x-zip-compressed"},
      {"opus", "audio/ogg"},
      {"webm", "video/webm"},
      {"webp", nullptr},
      {"", nullptr},
      {"b/c", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.extension);
    char buffer[150] = "";
    // A null type in the row stands for an expected failure, so one table covers both outcomes.
    EXPECT_EQ(c.type != nullptr, GetMimeType(c.extension, buffer, 150));
    if (c.type) {
      EXPECT_STREQ(c.type, buffer);
    }
  }
  // "image/png" has 9 characters and needs 10 bytes with its terminator, so 9 must fail and 10
  // must do.
  char small[9];
  EXPECT_FALSE(GetMimeType("png", small, sizeof(small)));
  char exact[10];
  EXPECT_TRUE(GetMimeType("png", exact, sizeof(exact)));
  EXPECT_FALSE(GetMimeType(nullptr, exact, sizeof(exact)));
  EXPECT_FALSE(GetMimeType("png", nullptr, 10));
}

TEST(GetMimeTypeTest, TableHasEveryRowOnce) {
  size_t rows = 0;
  for (const MimeTypeEntry* row = kBasicMimeTypes; row->extension; ++row) {
    // Compares each row with the ones before it, which covers every pair once. The lookup stops at
    // the first match, so a repeated extension would leave its later row unreachable.
    for (const MimeTypeEntry* other = kBasicMimeTypes; other != row; ++other)
      EXPECT_STRNE(row->extension, other->extension);
    ++rows;
  }
  // The closing null row isn't counted. Adding or removing a type means changing this number.
  EXPECT_EQ(33u, rows);
}

TEST(ParseHttpRangeRequestStringTest, ReadsByteRanges) {
  constexpr int64_t kOpen = -1;
  struct Case {
    const char* header;
    bool ok;
    // The list expected afterwards, also when `ok` is false: "bytes=0-1,9-3" fails at its second
    // piece but keeps {0, 1}. A piece without a dash reads as open, so "bytes=0-1,5" gives {5,
    // -1}, whereas "bytes=0" fails because the header as a whole has no dash.
    HttpByteRanges ranges;
  } const kCases[] = {
      {"bytes=0-499", true, {{0, 499}}},
      {"bytes=500-", true, {{500, kOpen}}},
      {"bytes=0-1,4-9", true, {{0, 1}, {4, 9}}},
      {"bytes=0-1,5", true, {{0, 1}, {5, kOpen}}},
      {"bytes=5-5", true, {{5, 5}}},
      {"BYTES=0-9", true, {{0, 9}}},
      {"bytes=0-1, 4-9", true, {{0, 1}, {4, 9}}},
      // Offsets past 2 GiB and 4 GiB.
      {"bytes=2147483648-4294967297", true, {{2147483648LL, 4294967297LL}}},
      {"bytes=9223372036854775806-9223372036854775807",
       true,
       {{9223372036854775806LL, 9223372036854775807LL}}},
      {"bytes=9223372036854775808-", false, {}},
      {"bytes=0-9223372036854775808", false, {}},
      {"bytes=-500", false, {}},
      {"bytes=9-3", false, {}},
      {"bytes=0-1,", false, {{0, 1}}},
      {"bytes=0-1,,2-3", false, {{0, 1}}},
      {"bytes=0-1,9-3", false, {{0, 1}}},
      {"bytes=0", false, {}},
      {"byte=0-1", false, {}},
      {"items=0-1", false, {}},
      {"bytes=", false, {}},
      {"", false, {}},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.header);
    // A new list for each case, because the parser appends: leftover ranges would spoil the
    // comparison and could turn a failure into success.
    HttpByteRanges ranges;
    EXPECT_EQ(c.ok, ParseHttpRangeRequestString(c.header, &ranges));
    EXPECT_EQ(c.ranges, ranges);
  }
  EXPECT_FALSE(ParseHttpRangeRequestString(nullptr, nullptr));
  // The header is valid here, so the null list alone has to cause the refusal.
  EXPECT_FALSE(ParseHttpRangeRequestString("bytes=0-1", nullptr));
}

}  // namespace
}  // namespace tsq_shell::core
