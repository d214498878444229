// The temporary and cache folders of the file service and the eraser behind
// them, on the Linux file manager and a real disk.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/core/directory_eraser_thread.h"
#include "shell/core/platform_utils_base.h"
#include "shell/core/test/log_capture.h"
#include "shell/linux/file_io_manager.h"
#include "shell/linux/test/file_io_test_support.h"
#include "testing/scoped_environment.h"
#include "testing/wait_until.h"

namespace tsq_shell::file_io {
namespace {

using test::FileIOTestFolder;
using test::ReadText;
using test::SortedNames;
using test::TestFileIOManager;
using test::WriteText;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Platform utilities whose application-data folder and version the test
// chooses; everything else is unused here.
class FolderPlatformUtils : public core::PlatformUtilsBase {
 public:
  FolderPlatformUtils(std::string app_data, std::string version)
      : app_data_(std::move(app_data)), version_(std::move(version)) {}

  // Copies the folder with its terminating null, so the buffer needs one byte more than the text:
  // a folder of 7 characters fits a size of 8 and is refused at 7. On refusal the buffer is left
  // as it was.
  bool GetAppDataFolder(char* buffer, unsigned size) override {
    if (buffer == nullptr || app_data_.size() + 1 > size)
      return false;
    snprintf(buffer, size, "%s", app_data_.c_str());
    return true;
  }
  // An empty version_ plays a platform that can't tell its version: the call returns false and
  // leaves *out alone. The tests with a no_version object rely on this to take away the name of
  // the current cache folder.
  bool GetVersionString(std::string* out) override {
    if (out == nullptr || version_.empty())
      return false;
    *out = version_;
    return true;
  }
  bool GetUserDocumentFolder(char*, unsigned) override { return false; }
  void CopyStringToClipboard(const char*) override {}
  bool ResolvePath(std::string*) override { return false; }
  bool GetOSInfo(std::string*, int*, int*, core::ArchitectureType*) override {
    return false;
  }
  core::ArchitectureType GetTSQArchitecture() override {
    return core::kArchitecture64Bit;
  }
  bool GetUserLocale(std::string*) override { return false; }
  bool RunningOnCorpMachine() override { return false; }
  bool OpenFileWithDefaultApp(const char*) override { return false; }

 private:
  std::string app_data_;
  std::string version_;
};

// Uses lstat, so a symbolic link counts as present even when its target is gone, and a link left
// behind by a deletion would still be noticed.
bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// Points the manager's system temporary folder into the test's own folder, so temporary folders
// are made and erased there and not in the user's real one. Tests compare paths against root_, the
// folder expected to hold what CreateTempFolder makes.
class FileIOFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trailing "/" matters: root_ and the sibling folder of a later test are built by plain
    // appending, without a separator of their own.
    system_temp_ = dir_.Path("sys/");
    std::filesystem::create_directories(system_temp_);
    manager_->system_temp_folder = system_temp_;
    root_ = system_temp_ + "vantor_tessary_temp_files";
  }

  std::string Path(const std::string& name) const { return dir_.Path(name); }
  // Makes the parent folders first, so a test can write a path such as "/a/b/c.txt" in one call
  // and get "a" and "a/b" with it.
  void Write(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(
        std::filesystem::path(path).parent_path());
    WriteText(path, content);
  }

  // Declared before the manager, so it is built first and destroyed last: the folder on disk
  // outlives the fixture's own reference to the manager that works in it.
  FileIOTestFolder dir_;
  scoped_refptr<TestFileIOManager> manager_ = new TestFileIOManager();
  std::string system_temp_;
  std::string root_;
};

TEST_F(FileIOFoldersTest, CreateTempFolderMakesDistinctFoldersUnderTheRoot) {
  char first[kFilePathBufferSize];
  char second[kFilePathBufferSize];
  ASSERT_TRUE(manager_->CreateTempFolder(first, sizeof(first)));
  ASSERT_TRUE(manager_->CreateTempFolder(second, sizeof(second)));
  EXPECT_STRNE(first, second);
  for (const char* folder : {first, second}) {
    EXPECT_THAT(folder, ::testing::StartsWith(root_ + "/"));
    // The returned path has no trailing "/", which lets callers append "/name" themselves, as the
    // tests below do.
    EXPECT_NE(folder[strlen(folder) - 1], '/');
    EXPECT_TRUE(std::filesystem::is_directory(folder));
  }
  EXPECT_EQ(SortedNames(root_).size(), 2u);
}

