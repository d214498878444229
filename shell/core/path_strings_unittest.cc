/*
 * Checks the path helpers with tables of inputs and results, including null and empty paths, and
 * tries opening files with paths whose outcome is known on Linux. The tables also pin what happens
 * to the caller's strings when a call fails.
 */
#include "shell/core/path_strings.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "gtest/gtest.h"

namespace tsq_shell::core {
namespace {

TEST(PathStringsTest, GetExtensionFromPathUsesTheLastPointOfTheWholePath) {
  struct Case {
    const char* path;
    const char* extension;  // null when none
  };
  const Case kCases[] = {
      {"/a/b/photo.png", "png"},
      {"archive.tar.gz", "gz"},
      {"/a.b/c", "b/c"},
      {"/a/c", nullptr},
      {"name.", ""},
      {"", nullptr},
      {nullptr, nullptr},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    // Traces the index and not the path, because the path is null in one case.
    SCOPED_TRACE(testing::Message() << "case " << i);
    const char* extension = GetExtensionFromPath(c.path);
    if (!c.extension) {
      EXPECT_EQ(extension, nullptr);
    } else {
      ASSERT_NE(extension, nullptr);
      EXPECT_STREQ(extension, c.extension);
      // Points into the argument rather than into a copy.
      EXPECT_GE(extension, c.path);
      // Equality is allowed for "name.", where the extension is the empty text at the closing NUL.
      EXPECT_LE(extension, c.path + std::strlen(c.path));
    }
  }
}

TEST(PathStringsTest, SeparateFilePath) {
  struct Case {
    const char* path;
    bool result;
    const char* folder;
    const char* name;
  };
  const Case kCases[] = {
      {"/home/u/doc.txt", true, "/home/u", "doc.txt"},
      {"/doc.txt", true, "", "doc.txt"},
      {"rel/doc", true, "rel", "doc"},
      {"a//b", true, "a/", "b"},
      {"/home/u/", false, "old", "old"},
      {"doc.txt", false, "old", "old"},
      {"", false, "old", "old"},
      {nullptr, false, "old", "old"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(testing::Message() << "case " << i);
    // Both strings start as "old", so the failing cases show that a refused path leaves them
    // unchanged.
    std::string folder = "old";
    std::string name = "old";
    EXPECT_EQ(SeparateFilePath(c.path, &folder, &name), c.result);
    EXPECT_EQ(folder, c.folder);
    EXPECT_EQ(name, c.name);
  }
  std::string name;
  EXPECT_FALSE(SeparateFilePath("/a/b", nullptr, &name));
  EXPECT_FALSE(SeparateFilePath("/a/b", &name, nullptr));
}

TEST(PathStringsTest, PathFormatting) {
  // Mixes both separators: the platform form must leave the backslashes alone, and the HTTP form
  // must turn them into "/".
  std::string path = "C:\\a\\b/c";
  FormatPathForPlatform(&path);
  EXPECT_EQ(path, "C:\\a\\b/c");
  FormatPathForHttpResponse(&path);
  EXPECT_EQ(path, "C:/a/b/c");
  FormatPathForPlatform(nullptr);
  FormatPathForHttpResponse(nullptr);
}

TEST(PathStringsTest, FileOpenNeedsAPathAndAMode) {
  EXPECT_EQ(FileOpen(nullptr, "r"), nullptr);
  // The folder doesn't exist, so fopen itself fails and its null is passed on.
  EXPECT_EQ(FileOpen("/nonexistent/dir/file", "r"), nullptr);
  FILE* file = FileOpen("/dev/null", "r");
  ASSERT_NE(file, nullptr);
  fclose(file);
}

}  // namespace
}  // namespace tsq_shell::core
