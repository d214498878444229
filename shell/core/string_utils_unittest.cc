/*
 * Pins down the edge behaviour of the string helpers: null and empty input, limits hit exactly and
 * passed by one, bytes above 0x7F, and what happens to an output argument when a call fails. The
 * larger tests loop over a local table of cases and open a SCOPED_TRACE with the row index, so a
 * failure names its row. Outputs are often preloaded with a marker such as 99, '#' or the pointer
 * 0x1, which tells an untouched output from one that was written. The tests share no state, so
 * their order does not matter.
 */
#include "shell/core/string_utils.h"

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/cef/cef_string.h"

namespace tsq_shell::core {
namespace {

using Pieces = std::vector<std::string>;

// ---- Predicates ------------------------------------------------------------

TEST(StringUtilsTest, EmptinessTreatsNullAsEmpty) {
  EXPECT_TRUE(StringIsEmpty(nullptr));
  EXPECT_TRUE(StringIsEmpty(""));
  EXPECT_FALSE(StringIsEmpty(" "));
  EXPECT_FALSE(StringNotEmpty(nullptr));
  EXPECT_FALSE(StringNotEmpty(""));
  EXPECT_TRUE(StringNotEmpty("x"));
  // The bytes C3 A9 encode a single character, so 3 shows that the length counts bytes, not
  // characters.
  EXPECT_EQ(GetStringLength("h\xC3\xA9"), 3u);
  EXPECT_EQ(StrLen(""), 0u);
}

TEST(StringUtilsTest, ComparisonsOrderBytesAndFoldAsciiOnly) {
  struct Case {
    const char* a;
    const char* b;
    int exact_sign;
    int folded_sign;
  };
  // "Z" against "a" shows why both signs are listed: as bytes 0x5A is below 0x61, but folded to
  // "z" it sorts after "a". In the C3 A9 rows a signed char comparison would put the text before
  // "e", giving -1 instead of 1.
  const Case kCases[] = {
      {"abc", "abc", 0, 0},
      {"abc", "ABC", 1, 0},
      {"abc", "abd", -1, -1},
      {"ab", "abc", -1, -1},
      {"Z", "a", -1, 1},
      // Bytes above 0x7F are compared unsigned and never folded.
      {"\xC3\xA9", "\xC3\x89", 1, 1},
      {"\xC3\xA9", "e", 1, 1},
      {"", "", 0, 0},
  };
  // The comparison functions promise only a sign, not a magnitude, so results are reduced to -1, 0
  // or 1 first. For 32 this gives 1 - 0 = 1, for -7 it gives 0 - 1 = -1.
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(testing::Message()
                 << "case " << i << ": " << c.a << " vs " << c.b);
    EXPECT_EQ(sign(CompareStrings(c.a, c.b)), c.exact_sign);
    EXPECT_EQ(sign(CompareStringsNoCase(c.a, c.b)), c.folded_sign);
    // Swapping the arguments must flip the sign, otherwise the function could not serve as a sort
    // order.
    EXPECT_EQ(sign(CompareStringsNoCase(c.b, c.a)), -c.folded_sign);
  }
}

TEST(StringUtilsTest, CharacterClassesAreAscii) {
  EXPECT_TRUE(IsDigit('0'));
  EXPECT_TRUE(IsDigit('9'));
  EXPECT_FALSE(IsDigit('a'));
  EXPECT_FALSE(IsDigit(static_cast<char>(0xB2)));  // superscript two
  EXPECT_TRUE(IsAlpha('a'));
  EXPECT_TRUE(IsAlpha('Z'));
  // '@' (0x40) comes just before 'A' and '[' (0x5B) just after 'Z', so a range check that is off
  // by one fails here.
  EXPECT_FALSE(IsAlpha('@'));
  EXPECT_FALSE(IsAlpha('['));
  EXPECT_FALSE(IsAlpha(static_cast<char>(0xE9)));
}

TEST(StringUtilsTest, SearchStringPointsIntoTheText) {
  const char* text = "one two two";
  // EXPECT_EQ on two char pointers compares addresses. "two" occurs at offsets 4 and 8, and the
  // result has to be the first one inside the caller's own text, not a copy.
  EXPECT_EQ(SearchString(text, "two"), text + 4);
  EXPECT_EQ(SearchString(text, "three"), nullptr);
  EXPECT_EQ(SearchString(text, ""), nullptr);
  EXPECT_EQ(SearchString(text, nullptr), nullptr);
  EXPECT_EQ(SearchString(nullptr, "two"), nullptr);
  EXPECT_EQ(SearchString("", "two"), nullptr);
}

TEST(StringUtilsTest, BeginsAndEndsWith) {
  struct Case {
    const char* s;
    const char* affix;
    bool ignore_case;
    bool begins;
    bool ends;
  };
  // An empty affix matches nothing here, unlike std::string_view::starts_with, which accepts it.
  // The last rows cover an affix longer than the text, one equal to it, and one that matches at
  // both ends.
  const Case kCases[] = {
      {"Bytes=0-1", "bytes", true, true, false},
      {"Bytes=0-1", "bytes", false, false, false},
      {"Bytes=0-1", "Bytes", false, true, false},
      {"photo.PNG", ".png", true, false, true},
      {"photo.PNG", ".png", false, false, false},
      {"abc", "", false, false, false},
      {"abc", "", true, false, false},
      {"", "a", false, false, false},
      {nullptr, "a", false, false, false},
      {"abc", nullptr, false, false, false},
      {"ab", "abc", true, false, false},
      {"abc", "abc", false, true, true},
      {"aXa", "a", false, true, true},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(testing::Message()
                 << "case " << i << ": " << (c.s ? c.s : "(null)") << " / "
                 << (c.affix ? c.affix : "(null)"));
    EXPECT_EQ(StringBeginsWith(c.s, c.affix, c.ignore_case), c.begins);
    EXPECT_EQ(StringEndsWith(c.s, c.affix, c.ignore_case), c.ends);
  }
}

TEST(StringUtilsTest, NumberGrammars) {
  struct Case {
    const char* s;
    bool integer;
    bool decimal;
  };
  // Rows accepted as integers are accepted as decimals too; the two differ only where a "."
  // appears. The twenty nines exceed even an unsigned 64-bit integer, so the check has to look at
  // the characters rather than convert them.
  const Case kCases[] = {
      {nullptr, false, false},
      {"", false, false},
      {"-", false, false},
      {"007", true, true},
      {"99999999999999999999", true, true},
      {"-12", true, true},
      {"+5", false, false},
      {" 5", false, false},
      {"5 ", false, false},
      {"--1", false, false},
      {"1-", false, false},
      {"5", true, true},
      {"5.", false, true},
      {".5", false, true},
      {"-.5", false, true},
      {"12.25", false, true},
      {".", false, false},
      {"-.", false, false},
      {"1.2.3", false, false},
      {"1..", false, false},
      {"1e5", false, false},
      {"1,5", false, false},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(testing::Message()
                 << "case " << i << ": '" << (c.s ? c.s : "(null)") << "'");
    EXPECT_EQ(StringIsInteger(c.s), c.integer);
    EXPECT_EQ(StringIsDecimalNumber(c.s), c.decimal);
  }
}

TEST(StringUtilsTest, ParseBooleanStringLeavesOutAloneOnFailure) {
  struct Case {
    const char* s;
    bool parsed;
    bool value;
  };
  const Case kCases[] = {
      {"true", true, true},    {"TRUE", true, true}, {"False", true, false},
      {"fAlSe", true, false},  {"1", false, false},  {"yes", false, false},
      {"true ", false, false}, {"", false, false},   {nullptr, false, false},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(testing::Message() << "case " << i);
    // Both starting values are needed: with false alone, a failing call that wrongly stored false
    // would go unnoticed. For "1" the result must be false and out must still equal start.
    for (bool start : {false, true}) {
      bool out = start;
      EXPECT_EQ(ParseBooleanString(c.s, &out), c.parsed);
      EXPECT_EQ(out, c.parsed ? c.value : start);
    }
  }
  // A null out makes the call fail even though the text itself is valid.
  EXPECT_FALSE(ParseBooleanString("true", nullptr));
}

// ---- Copying and formatting ------------------------------------------------

TEST(StringUtilsTest, DuplicateStringMakesAnIndependentArray) {
  EXPECT_EQ(DuplicateString(nullptr), nullptr);
  const char source[] = "copy me";
  // The array comes from new[], so it needs the char[] form of unique_ptr, which releases it with
  // delete[].
  std::unique_ptr<char[]> copy(DuplicateString(source));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy.get(), source);
  EXPECT_STREQ(copy.get(), source);
  // Null and empty differ: null gives null back, while "" gives a real array holding just the
  // terminator.
  std::unique_ptr<char[]> empty(DuplicateString(""));
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty.get(), "");
}

