/*
 * Checks FolderFiles against a real temporary tree of files, links and a FIFO, with a secret file
 * beside the root that must stay out of reach. The bool parameter becomes the kernel_walk
 * argument, so each test runs once per route and both must give the same results. SetUp() builds a
 * new tree before each test and TearDown() removes it.
 */
#include "platform/mongoose/folder_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tsq_mongoose {
namespace {

namespace fs = std::filesystem;

enum class Expect { kFile, kFolder, kNothing };

struct OpenCase {
  const char* relative;
  Expect expect;
};

// root/ holds files, folders and links of every kind; secret.txt lies beside
// it.
class FolderFilesTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "tsq-folder-files-XXXXXX").string();
    // mkdtemp() replaces the X's in place, so pattern holds the real name only after this call.
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    base_ = pattern;
    root_ = base_ / "root";
    fs::create_directories(root_ / "sub");
    std::ofstream(base_ / "secret.txt") << "secret";
    std::ofstream(root_ / "page.html") << "page";
    std::ofstream(root_ / "sub" / "deep.html") << "deep";
    // The confined walk refuses an absolute link even when its target lies inside, so this one
    // opens only through the path check.
    fs::create_symlink(root_ / "sub" / "deep.html", root_ / "abs-in.html");
    fs::create_symlink("sub/deep.html", root_ / "rel-in.html");
    fs::create_symlink(base_ / "secret.txt", root_ / "abs-out.txt");
    fs::create_symlink("../secret.txt", root_ / "rel-out.txt");
    // Leads to the root's own parent, whose path is shorter than the root's and so fails the
    // prefix test.
    fs::create_directory_symlink(base_, root_ / "out-dir");
    fs::create_directory_symlink(root_ / "sub", root_ / "in-dir");
    fs::create_symlink("/proc/self/root/etc/hostname", root_ / "magic.txt");
    ASSERT_EQ(0, mkfifo((root_ / "pipe").c_str(), 0600));
  }
  void TearDown() override {
    std::error_code ignored;
    // remove_all() deletes links without following them, so out-dir cannot lead it back into the
    // tree.
    fs::remove_all(base_, ignored);
  }

  fs::path base_;
  fs::path root_;
};

TEST_P(FolderFilesTest, OpensOnlyWhatLiesInsideTheFolder) {
  const OpenCase kCases[] = {
      {"", Expect::kFolder},
      {"page.html", Expect::kFile},
      {"sub", Expect::kFolder},
      {"sub/deep.html", Expect::kFile},
      {"abs-in.html", Expect::kFile},
      {"rel-in.html", Expect::kFile},
      {"in-dir/deep.html", Expect::kFile},
      {"abs-out.txt", Expect::kNothing},
      {"rel-out.txt", Expect::kNothing},
      {"out-dir/secret.txt", Expect::kNothing},
      {"out-dir", Expect::kNothing},
      {"magic.txt", Expect::kNothing},
      {"missing.html", Expect::kNothing},
      {"page.html/x", Expect::kNothing},
  };
  FolderFiles folder(root_.string(), GetParam());
  ASSERT_TRUE(folder.valid());
  for (const OpenCase& c : kCases) {
    struct stat info {};
    int fd = folder.Open(c.relative, &info);
    if (c.expect == Expect::kNothing) {
      EXPECT_EQ(-1, fd) << c.relative;
    } else {
      ASSERT_GE(fd, 0) << c.relative;
      EXPECT_EQ(c.expect == Expect::kFolder, S_ISDIR(info.st_mode))
          << c.relative;
      if (c.expect == Expect::kFile) {
        // Reading one byte less than the zeroed buffer keeps the text terminated for the
        // comparison with the secret file's content.
        char buffer[16] = {};
        ssize_t got = read(fd, buffer, sizeof(buffer) - 1);
        EXPECT_GT(got, 0) << c.relative;
        EXPECT_NE(std::string("secret"), buffer) << c.relative;
      }
      close(fd);
    }
  }
}

// Nothing opens the pipe for writing, so a blocking read-only open would hang the test.
TEST_P(FolderFilesTest, FifoOpensWithoutBlockingAndIsNoRegularFile) {
  FolderFiles folder(root_.string(), GetParam());
  struct stat info {};
  int fd = folder.Open("pipe", &info);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  close(fd);
}

// The constructor's open follows the link, and the path check compares with the resolved root, so
// the same links inside the folder work or fail as they do under the plain root.
TEST_P(FolderFilesTest, RootThroughALinkWorks) {
  fs::create_directory_symlink(root_, base_ / "link-to-root");
  FolderFiles folder((base_ / "link-to-root").string(), GetParam());
  struct stat info {};
  int fd = folder.Open("rel-in.html", &info);
  EXPECT_GE(fd, 0);
  if (fd >= 0)
    close(fd);
  EXPECT_EQ(-1, folder.Open("rel-out.txt", &info));
}

// The three roots fail differently: the empty one is never opened, the missing one does not exist,
// and page.html is refused by O_DIRECTORY.
TEST_P(FolderFilesTest, EmptyOrMissingRootOpensNothing) {
  for (const std::string& root : {std::string(), (base_ / "missing").string(),
                                  (root_ / "page.html").string()}) {
    FolderFiles folder(root, GetParam());
    EXPECT_FALSE(folder.valid()) << root;
    struct stat info {};
    EXPECT_EQ(-1, folder.Open("", &info)) << root;
    EXPECT_EQ(-1, folder.Open("page.html", &info)) << root;
  }
}

INSTANTIATE_TEST_SUITE_P(KernelWalkAndPathCheck,
                         FolderFilesTest,
                         testing::Bool());

}  // namespace
}  // namespace tsq_mongoose
