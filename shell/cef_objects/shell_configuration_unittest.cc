#include "shell/cef_objects/shell_configuration.h"

#include <string>

#include "gtest/gtest.h"

namespace tsq_shell {
namespace {

TEST(VersionTest, ReadsOnlyFourDottedNumbers) {
  struct Case {
    const char* text;
    bool valid;
    uint32_t parts[4];
  } cases[] = {
      {"1.2.3.4", true, {1, 2, 3, 4}},
      {"0.0.0.0", true, {0, 0, 0, 0}},
      {"10.09.0.017", true, {10, 9, 0, 17}},
      {"4294967295.0.0.4294967295", true, {4294967295u, 0, 0, 4294967295u}},
      {"1.2.3", false, {}},
      {"1.2.3.4.5", false, {}},
      {"1..2.3", false, {}},
      {"1.2.3.", false, {}},
      {".1.2.3", false, {}},
      {"a1.2.3.4", false, {}},
      {"1.2.3.4 ", false, {}},
      {" 1.2.3.4", false, {}},
      {"+1.2.3.4", false, {}},
      {"1.-2.3.4", false, {}},
      {"", false, {}},
      {"....", false, {}},
      // A part past 32 bits would otherwise be cut to a different version.
      {"4294967296.0.0.0", false, {}},
      {"1.2.3.18446744073709551616", false, {}},
      {"1.2.99999999999999999999999.4", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Version version;
    EXPECT_EQ(c.valid, version.SetFromString(c.text));
    EXPECT_EQ(c.valid, version.is_valid());
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(c.parts[i], version.component(i)) << "part " << i;
    EXPECT_EQ(c.valid, Version(c.text).is_valid());
  }
  EXPECT_FALSE(Version(nullptr).is_valid());
  EXPECT_FALSE(Version().is_valid());
}

TEST(VersionTest, FailedReadForgetsTheOldValue) {
  Version version("1.2.3.4");
  ASSERT_TRUE(version.is_valid());
  EXPECT_FALSE(version.SetFromString("1.2.3"));
  EXPECT_FALSE(version.is_valid());
  EXPECT_EQ(0u, version.component(0));
  EXPECT_FALSE(version == Version("1.2.3.4"));
}

TEST(VersionTest, ComparesPartByPartFromTheFirst) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"1.2.3.4", "1.2.3.5", Version::kLower},
      {"1.2.3.5", "1.2.3.4", Version::kHigher},
      {"1.2.3.4", "1.2.3.4", Version::kEqual},
      {"1.2.3.4", "01.002.3.4", Version::kEqual},
      {"2.0.0.0", "1.9.9.9", Version::kHigher},
      {"10.0.0.0", "9.99.99.99", Version::kHigher},
      {"1.10.0.0", "1.9.0.0", Version::kHigher},
      {"1.2.3.4", "1.2.3", Version::kInvalid},
      {"bad", "1.2.3.4", Version::kInvalid},
      {"bad", "bad", Version::kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
    const Version a(c.a);
    const Version b(c.b);
    EXPECT_EQ(c.expected, a.CompareWith(b));
    EXPECT_EQ(c.expected == Version::kLower, a < b);
    EXPECT_EQ(c.expected == Version::kLower || c.expected == Version::kEqual,
              a <= b);
    EXPECT_EQ(c.expected == Version::kHigher, a > b);
    EXPECT_EQ(c.expected == Version::kHigher || c.expected == Version::kEqual,
              a >= b);
    EXPECT_EQ(c.expected == Version::kEqual, a == b);
    EXPECT_EQ(c.expected != Version::kEqual, a != b);
  }
}

}  // namespace
}  // namespace tsq_shell
