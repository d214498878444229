#include "testing/temporary_folder.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

namespace tsq_testing {
namespace {

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

TEST(TemporaryFolderTest, RemovesItselfWithWhatItHolds) {
  std::string path;
  {
    TemporaryFolder folder("tsq_folder_test");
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

}  // namespace
}  // namespace tsq_testing
