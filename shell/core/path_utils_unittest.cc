/*
 * Runs the path functions over tables of inputs and expected results, with many edge cases: empty
 * strings, doubled slashes, a lone "/" and ".." segments. The loop over a table puts the current
 * row into a SCOPED_TRACE, so a failure tells which row broke, and EXPECT lets the remaining rows
 * run. Functions that must agree, such as SplitPath with Dirname and Basename, are checked on the
 * same row. The tests share no state and need no order.
 */
#include "shell/core/path_utils.h"

#include <string>
#include <string_view>

#include "gtest/gtest.h"

namespace tsq_shell::file {
namespace {

// The joint loses one slash and no more: "a/" and "/b" give "a/b", but "a/" and "//b" give "a//b".
// An empty side adds no slash, so "a" and "" stay "a".
TEST(PathUtilsTest, JoinPathRemovesOneSlashAtTheJoint) {
  struct Case {
    std::string_view a;
    std::string_view b;
    std::string joined;
  };
  const Case kCases[] = {
      {"a", "b", "a/b"},
      {"a/", "b", "a/b"},
      {"a", "/b", "a/b"},
      {"a/", "/b", "a/b"},
      {"", "b", "b"},
      {"a", "", "a"},
      {"", "", ""},
      {"a/", "//b", "a//b"},
      {"/", "/", "/"},
      {"a//", "b", "a//b"},
      {"/x/y", "z/", "/x/y/z/"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(testing::Message()
                 << "case " << i << ": '" << c.a << "' + '" << c.b << "'");
    EXPECT_EQ(JoinPath(c.a, c.b), c.joined);
  }
}

TEST(PathUtilsTest, JoinPathImplHonoursAbsolutePartsOnlyWhenAsked) {
  struct Case {
    // The list only refers to its array of parts. That array lives as long as kCases because the
    // rows are brace-initialized in place; a row returned from a function would refer to a dead
    // array.
    std::initializer_list<std::string_view> parts;
    std::string honoring;
    std::string appending;
  };
  const Case kCases[] = {
      {{"a", "/b", "c"}, "/b/c", "a/b/c"},
      {{"a/", "/b"}, "/b", "a/b"},
      {{"a", "", "b", ""}, "a/b", "a/b"},
      {{"/x", "/y/", "z"}, "/y/z", "/x/y/z"},
      {{"a/", "//b"}, "//b", "a//b"},
      {{}, "", ""},
      {{"", ""}, "", ""},
      {{"a", "b/", "c"}, "a/b/c", "a/b/c"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    // Both modes run on the same parts, so rows without a leading slash also show that the flag
    // changes nothing there. For "/x", "/y/", "z" honoring starts again at "/y/" and gives "/y/z",
    // while appending gives "/x/y/z".
    EXPECT_EQ(internal::JoinPathImpl(true, kCases[i].parts),
              kCases[i].honoring);
    EXPECT_EQ(internal::JoinPathImpl(false, kCases[i].parts),
              kCases[i].appending);
  }
}

// Only a dot in the base name splits off an extension: "/d.e/file" has none, though its folder
// holds a dot.
TEST(PathUtilsTest, PathPieces) {
  struct Case {
    std::string_view path;
    std::string_view basename;
    std::string_view dirname;
    std::string_view stem;
    std::string_view extension;
  };
  const Case kCases[] = {
      {"/x", "x", "/", "x", ""},
      {"x/", "", "x", "", ""},
      {"abc", "abc", "", "abc", ""},
      {"a/b/c", "c", "a/b", "c", ""},
      {"a/b/", "", "a/b", "", ""},
      {"/d/archive.tar.gz", "archive.tar.gz", "/d", "archive.tar", "gz"},
      {"/d.e/file", "file", "/d.e", "file", ""},
      {"/home/.profile", ".profile", "/home", "", "profile"},
      {"name.", "name.", "", "name", ""},
      {"/", "", "/", "", ""},
      {"", "", "", "", ""},
      {"//a", "a", "/", "a", ""},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": '" << c.path << "'");
    EXPECT_EQ(Basename(c.path), c.basename);
    EXPECT_EQ(Dirname(c.path), c.dirname);
    EXPECT_EQ(SplitPath(c.path), std::make_pair(c.dirname, c.basename));
    EXPECT_EQ(Stem(c.path), c.stem);
    EXPECT_EQ(Extension(c.path), c.extension);
    EXPECT_EQ(internal::SplitBasename(c.path),
              std::make_pair(c.stem, c.extension));
  }
}

TEST(PathUtilsTest, ViewsPointIntoTheCallersPath) {
  const std::string path = "/dir/file.txt";
  const std::string_view view(path);
  auto inside = [&](std::string_view piece) {
    return piece.data() >= path.data() &&
           piece.data() + piece.size() <= path.data() + path.size();
  };
  EXPECT_TRUE(inside(Basename(view)));
  EXPECT_TRUE(inside(Dirname(view)));
  EXPECT_TRUE(inside(Stem(view)));
  EXPECT_TRUE(inside(Extension(view)));
  // Without an extension the empty view sits at the end of the path.
  const std::string_view bare("/dir/file");
  EXPECT_EQ(Extension(bare).data(), bare.data() + bare.size());
  // Views that are not NUL-terminated are read only up to their length.
  const std::string_view cut = std::string_view("/a/b.c/d.e").substr(0, 5);
  // The view ends right after the dot, at "/a/b.", so the "c" that follows in memory must not show
  // up as an extension.
  EXPECT_EQ(Basename(cut), "b.");
  EXPECT_EQ(Extension(cut), "");
}

TEST(PathUtilsTest, AbsoluteAndAddSlash) {
  EXPECT_TRUE(IsAbsolutePath("/"));
  EXPECT_TRUE(IsAbsolutePath("/a"));
  EXPECT_FALSE(IsAbsolutePath("a/"));
  EXPECT_FALSE(IsAbsolutePath(""));
  EXPECT_EQ(AddSlash(""), "");
  EXPECT_EQ(AddSlash("a"), "a/");
  EXPECT_EQ(AddSlash("a/"), "a/");
  EXPECT_EQ(AddSlash("/"), "/");
}

// In "../a/../../b" the first ".." has nothing to remove and stays, the second removes "a", and
// the third stays because a kept ".." cannot be removed, which gives "../../b".
// "dest/../../outside" becomes "../outside": its leading ".." shows that the path leaves dest.
TEST(PathUtilsTest, CleanPath) {
  struct Case {
    std::string_view path;
    std::string clean;
  };
  const Case kCases[] = {
      {"/a/b/../c/./d/", "/a/c/d"},
      {"/../a", "/a"},
      {"//a//b", "/a/b"},
      {"/", "/"},
      {"//", "/"},
      {"a/../..", ".."},
      {"a/../../b", "../b"},
      {"./", "."},
      {"", "."},
      {".", "."},
      {"a/./b/", "a/b"},
      {"..", ".."},
      {"../../a/..", "../.."},
      {"../a/../../b", "../../b"},
      {"/a/../../../etc/passwd", "/etc/passwd"},
      {"/..", "/"},
      {"/a/..", "/"},
      {"a/..", "."},
      {"...", "..."},
      {"a/..b/c", "a/..b/c"},
      {"/a/b/c/../../..", "/"},
      {"dest/../../outside", "../outside"},
      {"x/./../y/.", "y"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(testing::Message()
                 << "case " << i << ": '" << kCases[i].path << "'");
    const std::string clean = CleanPath(kCases[i].path);
    EXPECT_EQ(clean, kCases[i].clean);
    // Cleaning is idempotent.
    EXPECT_EQ(CleanPath(clean), clean);
  }
}

// Unlike in CleanPath, a trailing run shrinks to one slash instead of vanishing: "a///b//" gives
// "a/b/".
TEST(PathUtilsTest, CollapseSlashes) {
  struct Case {
    std::string_view path;
    std::string collapsed;
  };
  const Case kCases[] = {
      {"a///b//", "a/b/"}, {"//", "/"},    {"", ""},
      {"a/b", "a/b"},      {"///x", "/x"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    EXPECT_EQ(CollapseSlashes(kCases[i].path), kCases[i].collapsed);
  }
}

// Only a whole segment counts, so "/a..b/c" and "/..." are false. A backslash separates nothing
// here.
TEST(PathUtilsTest, HasParentSegment) {
  const std::pair<std::string_view, bool> kCases[] = {
      {"..", true},           {"/..", true},         {"/a/../b", true},
      {"a/..", true},         {"../", true},         {"/a..b/c", false},
      {"/...", false},        {"/a/.b/..c", false},  {"", false},
      {"/", false},           {"./a", false},        {"..\\a", false},
  };
  for (const auto& [path, expected] : kCases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(expected, HasParentSegment(path));
  }
}

}  // namespace
}  // namespace tsq_shell::file