TEST_F(FileIOFoldersTest, CreateTempFolderInASmallBufferCreatesNoFolder) {
  char buffer[kFilePathBufferSize];
  // The size covers the root plus four bytes: one for "/", one for the terminating null and two
  // for a name. That is too short for the new folder's path, and the call must find this out
  // without leaving a folder nobody was told about.
  EXPECT_FALSE(manager_->CreateTempFolder(
      buffer, static_cast<uint32_t>(root_.size() + 4)));
  EXPECT_FALSE(manager_->CreateTempFolder(nullptr, 100));
  // The root may have been made, but nothing in it.
  if (Exists(root_)) {
    EXPECT_THAT(SortedNames(root_), IsEmpty());
  }
}

TEST_F(FileIOFoldersTest, TempRootNeedsASystemTempFolder) {
  manager_->system_temp_folder.clear();
  core::test::LogCapture log;
  // With no folder set in the manager, TMPDIR names one that was not created, so no private folder
  // can be made below it either. Both calls depend on that folder and must fail, not fall back to
  // some other place.
  tsq_testing::ScopedEnvironment env("TMPDIR", Path("not_there"));
  char buffer[kFilePathBufferSize];
  EXPECT_FALSE(manager_->CreateTempFolder(buffer, sizeof(buffer)));
  EXPECT_FALSE(manager_->CleanupTempFolders());
}

