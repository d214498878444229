/*
 * Checks the entry-name rule on its own through a table, then whole unpacks of small archives
 * built in temporary folders. The successful unpack is judged by file modes and contents, the
 * refused ones by the return value and, where something could have been written, by what is absent
 * from disk afterwards. Unpacking needs a destination that already exists, so the tests make it
 * first.
 */
#include "updater_client/lpx_archive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/file_contents.h"
#include "testing/temporary_folder.h"
#include "updater_client/test/zip_fixture.h"

namespace {

using lpx_testing::WriteZipFixture;
using lpx_testing::ZipFixtureEntry;

TEST(LPXArchiveTest, EntryNames) {
  struct Case {
    const char* name;
    bool safe;
  } cases[] = {
      {"VantorUpdater/VantorUpdater", true},
      {"a/./b", true},
      {"folder/", true},
      {"..hidden/..name..", true},
      {"", false},
      {"/etc/passwd", false},
      {"\\windows\\evil", false},
      {"..", false},
      {"../evil", false},
      {"a/../../evil", false},
      {"a/..", false},
      {"a\\..\\..\\evil", false},
      {".", false},
      {"./", false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].name);
    EXPECT_EQ(LPXIsSafeEntryName(cases[i].name), cases[i].safe);
  }
}

TEST(LPXArchiveTest, UnpacksFilesAndFoldersKeepingTheExecuteBit) {
  tsq_testing::TemporaryFolder root;
  const std::string archive = root.Path("a.zip");
  // "App/data" has no entry of its own, so its folder must come from the file's path; "plain"
  // carries no file type, which the unpacker takes as a regular file.
  ASSERT_TRUE(WriteZipFixture(
      archive, {{"App/", "", S_IFDIR | 0755},
                {"App/run", "#!/bin/sh\n", S_IFREG | 0755},
                {"App/data/notes.txt", "notes", S_IFREG | 0666},
                {"App/setid", "x", S_IFREG | 06777},
                {"plain", "no mode", 0}}));
  const std::string out = root.Path("out");
  ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
  std::string message;
  ASSERT_TRUE(LPXUnpackArchive(archive, out, &message)) << message;

  struct stat info;
  ASSERT_EQ(stat((out + "/App/run").c_str(), &info), 0);
  // The mask drops the file type but keeps the set-id bits in the comparison.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  ASSERT_EQ(stat((out + "/App/data/notes.txt").c_str(), &info), 0);
  // Nobody else gets write access from the archive.
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(tsq_testing::ReadFile(out + "/App/data/notes.txt"), "notes");
  // Stored as 06777: the set-id bits and the write access for others must be gone, leaving 0755.
  ASSERT_EQ(stat((out + "/App/setid").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_EQ(tsq_testing::ReadFile(out + "/plain"), "no mode");
}

TEST(LPXArchiveTest, HostileArchivesAreRefusedWithNothingWrittenOutside) {
  tsq_testing::TemporaryFolder root;
  // The absolute and link cases aim at exactly this path: "dir" links to the root folder, so
  // writing "dir/evil" through it would create this file.
  const std::string outside = root.Path("evil");
  struct Case {
    const char* what;
    std::vector<ZipFixtureEntry> entries;
  } cases[] = {
      {"parent", {{"ok", "fine"}, {"../evil", "x"}}},
      {"nested parent", {{"a/../../evil", "x"}}},
      {"absolute", {{outside, "x"}}},
      {"backslash parent", {{"a\\..\\..\\evil", "x"}}},
      {"link", {{"link", outside, S_IFLNK | 0777}}},
      {"link then file", {{"dir", root.path(), S_IFLNK | 0777},
                          {"dir/evil", "x"}}},
      {"fifo", {{"pipe", "", S_IFIFO | 0644}}},
      {"entry replacing an earlier one", {{"twice", "one"}, {"twice", "two"}}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].what);
    const std::string archive = root.Path("hostile.zip");
    ASSERT_TRUE(WriteZipFixture(archive, cases[i].entries));
    // Entries unpacked before a refusal stay on disk, so each case gets a destination of its own.
    tsq_testing::TemporaryFolder out;
    std::string message;
    EXPECT_FALSE(LPXUnpackArchive(archive, out.path(), &message));
    EXPECT_FALSE(message.empty());
    EXPECT_FALSE(std::filesystem::exists(outside));
    std::error_code ignored;
    // The exists check above follows links and is false for one whose target is absent, so the
    // link itself is looked for separately.
    EXPECT_FALSE(std::filesystem::is_symlink(out.path() + "/link", ignored));
    // The next case builds its archive at the same path.
    unlink(archive.c_str());
  }
}

TEST(LPXArchiveTest, AFolderInTheWayIsNeverFollowedThroughALink) {
  // A link planted inside the destination (by anything but the archive) is
  // not a folder to write through.
  tsq_testing::TemporaryFolder root;
  const std::string target = root.Path("target");
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  const std::string out = root.Path("out");
  ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
  ASSERT_EQ(symlink(target.c_str(), (out + "/App").c_str()), 0);
  const std::string archive = root.Path("a.zip");
  ASSERT_TRUE(WriteZipFixture(archive, {{"App/file", "x"}}));
  std::string message;
  // mkdirat accepts the planted name as existing; the open with O_NOFOLLOW then refuses it.
  EXPECT_FALSE(LPXUnpackArchive(archive, out, &message));
  EXPECT_FALSE(std::filesystem::exists(target + "/file"));
}

TEST(LPXArchiveTest, DamagedOrMissingArchivesFail) {
  tsq_testing::TemporaryFolder root;
  std::string message;
  // The destination exists here and for the junk file, so those failures come from the archive. In
  // the last call the missing folder fails first, before the archive is opened.
  EXPECT_FALSE(LPXUnpackArchive(root.Path("none.zip"), root.path(), &message));
  const std::string junk = root.Path("junk.zip");
  tsq_testing::WriteFile(junk, "PK not really a zip archive");
  EXPECT_FALSE(LPXUnpackArchive(junk, root.path(), &message));
  EXPECT_FALSE(LPXUnpackArchive(junk, root.Path("no folder"), &message));
}

}  // namespace
