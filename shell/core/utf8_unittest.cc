/*
 * Runs IsValidUtf8 over accepted and refused byte strings, including both sides of the upper
 * limit: F4 8F BF BF is U+10FFFF, and F4 90 80 80 is the value after it.
 */
#include "shell/core/utf8.h"

#include <string>

#include "gtest/gtest.h"

namespace tsq_shell::core {
namespace {

TEST(Utf8Test, Validity) {
  struct Case {
    // A std::string can hold the embedded NUL; the explicit length of 10 keeps the bytes after it.
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"caf\xc3\xa9", true},
      {"\xe2\x82\xac", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xf4\x8f\xbf\xbf", true},
      {std::string("nul\0inside", 10), true},
      {"\xff\xfe", false},
      {"\x80", false},
      {"\xc3", false},              // cut off
      {"\xe2\x82", false},          // cut off
      {"\xc0\xaf", false},          // overlong "/"
      {"\xe0\x80\xaf", false},      // overlong
      {"\xf0\x80\x80\xaf", false},  // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xc3\x28", false},          // not a continuation byte
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Names the row by index, since many of the texts are not printable.
    SCOPED_TRACE(testing::Message() << "case " << i);
    EXPECT_EQ(IsValidUtf8(cases[i].text), cases[i].valid);
  }
}

}  // namespace
}  // namespace tsq_shell::core
