/*
 * Checks on the real file system that a TemporaryFolder deletes its whole tree when it goes out of
 * scope, and that Write creates missing folders and replaces old content.
 */
#include "testing/temporary_folder.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "testing/file_contents.h"

namespace tsq_testing {
namespace {

// Uses lstat so that a link counts as itself, whatever it points to.
bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

TEST(TemporaryFolderTest, RemovesItselfWithWhatItHolds) {
  std::string path;
  {
    TemporaryFolder folder("tsq_folder_test");
    // Copied, because the path is still needed after the folder object is gone.
    path = folder.path();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(Exists(path));
    ASSERT_EQ(0, mkdir(folder.Path("sub").c_str(), 0700));
    std::ofstream(folder.Path("sub/file")) << "data";
    ASSERT_EQ(0, symlink("/", folder.Path("link").c_str()));
  }
  EXPECT_FALSE(Exists(path));
  // The link was removed, not followed.
  EXPECT_TRUE(Exists("/"));
}

TEST(TemporaryFolderTest, WriteMakesTheFoldersAndReplacesTheFile) {
  TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  // The explicit length keeps the zero byte; built from the bare literal, the string would end
  // after "x".
  const std::string file = folder.Write("a/b/c.bin", std::string("x\0y", 3));
  EXPECT_EQ(folder.Path("a/b/c.bin"), file);
  EXPECT_EQ(std::string("x\0y", 3), ReadFile(file));
  folder.Write("a/b/c.bin", "z");
  EXPECT_EQ("z", ReadFile(file));
}

}  // namespace
}  // namespace tsq_testing