TEST(StringUtilsTest, CopyStringNeedsRoomForTheTerminator) {
  struct Case {
    unsigned int size;
    const char* s;
    bool copied;
  };
  // "abcde" takes 5 bytes plus the NUL, which fills size 6 exactly; "abcdef" would need 7. An
  // empty source counts as a failure although it would fit.
  const Case kCases[] = {
      {6, "abcde", true},    // exactly size - 1 characters
      {6, "abcdef", false},  // size characters
      {6, "", false},       {6, nullptr, false},
      {0, "a", false},      {2, "a", true},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(testing::Message() << "case " << i);
    char dest[8];
    // The fill makes a partial write visible, since a failed copy must leave each of the 8 bytes
    // as '#'. The array is larger than the sizes passed in the table, so bytes past the given size
    // are checked as well.
    std::memset(dest, '#', sizeof(dest));
    EXPECT_EQ(CopyString(dest, c.size, c.s), c.copied);
    if (c.copied) {
      EXPECT_STREQ(dest, c.s);
    } else {
      for (char ch : dest)
        EXPECT_EQ(ch, '#') << "dest changed on failure";
    }
  }
  EXPECT_FALSE(CopyString(nullptr, 4, "a"));
}

TEST(StringUtilsTest, PrintStringReportsOnlyWholeNonEmptyTexts) {
  char buffer[6];
  EXPECT_TRUE(PrintString(buffer, sizeof(buffer), "%s", "abcde"));
  EXPECT_STREQ(buffer, "abcde");
  // One character too many: cut, terminated, and reported.
  EXPECT_FALSE(PrintString(buffer, sizeof(buffer), "%s%d", "abcde", 1));
  EXPECT_STREQ(buffer, "abcde");
  // An empty result is reported as false although it fits, so false alone does not mean that the
  // text was cut.
  EXPECT_FALSE(PrintString(buffer, sizeof(buffer), "%s", ""));
  EXPECT_FALSE(PrintString(buffer, 0, "%d", 1));
  EXPECT_FALSE(PrintString(nullptr, 6, "%d", 1));
  EXPECT_TRUE(PrintCharString(buffer, sizeof(buffer), "%02d:%c", 7, 'x'));
  EXPECT_STREQ(buffer, "07:x");
  // Size 3 leaves room for two characters and the NUL, so "123" is cut to "12".
  EXPECT_FALSE(PrintCharString(buffer, 3, "%d", 123));
  EXPECT_STREQ(buffer, "12");
}

