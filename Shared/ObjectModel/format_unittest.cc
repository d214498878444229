/*
 * Pins down the formatter's output with tables of format, arguments and expected text. One table
 * pairs conversions with suitable arguments, the other with missing, surplus or ill-matched ones.
 * Two further tests cover the cap on field widths and the variadic wrapper.
 */
#include "Shared/ObjectModel/format.h"

#include <gtest/gtest.h>

namespace tsq_shared {
namespace {

// The last row shows that a signed argument under an unsigned conversion is reinterpreted, not
// rejected: -1 prints as 2^64 - 1.
TEST(FormatTest, AppliesEachConversionToItsTypedArgument) {
  auto error = Error::Make("net", 7, "gone");
  // An empty pointer, for the row that expects "(null)".
  std::shared_ptr<const Object> none;
  struct Case {
    const char* format;
    FormatArgs args;
    const char* expected;
  } const kCases[] = {
      {"plain text", {}, "plain text"},
      {"%@ and %@",
       {String::Make("a"), error},
       "a and Error Domain=net Code=7 \"gone\""},
      {"[%@]", {none}, "[(null)]"},
      {"[%@]", {std::string("text")}, "[text]"},
      {"%s|%s",
       {"c string", static_cast<const char*>(nullptr)},
       "c string|(null)"},
      {"%d %i %u", {-5, int64_t{-9000000000}, 42u}, "-5 -9000000000 42"},
      {"%tu %lu %llu %zu", {size_t{1}, 2ul, 3ull, size_t{4}}, "1 2 3 4"},
      {"%02d:%02d", {3, 7}, "03:07"},
      {"%-4d|%4d|%+d", {1, 2, 3}, "1   |   2|+3"},
      {"%x %X %o %#x", {255u, 255u, 8u, 16u}, "ff FF 10 0x10"},
      {"%.2f %g %e", {2.5, 0.25, 1.0}, "2.50 0.25 1.000000e+00"},
      {"%Lf", {static_cast<long double>(1.5)}, "1.500000"},
      {"%c%c", {'o', 'k'}, "ok"},
      {"%p %p", {reinterpret_cast<const void*>(0x1f), nullptr}, "0x1f 0x0"},
      {"100%%", {}, "100%"},
      {"%5s|%-5s|%.2s", {"ab", "cd", "xyz"}, "   ab|cd   |xy"},
      {"%lu", {int64_t{-1}}, "18446744073709551615"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    // One side is a std::string, so this compares text and not pointers. The index and format name
    // the failing row.
    EXPECT_EQ(c.expected, FormatString(c.format, c.args))
        << "case " << i << ": " << c.format;
  }
}

// In "%-08" the parser reads flag '-', flag '0' and width 8, then runs out of text, so the piece
// is kept and its argument goes unused.
TEST(FormatTest, MismatchedFormatsNeverReadPastTheirArguments) {
  struct Case {
    const char* format;
    FormatArgs args;
    const char* expected;
  } const kCases[] = {
      // Conversions without an argument stay as written.
      {"%@ and %d and %s", {String::Make("one")}, "one and %d and %s"},
      {"%n %k %@", {1}, "%n %k 1"},
      // A trailing, unfinished conversion is kept too.
      {"50%", {}, "50%"},
      {"%-08", {1}, "%-08"},
      // An argument of another kind shows as well as its kind allows.
      {"%d", {String::Make("seven")}, "seven"},
      {"%f", {"text"}, "text"},
      {"%@ %@", {3, 2.5}, "3 2.5"},
      {"%s", {reinterpret_cast<const void*>(0x10)}, "0x10"},
      // Extra arguments are ignored.
      {"%d", {1, 2, 3}, "1"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    EXPECT_EQ(c.expected, FormatString(c.format, c.args))
        << "case " << i << ": " << c.format;
  }
}

TEST(FormatTest, HugeFieldWidthsAreCapped) {
  std::string text = Format("%999999999d", 1);
  // The number is right-aligned: 4095 spaces, then the digit.
  EXPECT_EQ(4096u, text.size());
  EXPECT_EQ('1', text.back());
}

TEST(FormatTest, VariadicFormMatchesTheListForm) {
  // Mixes an integer and an object to show that each argument of the pack keeps its own type on
  // the way into the list.
  EXPECT_EQ("Line 12 says: ok",
            Format("Line %tu says: %@", size_t{12}, String::Make("ok")));
}

}  // namespace
}  // namespace tsq_shared
