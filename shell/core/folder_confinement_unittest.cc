/*
 * Builds a real tree of files and symbolic links on disk and checks that PathIsInside and
 * FindInsideFolder judge a path by where it leads, not by its text. SetUp lays the tree out before
 * each test, and the expected paths are put together from root_ and folder_. Two tests run tables
 * of paths against the unchanged tree. The last one alters the tree between two lookups of the
 * same path, so an answer kept from the first lookup would fail it.
 */
#include "shell/core/folder_confinement.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "testing/temporary_folder.h"

namespace tsq_shell::core {
namespace {

// A served folder with links that stay inside and links that lead out, and
// a file outside it.
class FolderConfinementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resolved first because the temporary folder may itself lie behind a link. FindInsideFolder
    // reports real paths, so they equal strings built from root_ only when root_ holds no link.
    root_ = std::filesystem::canonical(temp_.path()).string();
    folder_ = root_ + "/app";
    temp_.Write("app/img/x.png", "picture");
    temp_.Write("app/sub/page.html", "page");
    temp_.Write("secret.txt", "secret");
    temp_.Write("outside/other.txt", "other");
    // A relative target is resolved from the folder that holds the link: this one leads to
    // app/img/x.png, and "../secret.txt" below leads to secret.txt beside app.
    Link("img/x.png", "app/inner-file");
    Link(folder_ + "/img", "app/inner-folder");
    Link("../secret.txt", "app/out-file");
    Link(root_ + "/outside", "app/out-folder");
    // symlink() doesn't need its target to exist, which gives a link that is present but leads
    // nowhere.
    Link("missing.txt", "app/dangling");
    Link(folder_, "app-link");
  }

  void Link(const std::string& target, const std::string& name) {
    // A failed ASSERT leaves only this helper; the caller runs on with the failure recorded.
    // symlink() also fails when the name is already taken.
    ASSERT_EQ(symlink(target.c_str(), temp_.Path(name).c_str()), 0) << name;
  }

  tsq_testing::TemporaryFolder temp_;
  std::string root_;
  std::string folder_;
};

TEST_F(FolderConfinementTest, PathIsInsideByRealPaths) {
  struct Case {
    std::string path;
    std::string folder;
    bool inside;
  };
  // Missing paths are judged too: new/missing.txt under the folder is inside, while
  // out-folder/new/missing is not, since its existing part leads to outside. "/application" begins
  // with the text "/app" but is a different name, so comparing bare prefixes would get it wrong.
  const Case cases[] = {
      {folder_ + "/img/x.png", folder_, true},
      {folder_, folder_, true},
      {folder_ + "/", folder_, true},
      {folder_ + "/img", folder_ + "/", true},
      {folder_ + "/new/missing.txt", folder_, true},
      {folder_ + "/inner-file", folder_, true},
      {folder_ + "/inner-folder/x.png", folder_ + "/img", true},
      {folder_ + "/out-file", folder_, false},
      {folder_ + "/out-folder/other.txt", folder_, false},
      {folder_ + "/out-folder/new/missing", folder_, false},
      {folder_ + "/../secret.txt", folder_, false},
      {folder_ + "/img/../../secret.txt", folder_, false},
      {folder_ + "/img/../sub", folder_, true},
      {folder_ + "/img%2F..%2F..%2Fsecret.txt", folder_, true},
      {root_ + "/app-link/img/x.png", folder_, true},
      {folder_ + "/img/x.png", root_ + "/app-link", true},
      {root_ + "/application", folder_, false},
      {folder_, folder_ + "/img", false},
      {root_ + "/secret.txt", "/", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PathIsInside(c.path, c.folder), c.inside)
        << c.path << " in " << c.folder;
}

TEST_F(FolderConfinementTest, FindsFilesOnlyInsideTheFolder) {
  struct Case {
    std::string path;
    ConfinedFile found;
    // The resolved path expected back; it stays empty for each result other than kInside.
    std::string real;
  };
  // The last row names a sibling, "appx", that doesn't exist, yet expects kOutside: being outside
  // takes precedence over being missing.
  const Case cases[] = {
      {folder_ + "/img/x.png", ConfinedFile::kInside, folder_ + "/img/x.png"},
      {folder_ + "/inner-file", ConfinedFile::kInside, folder_ + "/img/x.png"},
      {folder_ + "/inner-folder/x.png", ConfinedFile::kInside,
       folder_ + "/img/x.png"},
      {folder_ + "/img/missing.png", ConfinedFile::kMissing, ""},
      {folder_ + "/dangling", ConfinedFile::kMissing, ""},
      // A slash that arrived encoded is part of one name.
      {folder_ + "/img%2F..%2F..%2Fsecret.txt", ConfinedFile::kMissing, ""},
      {folder_ + "/out-file", ConfinedFile::kOutside, ""},
      {folder_ + "/out-folder/other.txt", ConfinedFile::kOutside, ""},
      {folder_ + "/img/../../secret.txt", ConfinedFile::kOutside, ""},
      {root_ + "/secret.txt", ConfinedFile::kOutside, ""},
      {folder_ + "x/img/x.png", ConfinedFile::kOutside, ""},
  };
  for (const Case& c : cases) {
    // Fresh for each row, so a path found by an earlier row can't show up where an empty one is
    // expected.
    std::string real;
    EXPECT_EQ(FindInsideFolder(folder_, c.path, &real), c.found) << c.path;
    EXPECT_EQ(real, c.real) << c.path;
  }
  // A folder reached through a link confines to where the link leads.
  std::string real;
  EXPECT_EQ(FindInsideFolder(root_ + "/app-link", root_ + "/app-link/img/x.png",
                             &real),
            ConfinedFile::kInside);
  EXPECT_EQ(real, folder_ + "/img/x.png");
  EXPECT_EQ(FindInsideFolder(root_ + "/app-link", root_ + "/app-link/out-file",
                             &real),
            ConfinedFile::kOutside);
}

// A folder of the page replaced by a link out between two requests (or
// between the check and the open of one): the next lookup refuses it.
TEST_F(FolderConfinementTest, AFolderSwappedForALinkOutIsRefused) {
  std::string real;
  ASSERT_EQ(FindInsideFolder(folder_, folder_ + "/sub/page.html", &real),
            ConfinedFile::kInside);
  // Gives the link's target a file of the same name, so the second lookup meets an existing file
  // and must refuse it for its place, not report it missing.
  temp_.Write("outside/page.html", "secret page");
  // The real folder has to move away first, because the link below takes over its name.
  ASSERT_EQ(
      rename(temp_.Path("app/sub").c_str(), temp_.Path("app/old-sub").c_str()),
      0);
  Link(root_ + "/outside", "app/sub");
  // Still holds the path from the first lookup; without clearing it, the check for an empty string
  // below would fail.
  real.clear();
  EXPECT_EQ(FindInsideFolder(folder_, folder_ + "/sub/page.html", &real),
            ConfinedFile::kOutside);
  EXPECT_EQ(real, "");
  EXPECT_FALSE(PathIsInside(folder_ + "/sub/page.html", folder_));
}

}  // namespace
}  // namespace tsq_shell::core