TEST(StringUtilsTest, ToLowerCaseKeepsNonAsciiBytes) {
  EXPECT_EQ(ToLowerCase("MiXeD 123"), "mixed 123");
  // C3 89 is a capital letter whose lower-case form is C3 A9. Only the ASCII T between the two
  // sequences may change.
  EXPECT_EQ(ToLowerCase("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");
  EXPECT_EQ(ToLowerCase(nullptr), "");
}

TEST(StringUtilsTest, CharConversionsHandOutCallerOwnedCopies) {
  using Convert = int (*)(const char*, char**);
  // Both conversions have the same signature and contract, so one loop runs the same checks on
  // each.
  for (Convert convert : {&TsqCharToUtf8, &Utf8ToTsqChar}) {
    // The pointer 0x1 is only a marker and is never dereferenced. It shows that the calls with
    // empty or null input really store null instead of leaving the variable alone.
    char* out = reinterpret_cast<char*>(0x1);
    // The length is in bytes: three letters plus two bytes for the accented one make 5.
    EXPECT_EQ(convert("caf\xC3\xA9", &out), 5);
    std::unique_ptr<char[]> owned(out);
    EXPECT_STREQ(owned.get(), "caf\xC3\xA9");

    out = reinterpret_cast<char*>(0x1);
    EXPECT_EQ(convert("", &out), 0);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<char*>(0x1);
    EXPECT_EQ(convert(nullptr, &out), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(convert("x", nullptr), 0);
  }
}

TEST(StringUtilsTest, Utf8ToTsqStringReplacesTheOldContent) {
  std::string out = "old";
  EXPECT_EQ(Utf8ToTsqString("new text", &out), 8);
  EXPECT_EQ(out, "new text");
  EXPECT_EQ(Utf8ToTsqString("", &out), 0);
  EXPECT_EQ(out, "");
  // The call before has already emptied the string, so it is refilled; otherwise the check that
  // null input clears it would pass without any work being done.
  out = "old";
  EXPECT_EQ(Utf8ToTsqString(nullptr, &out), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(Utf8ToTsqString("x", nullptr), 0);
}

TEST(StringUtilsTest, CefStringToTsqStringGivesUtf8) {
  EXPECT_EQ(CefStringToTsqString(CefString()), "");
  EXPECT_EQ(CefStringToTsqString(CefString("a\xE2\x82\xAC")), "a\xE2\x82\xAC");
  // Starting from a wide string forces a real conversion. U+00E9 lies above 0x7F and below 0x800,
  // so UTF-8 needs two bytes: 0xC0 | (0xE9 >> 6) = 0xC3 and 0x80 | (0xE9 & 0x3F) = 0xA9.
  EXPECT_EQ(CefStringToTsqString(CefString(std::wstring(L"\u00e9"))),
            "\xC3\xA9");
}

// ---- Numbers ---------------------------------------------------------------

TEST(StringUtilsTest, StringToIntReadsLikeAtoiAndClamps) {
  struct Case {
    const char* s;
    int value;
  };
  // The 32-bit limits themselves must come through exactly, and 2147483648, one above the maximum,
  // must clamp. The twenty-digit rows also overflow a 64-bit long, so clamping has to hold even
  // when the wider conversion is itself out of range.
  const Case kCases[] = {
      {nullptr, 0},
      {"", 0},
      {"42", 42},
      {"  -17xyz", -17},
      {"+8", 8},
      {"abc", 0},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      {"2147483648", INT_MAX},
      {"-99999999999999999999", INT_MIN},
      {"99999999999999999999", INT_MAX},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    EXPECT_EQ(StringToInt(kCases[i].s), kCases[i].value);
  }
}

TEST(StringUtilsTest, StringToLongAndUnsignedLongFollowStrtol) {
  char* end = nullptr;
  // A named array gives end something to be compared with. Offset 5 is the 'z': a blank, "0x" and
  // "1F" come before it, and 0x1F is 31.
  const char text[] = " 0x1Fz";
  EXPECT_EQ(StringToLong(text, &end, 16), 31);
  EXPECT_EQ(end, text + 5);
  // Octal 777 is 7 * 64 + 7 * 8 + 7 = 511, and the whole text is consumed, so end rests on the
  // terminator.
  EXPECT_EQ(StringToUnsignedLong("777", &end, 8), 511ul);
  EXPECT_EQ(*end, '\0');
  end = reinterpret_cast<char*>(0x1);
  EXPECT_EQ(StringToLong(nullptr, &end, 10), 0);
  EXPECT_EQ(end, nullptr);
  EXPECT_EQ(StringToUnsignedLong(nullptr, nullptr, 10), 0ul);
}

TEST(StringUtilsTest, StringToDoubleCountsDecimals) {
  EXPECT_DOUBLE_EQ(StringToDouble("2.5"), 2.5);
  EXPECT_DOUBLE_EQ(StringToDouble(" -0.125rest"), -0.125);
  EXPECT_DOUBLE_EQ(StringToDouble(nullptr), 0);
  EXPECT_DOUBLE_EQ(StringToDouble(""), 0);

  struct Case {
    const char* s;
    double value;
    unsigned int decimals;
  };
  const Case kCases[] = {
      {"12.25", 12.25, 2},
      {"7", 7, 0},
      {"5.", 5, 0},
      {".125", 0.125, 3},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    // Preloaded with 99 so that "7" and "5." prove that a 0 is actually stored when no digits
    // follow a point.
    unsigned int decimals = 99;
    EXPECT_DOUBLE_EQ(StringToDouble(kCases[i].s, &decimals), kCases[i].value);
    EXPECT_EQ(decimals, kCases[i].decimals);
  }
  unsigned int untouched = 99;
  EXPECT_DOUBLE_EQ(StringToDouble("", &untouched), 0);
  EXPECT_DOUBLE_EQ(StringToDouble(nullptr, &untouched), 0);
  EXPECT_EQ(untouched, 99u);
  // Without a place for the count, the two-argument form returns 0, not 1.5; the one-argument form
  // is the one to use when only the value matters.
  EXPECT_DOUBLE_EQ(StringToDouble("1.5", nullptr), 0);
}

// ---- Editing ---------------------------------------------------------------

TEST(StringUtilsTest, SplitStringKeepsEmptyPieces) {
  struct Case {
    const char* s;
    Pieces pieces;
  };
  // A text with n delimiters yields n + 1 pieces, so "," alone gives two empty ones. Blanks around
  // a piece are kept.
  const Case kCases[] = {
      {"a,,b", {"a", "", "b"}}, {",a", {"", "a"}}, {"a,", {"a", ""}},
      {",", {"", ""}},          {"abc", {"abc"}},  {" a , b", {" a ", " b"}},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << kCases[i].s);
    // The old element must disappear, as the function replaces the content of its output.
    Pieces out = {"stale"};
    SplitString(kCases[i].s, ',', &out);
    EXPECT_EQ(out, kCases[i].pieces);
  }
  Pieces kept = {"kept"};
  // Null and empty input return before the output is cleared, so the old element survives here, in
  // contrast to the loop above.
  SplitString("", ',', &kept);
  SplitString(nullptr, ',', &kept);
  EXPECT_EQ(kept, Pieces{"kept"});
  SplitString("a,b", ',', nullptr);
}

TEST(StringUtilsTest, SplitIgnoringSubStringsHonoursQuotesAndAppends) {
  struct Case {
    const char* s;
    Pieces pieces;
  };
  // Whether a comma splits depends on the number of quotes before it. In the first row the commas
  // have 0, 1 and 2 quotes before them, so the first and third split and the middle one stays. An
  // unclosed quote leaves the count odd to the end, so nothing after it splits.
  const Case kCases[] = {
      {"a,\"b,c\",d", {"a", "\"b,c\"", "d"}},
      {"\"x,y\"", {"\"x,y\""}},
      {"a,", {"a", ""}},
      {"\"unclosed,a,b", {"\"unclosed,a,b"}},
      {"\"\",\"\"", {"\"\"", "\"\""}},
      {"click(\"OK, go\"), 3", {"click(\"OK, go\")", " 3"}},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << kCases[i].s);
    // The element placed here must still come first afterwards, since this variant appends, unlike
    // SplitString().
    Pieces out = {"first"};
    SplitStringIgnoringSubStrings(kCases[i].s, ',', &out);
    Pieces expected = {"first"};
    expected.insert(expected.end(), kCases[i].pieces.begin(),
                    kCases[i].pieces.end());
    EXPECT_EQ(out, expected);
  }
  Pieces kept = {"kept"};
  SplitStringIgnoringSubStrings(nullptr, ',', &kept);
  SplitStringIgnoringSubStrings("", ',', &kept);
  EXPECT_EQ(kept, Pieces{"kept"});
}

TEST(StringUtilsTest, ReplaceSubStringNeverRescansInsertedText) {
  struct Case {
    std::string s;
    const char* find;
    const char* replacement;
    bool result;
    std::string expected;
  };
  // In the first row each of the three letters becomes two, giving six; scanning the inserted text
  // again would never finish. Finding nothing still counts as success, so the result tells valid
  // arguments from invalid ones, not whether something changed.
  const Case kCases[] = {
      {"aaa", "a", "aa", true, "aaaaaa"},
      {"a\\b\\c", "\\", "/", true, "a/b/c"},
      {"abcabc", "bc", "", true, "aa"},
      {"xyz", "q", "r", true, "xyz"},
      {"", "a", "b", true, ""},
      {"abab", "ab", "b", true, "bb"},
      {"abc", "", "x", false, "abc"},
      {"abc", nullptr, "x", false, "abc"},
      {"abc", "a", nullptr, false, "abc"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    std::string s = kCases[i].s;
    EXPECT_EQ(ReplaceSubString(&s, kCases[i].find, kCases[i].replacement),
              kCases[i].result);
    // Checked for the failing rows too, where the text must come back unchanged.
    EXPECT_EQ(s, kCases[i].expected);
  }
  EXPECT_FALSE(ReplaceSubString(nullptr, "a", "b"));
}

TEST(StringUtilsTest, RemoveCharacters) {
  // The doubled dash catches a loop that skips a character after erasing one, and the last dash
  // covers removal at the very end.
  std::string s = "a-b--c-";
  RemoveCharactersFromString(&s, '-');
  EXPECT_EQ(s, "abc");
  RemoveCharactersFromString(nullptr, '-');
}

TEST(StringUtilsTest, RemoveSurroundingCharacters) {
  struct Case {
    std::string s;
    bool front;
    bool back;
    std::string characters;
    std::string expected;
  };
  // The characters form a set, not a sequence: a blank and then a quote are stripped from the
  // front, a quote and then a blank from the back. Text made up wholly of such characters ends
  // empty even when one side alone is stripped, and the blank inside "a b" stays.
  const Case kCases[] = {
      {" \"x\" ", true, true, " \"", "x"},
      {" \"x\" ", true, false, " \"", "x\" "},
      {" \"x\" ", false, true, " \"", " \"x"},
      {" \"x\" ", false, false, " \"", " \"x\" "},
      {"\" \"", true, true, " \"", ""},
      {"\" \"", true, false, " \"", ""},
      {"\" \"", false, true, " \"", ""},
      {"a b", true, true, " ", "a b"},
      {"  ab  ", true, true, "", "  ab  "},
      {"", true, true, " ", ""},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(testing::Message()
                 << "case " << i << ": [" << kCases[i].s << "]");
    std::string s = kCases[i].s;
    RemoveSurroundingCharacters(s, kCases[i].front, kCases[i].back,
                                kCases[i].characters);
    EXPECT_EQ(s, kCases[i].expected);
  }
}

}  // namespace
}  // namespace tsq_shell::core