TEST_F(FileIOFoldersTest, RemoveTempFolderRefusesEverythingOutsideTheRoot) {
  char kept[kFilePathBufferSize];
  ASSERT_TRUE(manager_->CreateTempFolder(kept, sizeof(kept)));
  Write(std::string(kept) + "/k.txt", "k");
  const std::string victim = Path("victim");
  Write(victim + "/sub/v.txt", "v");
  // The sibling's path begins with the full text of root_, so a bare prefix comparison would
  // accept it. Only a comparison that also wants the "/" after the root tells the two apart.
  const std::string sibling = system_temp_ + "vantor_tessary_temp_filesX";
  Write(sibling + "/s.txt", "s");
  ASSERT_EQ(symlink(victim.c_str(), (root_ + "/link").c_str()), 0);

  // Each path must be refused for its form or its place. With the root at dir/sys/root,
  // "root/../../victim" climbs to sys, then to dir, and ends at dir/victim. The "." case names the
  // kept folder, which does lie below the root, yet is refused because of the segment itself.
  struct Case {
    const char* what;
    std::string path;
  } cases[] = {
      {"outside", victim},
      {"sibling sharing the root's name as prefix", sibling},
      {"climbing out with ..", root_ + "/../../victim"},
      {"a . segment",
       root_ + "/./" + std::string(kept).substr(root_.size() + 1)},
      {"a link below the root", root_ + "/link"},
      {"through a link below the root", root_ + "/link/sub"},
      {"relative", "vantor_tessary_temp_files/x"},
      {"empty", ""},
      {"the system folder above the root", system_temp_},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(manager_->RemoveTempFolder(c.path.c_str())) << c.what;
  EXPECT_FALSE(manager_->RemoveTempFolder(nullptr));

  // A false result alone would not show that nothing was erased on the way, so the content behind
  // each kind of refused path is read back, and the link itself must still be there.
  EXPECT_EQ(ReadText(victim + "/sub/v.txt"), "v");
  EXPECT_EQ(ReadText(sibling + "/s.txt"), "s");
  EXPECT_EQ(ReadText(std::string(kept) + "/k.txt"), "k");
  EXPECT_TRUE(std::filesystem::is_symlink(root_ + "/link"));
}

TEST_F(FileIOFoldersTest, RemoveTempFolderErasesAFolderAndTheRoot) {
  char folder[kFilePathBufferSize];
  ASSERT_TRUE(manager_->CreateTempFolder(folder, sizeof(folder)));
  Write(std::string(folder) + "/a/b/c.txt", "c");
  Write(std::string(folder) + "/.hidden", "h");
  Write(std::string(folder) + "/a/.hidden_too", "h");
  const std::string outside = Path("outside");
  Write(outside + "/o.txt", "o");
  // The link sits inside the tree being erased and leads out of it. The eraser must remove the
  // link as an item and not walk through it, which o.txt proves afterwards.
  ASSERT_EQ(symlink(outside.c_str(), (std::string(folder) + "/a/l").c_str()),
            0);
  char other[kFilePathBufferSize];
  ASSERT_TRUE(manager_->CreateTempFolder(other, sizeof(other)));

  EXPECT_TRUE(manager_->RemoveTempFolder(folder));
  EXPECT_FALSE(Exists(folder));
  EXPECT_EQ(ReadText(outside + "/o.txt"), "o");
  EXPECT_TRUE(Exists(other));

  // The root itself is accepted too, and goes together with the second folder that is still in it.
  // Hidden items do not hold this back, unlike in CleanupTempFolders.
  EXPECT_TRUE(manager_->RemoveTempFolder(root_.c_str()));
  EXPECT_FALSE(Exists(root_));
}

TEST_F(FileIOFoldersTest, RemoveTempFolderThatRunsOutOfTimeKeepsTheFolder) {
  char folder[kFilePathBufferSize];
  ASSERT_TRUE(manager_->CreateTempFolder(folder, sizeof(folder)));
  for (const char* name : {"/1", "/2", "/3"})
    Write(std::string(folder) + name, "x");
  // Three deadline tests pass while the folder is listed and one more for
  // the first item; the second item finds the time up.
  manager_->deadline_checks_before_expiry = 4;
  core::test::LogCapture log;
  EXPECT_FALSE(manager_->RemoveTempFolder(folder));
  // Only "1" is gone: what was deleted before the deadline stays deleted, the rest stays in place,
  // and the folder itself is kept although the call failed.
  EXPECT_THAT(SortedNames(folder), ElementsAre("2", "3"));
  EXPECT_THAT(log.Text(), HasSubstr("DirectoryEraserThread for path: " +
                                    std::string(folder) + " timed out"));
}

TEST_F(FileIOFoldersTest, CleanupTempFoldersEmptiesTheRootAndKeepsIt) {
  char folder[kFilePathBufferSize];
  ASSERT_TRUE(manager_->CreateTempFolder(folder, sizeof(folder)));
  Write(std::string(folder) + "/deep/f", "f");
  Write(root_ + "/loose.txt", "l");
  Write(root_ + "/.hidden", "h");
  EXPECT_TRUE(manager_->CleanupTempFolders());
  // The loose file and the folder tree go, but the hidden file stays, because the clean-up works
  // from listings and those skip names with a leading ".". The call still reports success.
  EXPECT_THAT(SortedNames(root_), ElementsAre(".hidden"));
  // A missing root is made, and is then trivially clean.
  std::filesystem::remove_all(root_);
  EXPECT_TRUE(manager_->CleanupTempFolders());
  EXPECT_TRUE(std::filesystem::is_directory(root_));
}

// Adds an application-data folder and a platform of version 1.2.3.4. The cache folder of a version
// is named after it with "_" for each ".", here data/cache/1_2_3_4.
class CacheFoldersTest : public FileIOFoldersTest {
 protected:
  std::string CacheRoot() const { return app_data_ + "/data/cache"; }
  std::string Current() const { return CacheRoot() + "/1_2_3_4"; }

  // Must stay above platform_, which copies it while the members are built in declaration order.
  // dir_ belongs to the base class and therefore exists already.
  const std::string app_data_ = dir_.Path("appdata");
  FolderPlatformUtils platform_{app_data_, "1.2.3.4"};
};

TEST_F(CacheFoldersTest, DeleteCacheFolderOfAMissingFolder) {
  core::test::LogCapture log;
  // Nothing was created below app_data_ yet. A cache that does not exist counts as cleared, so the
  // result is true and only the log tells the difference.
  EXPECT_TRUE(manager_->DeleteCacheFolder(&platform_));
  EXPECT_THAT(log.Text(),
              HasSubstr("DeleteCacheFolder called and cache folder was empty"));
}

TEST_F(CacheFoldersTest, DeleteCacheFolderEmptiesButKeepsTheFolder) {
  Write(Current() + "/Cache/data_0", "x");
  Write(Current() + "/Cookies", "x");
  Write(Current() + "/.lock", "x");
  // A folder of another version beside the current one; DeleteCacheFolder must leave it alone, as
  // clearing those is the work of CleanUnusedCacheFoldersAsync.
  Write(CacheRoot() + "/0_9/old", "x");
  core::test::LogCapture log;
  EXPECT_TRUE(manager_->DeleteCacheFolder(&platform_));
  EXPECT_THAT(SortedNames(Current()), ElementsAre(".lock"));
  EXPECT_TRUE(Exists(CacheRoot() + "/0_9/old"));
  std::string text = log.Text();
  EXPECT_THAT(text,
              HasSubstr("Attempting to clear cache folder: " + Current()));
  EXPECT_THAT(text, HasSubstr("Cache folder erased"));
}

TEST_F(CacheFoldersTest, DeleteCacheFolderWithoutAFolderToAskFor) {
  FolderPlatformUtils no_version(app_data_, "");
  core::test::LogCapture log;
  // Without a platform, or without a version to build the folder name from, there is no folder to
  // clear. That is a failure, unlike a known folder that is merely absent.
  EXPECT_FALSE(manager_->DeleteCacheFolder(nullptr));
  EXPECT_FALSE(manager_->DeleteCacheFolder(&no_version));
  EXPECT_THAT(log.Text(), HasSubstr("Failed to erase cache folder."));
}

TEST_F(CacheFoldersTest, CleanUnusedCacheFoldersSparesTheCurrentOne) {
  Write(Current() + "/Cache/keep", "k");
  Write(CacheRoot() + "/0_9_0_0/Cache/old", "x");
  Write(CacheRoot() + "/0_8_0_0/old", "x");
  // A plain file directly in the cache root belongs to no version, and is removed along with the
  // old version folders.
  Write(CacheRoot() + "/stray.txt", "x");
  std::unique_ptr<core::StoppableThread> eraser =
      manager_->CleanUnusedCacheFoldersAsync(&platform_);
  ASSERT_NE(eraser, nullptr);
  auto* walker = static_cast<DirectoryEraserThread*>(eraser.get());
  // Waits for a final state before Stop(), because Stop() on a running eraser asks it to end early
  // and could leave old folders behind. The state check after it also catches a wait that ran out.
  tsq_testing::WaitUntil([&] {
    return walker->state() != DirectoryEraserThread::kRunning &&
           walker->state() != DirectoryEraserThread::kNotStarted;
  });
  // Once done, Stop() only joins.
  eraser->Stop();
  EXPECT_EQ(walker->state(), DirectoryEraserThread::kSucceeded);
  EXPECT_THAT(SortedNames(CacheRoot()), ElementsAre("1_2_3_4"));
  EXPECT_EQ(ReadText(Current() + "/Cache/keep"), "k");
}

TEST_F(CacheFoldersTest, CleanUnusedCacheFoldersWithNothingToDo) {
  FolderPlatformUtils no_version(app_data_, "");
  // The order of the steps gives each null its own cause: no platform, then no cache root, then a
  // root with only a hidden item, and at last a real leftover "0_1" but no version to tell which
  // folder must be spared.
  EXPECT_EQ(manager_->CleanUnusedCacheFoldersAsync(nullptr), nullptr);
  EXPECT_EQ(manager_->CleanUnusedCacheFoldersAsync(&platform_), nullptr);
  std::filesystem::create_directories(CacheRoot());
  Write(CacheRoot() + "/.hidden", "h");
  EXPECT_EQ(manager_->CleanUnusedCacheFoldersAsync(&platform_), nullptr);
  Write(CacheRoot() + "/0_1/x", "x");
  EXPECT_EQ(manager_->CleanUnusedCacheFoldersAsync(&no_version), nullptr);
}

// Runs DirectoryEraserThread directly on a folder with three files and a sub-folder. The walk
// takes items in name order, a, b, c, sub, which the tests on stopping rely on.
class DirectoryEraserTest : public FileIOFoldersTest {
 protected:
  void SetUp() override {
    FileIOFoldersTest::SetUp();
    folder_ = Path("erase");
    for (const char* name : {"/a", "/b", "/c", "/sub/d"})
      Write(folder_ + name, "x");
  }

  // Starts an eraser and waits for it.
  DirectoryEraserThread::State Erase(DirectoryEraserThread* eraser) {
    EXPECT_TRUE(eraser->Start());
    // Joining before the state is read makes the returned state final and lets the caller inspect
    // the disk without racing the eraser.
    EXPECT_TRUE(eraser->Join());
    return eraser->state();
  }

  std::string folder_;
};

TEST_F(DirectoryEraserTest, ASparedFolderOutsideIsIgnored) {
  const std::string outside = Path("outside");
  std::filesystem::create_directories(outside);
  core::test::LogCapture log;
  // The folder to spare lies outside the one to erase. It is logged and dropped, and the walk goes
  // on to empty folder_ as if none had been given.
  DirectoryEraserThread eraser(manager_, folder_.c_str(), outside.c_str(), 0);
  EXPECT_EQ(Erase(&eraser), DirectoryEraserThread::kSucceeded);
  EXPECT_THAT(SortedNames(folder_), IsEmpty());
  EXPECT_THAT(log.Text(), HasSubstr("DirectoryEraserThread passed invalid "
                                    "subfolder_to_ignore_ value: " +
                                    outside));
}

TEST_F(DirectoryEraserTest, ASparedFolderInsideIsLeftWhole) {
  // Spelled with a doubled "/", as a folder built by joining paths may be.
  std::string spare = folder_ + "//sub";
  DirectoryEraserThread eraser(manager_, folder_.c_str(), spare.c_str(), 0);
  EXPECT_EQ(Erase(&eraser), DirectoryEraserThread::kSucceeded);
  EXPECT_THAT(SortedNames(folder_), ElementsAre("sub"));
  // The spared folder keeps its content as well, so the walk must not enter it.
  EXPECT_EQ(ReadText(folder_ + "/sub/d"), "x");
}

TEST_F(DirectoryEraserTest, StopEndsTheWalkBeforeTheNextItem) {
  DirectoryEraserThread eraser(manager_, folder_.c_str(), nullptr, 0);
  // The first deletion waits until the owner has asked the eraser to stop.
  std::atomic<bool> deleting{false};
  // Called on the eraser's thread, while the test goes on in its own; hence the atomic flag. The
  // captured locals stay valid because eraser.Stop() joins the thread before the test returns.
  manager_->before_delete_file = [&eraser, &deleting](const char*) {
    deleting = true;
    tsq_testing::WaitUntil([&eraser] { return eraser.stop_requested(); });
  };
  core::test::LogCapture log;
  ASSERT_TRUE(eraser.Start());
  // Stopping any earlier could end the walk before its first deletion. With the wait, "a" is being
  // deleted when the request comes: that deletion is completed, and "b" is not begun.
  ASSERT_TRUE(tsq_testing::WaitUntil([&] { return deleting.load(); }));
  eraser.Stop();
  EXPECT_EQ(eraser.state(), DirectoryEraserThread::kStopped);
  EXPECT_THAT(SortedNames(folder_), ElementsAre("b", "c", "sub"));
  EXPECT_THAT(
      log.Text(),
      HasSubstr("DirectoryEraserThread for path: " + folder_ + " was stopped"));
}

TEST_F(DirectoryEraserTest, AFailedDeletionFailsTheWalk) {
  manager_->before_delete_file = [](const char* path) {
    // Gone before the eraser gets to it: its own deletion then fails.
    unlink(path);
  };
  core::test::LogCapture log;
  DirectoryEraserThread eraser(manager_, folder_.c_str(), nullptr, 0);
  // One deletion that fails is enough to make the whole walk end as kFailed, even though the files
  // touched by the hook are in fact gone from the disk.
  EXPECT_EQ(Erase(&eraser), DirectoryEraserThread::kFailed);
  EXPECT_THAT(
      log.Text(),
      HasSubstr("DirectoryEraserThread for path: " + folder_ + " failed"));
}

TEST_F(DirectoryEraserTest, InvalidArguments) {
  core::test::LogCapture log;
  DirectoryEraserThread no_manager(nullptr, folder_.c_str(), nullptr, 0);
  // Bad arguments don't keep the thread from starting or being joined, as Erase() checks both.
  // They show only in the final state and the log.
  EXPECT_EQ(Erase(&no_manager), DirectoryEraserThread::kInvalidArguments);
  const std::string missing = Path("missing");
  DirectoryEraserThread no_folder(manager_, missing.c_str(), nullptr, 0);
  EXPECT_EQ(Erase(&no_folder), DirectoryEraserThread::kInvalidArguments);
  std::string text = log.Text();
  EXPECT_THAT(
      text,
      HasSubstr("DirectoryEraserThread passed null file manager pointer"));
  EXPECT_THAT(
      text,
      HasSubstr("DirectoryEraserThread passed non-existent path: " + missing));
  EXPECT_THAT(SortedNames(folder_), ElementsAre("a", "b", "c", "sub"));
}

}  // namespace
}  // namespace tsq_shell::file_io
