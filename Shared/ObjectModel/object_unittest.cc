/*
 * Pins down equality, hashing and text output of the object model, along with UTF-8 checking.
 * Number comparison and UTF-8 validation are driven by tables whose loops print the index of a
 * failing row, so a new case needs only a new row. The remaining tests build small values in place
 * and check them directly.
 */
#include "Shared/ObjectModel/object.h"

#include <gtest/gtest.h>

namespace tsq_shared {
namespace {

TEST(ObjectTest, BaseObjectsAreEqualOnlyToThemselves) {
  Object a;
  Object b;
  EXPECT_TRUE(a.IsEqual(a));
  EXPECT_FALSE(a.IsEqual(b));
  // Both objects are alive at once, so their addresses, and with them their hashes, must differ.
  EXPECT_NE(a.Hash(), b.Hash());
  EXPECT_EQ("<Object: " + PointerText(&a) + ">", a.Description());
}

TEST(ObjectTest, MissingObjectsEqualOnlyMissingOnes) {
  auto a = String::Make("a");
  EXPECT_TRUE(ObjectsEqual(nullptr, nullptr));
  EXPECT_FALSE(ObjectsEqual(a.get(), nullptr));
  EXPECT_FALSE(ObjectsEqual(nullptr, a.get()));
  // Two separate objects, so the pointer shortcut does not apply and IsEqual decides. The
  // temporary lives until the end of the statement, which keeps its raw pointer valid.
  EXPECT_TRUE(ObjectsEqual(a.get(), String::Make("a").get()));
  EXPECT_EQ(0u, HashOf(nullptr));
  EXPECT_EQ("(null)", DescriptionOf(nullptr));
}

TEST(ObjectTest, NumbersCompareByValueAndEqualOnesHashAlike) {
  struct Case {
    Number::Value a;
    Number::Value b;
    bool equal;
  } const kCases[] = {
      {int64_t{4}, uint64_t{4}, true},
      {int64_t{4}, 4.0, true},
      {uint64_t{1} << 63, static_cast<double>(uint64_t{1} << 63), true},
      {int64_t{-1}, uint64_t{~0ull}, false},
      {int64_t{-3}, -3.0, true},
      {2.5, 2.5, true},
      {2.5, int64_t{2}, false},
      {int64_t{0}, -0.0, true},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    Number a(kCases[i].a);
    Number b(kCases[i].b);
    EXPECT_EQ(kCases[i].equal, a.IsEqual(b)) << "case " << i;
    EXPECT_EQ(kCases[i].equal, b.IsEqual(a)) << "case " << i;
    // Unequal numbers may share a hash: the -1 and 2^64-1 row does, with all bits set on both
    // sides. Only equal rows can therefore be checked.
    if (kCases[i].equal) {
      EXPECT_EQ(a.Hash(), b.Hash()) << "case " << i;
    }
  }
  EXPECT_FALSE(Number(int64_t{1}).IsEqual(String("1")));
}

TEST(ObjectTest, DescriptionsOfValues) {
  EXPECT_EQ("4", Number(int64_t{4}).Description());
  EXPECT_EQ("18446744073709551615", Number(~0ull).Description());
  EXPECT_EQ("2.5", Number(2.5).Description());
  EXPECT_EQ("0.1", Number(0.1).Description());
  EXPECT_EQ("text", String("text").Description());
  EXPECT_EQ("Error Domain=d Code=-2 \"why\"",
            Error("d", -2, "why").Description());
}

TEST(ObjectTest, ErrorsEqualByDomainCodeAndDescription) {
  Error a("d", 1, "x");
  EXPECT_TRUE(a.IsEqual(Error("d", 1, "x")));
  EXPECT_EQ(a.Hash(), Error("d", 1, "x").Hash());
  EXPECT_FALSE(a.IsEqual(Error("e", 1, "x")));
  EXPECT_FALSE(a.IsEqual(Error("d", 2, "x")));
  EXPECT_FALSE(a.IsEqual(Error("d", 1, "y")));
  EXPECT_STREQ("Error", a.ClassName());
}

TEST(ObjectTest, Utf8Validation) {
  struct Case {
    // A view can carry its own length, which lets the last row include a NUL byte; built from a
    // plain literal it would end at the NUL.
    std::string_view text;
    bool valid;
  } const kCases[] = {
      {"", true},
      {"plain.cc", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"\xFF", false},
      {"\xC3", false},              // Cut short.
      {"\xC0\xAF", false},          // Overlong "/".
      {"\xE0\x80\xAF", false},      // Overlong, three bytes.
      {"\xED\xA0\x80", false},      // A surrogate.
      {"\xF4\x90\x80\x80", false},  // Above U+10FFFF.
      {"\xC3\x28", false},          // Bad continuation.
      {std::string_view("a\0b", 3), true},
  };
  for (size_t i = 0; i < std::size(kCases); ++i)
    EXPECT_EQ(kCases[i].valid, IsValidUtf8(kCases[i].text)) << "case " << i;
}

}  // namespace
}  // namespace tsq_shared
