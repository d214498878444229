/*
 * Tests the base64 functions with fixed pairs, round trips, malformed text and appending. Valid
 * input is checked in both directions, and the failure cases also check that the output string is
 * left alone.
 */
#include "platform/devtools/base64.h"

#include <string>

#include <gtest/gtest.h>

namespace tsq_platform::devtools {
namespace {

using std::string_literals::operator""s;

TEST(Base64Test, EncodesAndDecodesKnownVectors) {
  struct Case {
    // A std::string rather than a C string, because the case of three zero bytes would otherwise
    // end at its first byte.
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\0\0\0"s, "AAAA"},
      {"\xff\xfe\xfd", "//79"},
      {"\xfb\xff", "+/8="},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(Base64Encode(cases[i].bytes), cases[i].text) << "case " << i;
    // Old contents show that Base64Decode replaces rather than appends.
    std::string decoded = "junk";
    EXPECT_TRUE(Base64Decode(cases[i].text, &decoded)) << "case " << i;
    EXPECT_EQ(decoded, cases[i].bytes) << "case " << i;
  }
}

TEST(Base64Test, RoundTripsEveryByteValueAtEveryAlignment) {
  std::string all;
  for (int i = 0; i < 256; ++i)
    all.push_back(static_cast<char>(i));
  // Dropping 0, 1 or 2 leading bytes leaves lengths 256, 255 and 254, whose remainders by three
  // are 1, 0 and 2, so each form of padding occurs.
  for (size_t shift = 0; shift < 3; ++shift) {
    std::string bytes = all.substr(shift);
    std::string decoded;
    ASSERT_TRUE(Base64Decode(Base64Encode(bytes), &decoded)) << shift;
    EXPECT_EQ(decoded, bytes) << shift;
  }
}

TEST(Base64Test, RejectsMalformedText) {
  const char* cases[] = {
      "Zg=",       // length not a multiple of four
      "Zg",        // missing padding
      "Z===",      // too much padding
      "Zg==Zg==",  // padding in the middle
      "Zm9v\n",    // whitespace
      "Zm9-",      // URL-safe alphabet
      "Zh==",      // non-zero unused bits
      "Zm9=",      // non-zero unused bits
      "====",
  };
  for (const char* text : cases) {
    std::string out = "kept";
    EXPECT_FALSE(Base64DecodeAppend(text, &out)) << text;
    // A failed append leaves what was there.
    EXPECT_EQ(out, "kept") << text;
  }
}

TEST(Base64Test, AppendAddsToExistingContents) {
  // Seven characters, so the appended group begins off a multiple of four: grouping counts from
  // the new bytes, not from the string's start.
  std::string text = "prefix:";
  Base64EncodeAppend("foo", &text);
  EXPECT_EQ(text, "prefix:Zm9v");
  std::string bytes = "ab";
  ASSERT_TRUE(Base64DecodeAppend("Y2Q=", &bytes));
  EXPECT_EQ(bytes, "abcd");
}

}  // namespace
}  // namespace tsq_platform::devtools
