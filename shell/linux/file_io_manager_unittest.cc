/*
 * Checks the Linux file manager on a real folder: each test lays out files, folders and links,
 * calls one operation and reads the disk back to see what changed and what did not. The calls go
 * through TestFileIOManager, whose switches stand in for conditions that are hard to cause, such
 * as a full disk, a read-only file, an absent Trash or an expired deadline. Switches belong to the
 * manager of one test, so they don't carry over to the next. Many tests end by listing the whole
 * folder, which would reveal a temporary file left behind. One test forks a child for a
 * process-wide limit, and one needs a second file system.
 */
#include "shell/linux/file_io_manager.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/core/test/log_capture.h"
#include "shell/linux/startup.h"
#include "shell/linux/test/file_io_test_support.h"
#include "testing/scoped_environment.h"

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

// Gives each test its own folder and manager, with helpers that return the full path of what they
// make, so that setting up and passing the path on take one line.
class FileIOManagerTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.Path(name); }
  std::string Write(const std::string& name, const std::string& content) {
    std::string path = Path(name);
    WriteText(path, content);
    return path;
  }
  // Creates missing parents too and accepts a folder that exists, so "src/sub" also makes "src".
  std::string MakeDir(const std::string& name) {
    std::string path = Path(name);
    std::filesystem::create_directories(path);
    return path;
  }
  mode_t Mode(const std::string& path) {
    struct stat info = {};
    stat(path.c_str(), &info);
    // Keeps the permission bits with setuid, setgid and sticky, and drops the file type: a plain
    // file's 0100640 becomes 0640. An item that can't be examined gives 0, since info starts
    // zeroed.
    return info.st_mode & 07777;
  }

  FileIOTestFolder dir_;
  scoped_refptr<TestFileIOManager> manager_ = new TestFileIOManager();
};

TEST_F(FileIOManagerTest, EveryPathOperationRefusesAnEmptyPath) {
  // A real file and a real folder serve as the valid other argument of the two-path operations, so
  // the empty path is the only reason left for a refusal.
  const std::string file = Write("f", "x");
  const std::string folder = MakeDir("d");
  uint64_t a = 0, b = 0;
  TsqFileTime ta, tb;
  std::deque<FileSystemNode> listing;
  bool flag = false;
  // Null and "" must behave alike. The table is rebuilt in each round, as its lambdas capture the
  // current value of `empty` by reference.
  for (const char* empty : {static_cast<const char*>(nullptr), ""}) {
    const char* f = file.c_str();
    const char* d = folder.c_str();
    struct Case {
      const char* what;
      std::function<bool()> call;
    } cases[] = {
        {"FileExists", [&] { return manager_->FileExists(empty); }},
        {"FileIsWritable", [&] { return manager_->FileIsWritable(empty); }},
        {"FileIsSymlink", [&] { return manager_->FileIsSymlink(empty); }},
        {"GetFileTimes", [&] { return manager_->GetFileTimes(empty, &a, &b); }},
        {"SetFileTimes", [&] { return manager_->SetFileTimes(empty, 1, 2); }},
        {"GetTsqFileTimes",
         [&] { return manager_->GetTsqFileTimes(empty, &ta, &tb); }},
        {"GetFileSize", [&] { return manager_->GetFileSize(empty, &a); }},
        {"CreateNewFile", [&] { return manager_->CreateNewFile(empty); }},
        {"CreateNewFile data",
         [&] { return manager_->CreateNewFile(empty, "x", 1); }},
        {"DeleteFile", [&] { return manager_->DeleteFile(empty, false); }},
        {"SaveFile", [&] { return manager_->SaveFile(empty, "x", 1); }},
        {"CopyFile source",
         [&] { return manager_->CopyFile(empty, Path("c").c_str(), true); }},
        {"CopyFile destination",
         [&] { return manager_->CopyFile(f, empty, true); }},
        {"RenameFile source",
         [&] { return manager_->RenameFile(empty, Path("r").c_str()); }},
        {"RenameFile destination",
         [&] { return manager_->RenameFile(f, empty); }},
        {"DirectoryExists", [&] { return manager_->DirectoryExists(empty); }},
        {"GetDirectoryTimes",
         [&] { return manager_->GetDirectoryTimes(empty, &a, &b); }},
        {"CreateDirectory", [&] { return manager_->CreateDirectory(empty); }},
        {"DeleteDirectory",
         [&] { return manager_->DeleteDirectory(empty, false); }},
        {"CopyDirectory source",
         [&] {
           return manager_->CopyDirectory(empty, Path("cd").c_str(), true);
         }},
        {"CopyDirectory destination",
         [&] { return manager_->CopyDirectory(d, empty, true); }},
        {"MoveDirectory source",
         [&] { return manager_->MoveDirectory(empty, Path("md").c_str()); }},
        {"MoveDirectory destination",
         [&] { return manager_->MoveDirectory(d, empty); }},
        {"ReadDirectory",
         [&] {
           return manager_->ReadDirectory(empty, kFilesAndDirectories, nullptr,
                                          &listing, 0, &flag);
         }},
    };
    for (const Case& c : cases)
      EXPECT_FALSE(c.call()) << c.what << (empty ? " \"\"" : " null");
    // The one operation that answers true: a path that can't be listed counts as empty, so it
    // can't stand in the table of refusals.
    EXPECT_TRUE(manager_->DirectoryIsEmpty(empty));
  }
  // None of the destinations c, r, cd and md was created, and the valid arguments were neither
  // moved nor changed by the refused calls.
  EXPECT_THAT(SortedNames(dir_.path()), ElementsAre("d", "f"));
  EXPECT_EQ(ReadText(file), "x");
  EXPECT_THAT(listing, IsEmpty());
}

TEST_F(FileIOManagerTest, ExistenceFollowsLinksAndTellsKindsApart) {
  const std::string file = Write("file", "x");
  const std::string folder = MakeDir("folder");
  ASSERT_EQ(symlink(file.c_str(), Path("link_to_file").c_str()), 0);
  ASSERT_EQ(symlink(folder.c_str(), Path("link_to_folder").c_str()), 0);
  ASSERT_EQ(symlink(Path("gone").c_str(), Path("dangling").c_str()), 0);
  // The checks for files and folders look at the target of a link, so a link to a file exists as a
  // file. A dangling link is reported as nothing at all: FileIsSymlink answers false for it, and
  // so can't be used to find broken links.
  struct Case {
    const char* name;
    bool file_exists;
    bool directory_exists;
    bool is_symlink;
  } cases[] = {
      {"file", true, false, false},
      {"folder", false, true, false},
      {"link_to_file", true, false, true},
      {"link_to_folder", false, true, false},
      {"dangling", false, false, false},
      {"missing", false, false, false},
  };
  for (const Case& c : cases) {
    std::string path = Path(c.name);
    EXPECT_EQ(manager_->FileExists(path.c_str()), c.file_exists) << c.name;
    EXPECT_EQ(manager_->DirectoryExists(path.c_str()), c.directory_exists)
        << c.name;
    EXPECT_EQ(manager_->FileIsSymlink(path.c_str()), c.is_symlink) << c.name;
  }
}

TEST_F(FileIOManagerTest, FileIsWritableAsksTheSystemOnlyForFiles) {
  const std::string writable = Write("w", "x");
  const std::string locked = Write("locked", "x");
  const std::string folder = MakeDir("folder");
  // The set makes the manager report this path as not writable. Taking away the mode bits would
  // not do, because the system lets root write whatever the mode is.
  manager_->read_only.insert(locked);
  EXPECT_TRUE(manager_->FileIsWritable(writable.c_str()));
  EXPECT_FALSE(manager_->FileIsWritable(locked.c_str()));
  // A folder is refused although the user may write in it: the question is only answered for
  // files.
  EXPECT_FALSE(manager_->FileIsWritable(folder.c_str()));
  EXPECT_FALSE(manager_->FileIsWritable(Path("missing").c_str()));
}

TEST_F(FileIOManagerTest, FileTimesAreMillisecondsAndSetInWholeSeconds) {
  const std::string file = Write("f", "x");
  // The milliseconds are cut off, not rounded: 2999 becomes second 2 and is read back as 2000,
  // where rounding would give 3000.
  ASSERT_TRUE(manager_->SetFileTimes(file.c_str(), 1500, 2999));
  uint64_t creation = 0, modification = 0;
  ASSERT_TRUE(manager_->GetFileTimes(file.c_str(), &creation, &modification));
  EXPECT_EQ(modification, 2000u);
  // Linux keeps the birth time; without one the modification time stands in.
  EXPECT_NE(creation, 0u);

  const uint64_t when = 1700000000123ULL;
  ASSERT_TRUE(manager_->SetFileTimes(file.c_str(), when, when));
  TsqFileTime created, modified;
  ASSERT_TRUE(manager_->GetTsqFileTimes(file.c_str(), &created, &modified));
  // The broken-down time is expected in local time, so the expected values come from localtime_r
  // and hold in any time zone. struct tm counts years from 1900 and months from 0, hence the two
  // additions.
  time_t seconds = static_cast<time_t>(when / 1000);
  struct tm local = {};
  localtime_r(&seconds, &local);
  EXPECT_EQ(modified.year, local.tm_year + 1900);
  EXPECT_EQ(modified.month, local.tm_mon + 1);
  EXPECT_EQ(modified.day, local.tm_mday);
  EXPECT_EQ(modified.hour, local.tm_hour);
  EXPECT_EQ(modified.minute, local.tm_min);
  EXPECT_EQ(modified.second, local.tm_sec);
  EXPECT_EQ(modified.millisecond, 0);  // whole seconds were set
  EXPECT_GE(created.year, 1970);
}

TEST_F(FileIOManagerTest, TimesAndSizeAnswerOnlyForTheirKind) {
  const std::string file = Write("f", "12345");
  const std::string folder = MakeDir("d");
  uint64_t a = 0, b = 0;
  TsqFileTime ta, tb;
  // Operations on files refuse a folder and those on folders refuse a file. Both time outputs are
  // required as well: a null for either one fails the call.
  EXPECT_FALSE(manager_->GetFileTimes(folder.c_str(), &a, &b));
  EXPECT_FALSE(manager_->GetFileTimes(file.c_str(), nullptr, &b));
  EXPECT_FALSE(manager_->GetTsqFileTimes(folder.c_str(), &ta, &tb));
  EXPECT_FALSE(manager_->SetFileTimes(folder.c_str(), 1000, 1000));
  EXPECT_FALSE(manager_->GetFileSize(folder.c_str(), &a));
  EXPECT_FALSE(manager_->GetFileSize(file.c_str(), nullptr));
  EXPECT_FALSE(manager_->GetDirectoryTimes(file.c_str(), &a, &b));
  EXPECT_FALSE(manager_->GetDirectoryTimes(folder.c_str(), &a, nullptr));

  ASSERT_TRUE(manager_->GetFileSize(file.c_str(), &a));
  EXPECT_EQ(a, 5u);
  // Cleared because `a` still holds the file size 5, which would let the check for a non-zero
  // creation time pass without the call having written anything.
  a = b = 0;
  ASSERT_TRUE(manager_->GetDirectoryTimes(folder.c_str(), &a, &b));
  EXPECT_NE(a, 0u);
  EXPECT_NE(b, 0u);
}

TEST_F(FileIOManagerTest, CreateNewFileNeverReplaces) {
  const std::string existing = Write("existing", "old");
  const std::string folder = MakeDir("folder");
  // `length` counts only when there is data: null data with length 5 makes an empty file, just as
  // data with length 0 does. An existing file keeps its content, and a missing parent folder is
  // not created.
  struct Case {
    const char* what;
    std::string path;
    const char* data;
    uint32_t length;
    bool result;
    const char* content;  // afterwards; null: nothing there
  } cases[] = {
      {"new empty file", Path("a"), nullptr, 0, true, ""},
      {"new file with data", Path("b"), "hello", 5, true, "hello"},
      {"length without data", Path("c"), nullptr, 5, true, ""},
      {"data with length 0", Path("d"), "hello", 0, true, ""},
      {"existing file", existing, "new", 3, false, "old"},
      {"missing folder", Path("none/e"), "x", 1, false, nullptr},
  };
  for (const Case& c : cases) {
    // The row with neither data nor length goes to the overload with only a path; the other rows,
    // including the one with a length but null data, use the overload with data.
    bool created =
        c.data == nullptr && c.length == 0
            ? manager_->CreateNewFile(c.path.c_str())
            : manager_->CreateNewFile(c.path.c_str(), c.data, c.length);
    EXPECT_EQ(created, c.result) << c.what;
    if (c.content)
      EXPECT_EQ(ReadText(c.path), c.content) << c.what;
    else
      EXPECT_FALSE(std::filesystem::exists(c.path)) << c.what;
  }
  EXPECT_FALSE(manager_->CreateNewFile(folder.c_str(), "x", 1));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // No temporary file is left behind, whatever the outcome.
  EXPECT_THAT(SortedNames(dir_.path()),
              ElementsAre("a", "b", "c", "d", "existing", "folder"));
}

TEST_F(FileIOManagerTest, SaveFileCreatesAndReplacesKeepingPermissions) {
  const std::string path = Path("doc.txt");
  ASSERT_TRUE(manager_->SaveFile(path.c_str(), "first", 5));
  EXPECT_EQ(ReadText(path), "first");
  // A save puts a new file in the old one's place, so the old mode would be lost unless it were
  // carried over. 0640 is set between two saves to show that it is.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(manager_->SaveFile(path.c_str(), "second!", 7));
  EXPECT_EQ(ReadText(path), "second!");
  EXPECT_EQ(Mode(path), 0640u);
  // Null data is not an error and does not mean "leave as is": the length of 5 is ignored and the
  // file becomes empty.
  ASSERT_TRUE(manager_->SaveFile(path.c_str(), nullptr, 5));
  EXPECT_EQ(ReadText(path), "");

  EXPECT_FALSE(manager_->SaveFile(Path("none/x").c_str(), "x", 1));
  const std::string folder = MakeDir("folder");
  // A folder at the target is not replaced by a file, and the attempt leaves no temporary file
  // beside it.
  EXPECT_FALSE(manager_->SaveFile(folder.c_str(), "x", 1));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_THAT(SortedNames(dir_.path()), ElementsAre("doc.txt", "folder"));
}

TEST_F(FileIOManagerTest, FailedSaveLeavesTheOldFileWhole) {
  const std::string path = Write("doc.txt", "the old content");
  // The limits count the bytes that may be written before the error: none, a few, and one less
  // than 4096. All lie below the 8192 bytes to be saved, so each round fails part-way at the
  // latest.
  for (size_t fail_at : {size_t{0}, size_t{3}, size_t{4095}}) {
    manager_->fail_write_after = static_cast<int64_t>(fail_at);
    std::string big(8192, 'n');
    EXPECT_FALSE(manager_->SaveFile(path.c_str(), big.data(),
                                    static_cast<uint32_t>(big.size())))
        << "fail at " << fail_at;
    EXPECT_EQ(ReadText(path), "the old content") << "fail at " << fail_at;
    EXPECT_THAT(SortedNames(dir_.path()), ElementsAre("doc.txt"))
        << "fail at " << fail_at;
  }
  // Creating a file must not leave a partial one either: the write breaks off after 2 of the 6
  // bytes, and neither "new" nor a temporary file may appear.
  manager_->fail_write_after = 2;
  EXPECT_FALSE(manager_->CreateNewFile(Path("new").c_str(), "abcdef", 6));
  EXPECT_THAT(SortedNames(dir_.path()), ElementsAre("doc.txt"));
}

// A reader that gives `pieces` pieces of `piece` bytes, then ends with
// `last` (0: whole, -1: cut short). Before each piece it records the size
// of the hidden temporary file beside the target.
struct PieceReader {
  PieceReader(std::string folder, int pieces, size_t piece, int64_t last)
      : folder(std::move(folder)), pieces(pieces), piece(piece), last(last) {}

  std::string folder;
  int pieces;
  size_t piece;
  int64_t last;
  int given = 0;
  std::vector<uintmax_t> temp_sizes;

  // Looks at the disk first and gives data second, so each recorded size shows what the save had
  // written before it asked again. The call that returns `last` is recorded too, which makes one
  // record more than there are pieces.
  int64_t operator()(char* buffer, size_t max) {
    uintmax_t temp_size = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      // Temporary names hold ".tsq-" after the target's name. If none is found the size stays 0,
      // the same as for one that is still empty.
      if (entry.path().filename().string().find(".tsq-") != std::string::npos)
        temp_size = entry.file_size();
    }
    temp_sizes.push_back(temp_size);
    if (given == pieces)
      return last;
    // Never more than the caller's buffer holds. The letter moves on with each piece, 'a', then
    // 'b', then 'c', so pieces that were lost, repeated or swapped would show in the saved text.
    const size_t n = std::min(max, piece);
    std::fill(buffer, buffer + n, static_cast<char>('a' + given));
    ++given;
    return static_cast<int64_t>(n);
  }
};

TEST_F(FileIOManagerTest, SaveFromReaderWritesEachPieceAsItComes) {
  const std::string path = Write("doc.txt", "the old content");
  chmod(path.c_str(), 0640);
  PieceReader reader(dir_.path(), 3, 1000, 0);
  // The lambda refers to `reader` instead of handing it over, so the sizes recorded during the
  // save can be read here afterwards, however the callable is passed on.
  ASSERT_TRUE(manager_->SaveFileFromReader(
      path.c_str(), [&](char* b, size_t m) { return reader(b, m); }));
  EXPECT_EQ(ReadText(path),
            std::string(1000, 'a') + std::string(1000, 'b') +
                std::string(1000, 'c'));
  EXPECT_EQ(Mode(path), 0640u);
  // The temporary file held every piece before the next was asked for.
  EXPECT_THAT(reader.temp_sizes, ElementsAre(0u, 1000u, 2000u, 3000u));
  EXPECT_THAT(SortedNames(dir_.path()), ElementsAre("doc.txt"));
}

TEST_F(FileIOManagerTest, FailedSaveFromReaderLeavesTheOldFileWhole) {
  // For both numbers -1 has a meaning of its own: as `last` the reader reports that it was cut
  // short, as `fail_write_after` no write error is made. With pieces of 1000 bytes, a limit of 10
  // breaks the first piece and 2500 the third, after two were written whole.
  struct Case {
    const char* name;
    int pieces;
    int64_t last;
    int64_t fail_write_after;
  } cases[] = {
      {"cut before any byte", 0, -1, -1},
      {"cut half-way", 3, -1, -1},
      {"disk full on the first piece", 3, 0, 10},
      {"disk full later", 3, 0, 2500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew in every round, so that a round that damaged the file could not make the
    // following ones fail too.
    const std::string path = Write("doc.txt", "the old content");
    manager_->fail_write_after = c.fail_write_after;
    PieceReader reader(dir_.path(), c.pieces, 1000, c.last);
    EXPECT_FALSE(manager_->SaveFileFromReader(
        path.c_str(), [&](char* b, size_t m) { return reader(b, m); }));
    EXPECT_EQ(ReadText(path), "the old content");
    EXPECT_THAT(SortedNames(dir_.path()), ElementsAre("doc.txt"));
  }
}

// Under a file-size limit smaller than the new content, the save fails as
// on a full disk: the process lives on, the old file stays whole and no
// temporary is left. Run in a child, which alone gets the limit.
TEST_F(FileIOManagerTest, SavePastTheFileSizeLimitFailsLikeAFullDisk) {
  const std::string path = Write("doc.txt", "the old content");
  // Neither result is 0, so a child that ended normally for another reason can't be taken for one
  // of them; 3 reports that the limit could not be set.
  constexpr int kSaved = 1;
  constexpr int kFailed = 2;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // As the shell does at its start.
    startup::IgnoreFileSizeLimitSignal();
    // The limit of 4096 bytes lies far below the 64 KiB to be saved. By default the system ends a
    // process that writes past it with SIGXFSZ; with the signal ignored, the write returns an
    // error that the save can handle.
    const struct rlimit limit = {4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
      _exit(3);
    const std::string big(64 * 1024, 'n');
    const bool saved = manager_->SaveFile(path.c_str(), big.data(),
                                          static_cast<uint32_t>(big.size()));
    // _exit and not a return: the child holds a copy of the whole test process, and must not go on
    // to run the fixture's clean-up on the shared folder or report test results of its own.
    _exit(saved ? kSaved : kFailed);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Ending by a signal would mean that the limit killed the process in the middle of the save, so
  // this is told apart from an exit with the wrong code.
  ASSERT_TRUE(WIFEXITED(status))
      << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), kFailed);
  EXPECT_EQ(ReadText(path), "the old content");
  EXPECT_THAT(SortedNames(dir_.path()), ElementsAre("doc.txt"));
}

// The id of a process that has ended.
pid_t EndedProcessId() {
  pid_t pid = fork();
  if (pid == 0)
    _exit(0);
  int status = 0;
  // Reaping the child is what makes the id count as ended: until then the process stays in the
  // system's table and its id can still be signalled.
  waitpid(pid, &status, 0);
  return pid;
}

// A save killed part-way leaves its hidden temporary file; the next save to
// the folder removes those of ended processes and nothing else.
TEST_F(FileIOManagerTest, SaveRemovesTemporaryFilesOfEndedSaves) {
  const std::string ended = std::to_string(EndedProcessId());
  // The parent is used as a process that is sure to be another one than the test itself and is
  // still expected to run.
  const std::string running = std::to_string(getppid());
  const std::string target = Write("other.txt", "x");
  struct Case {
    std::string name;
    bool removed;
    enum { kFile, kFreshFile, kFolder, kLink } kind = kFile;
  };
  // The removed names have the form "." + name + ".tsq-" + process id and two more numbers. The
  // last ".tsq-" counts, as the third row shows. Kept are names without the leading dot, with a
  // number missing, with text after the numbers, with a non-number, or with no name before the
  // mark, and also folders, links and files written just now.
  const Case cases[] = {
      {".doc.txt.tsq-" + ended + "-0-123456", true},
      {".other.bin.tsq-" + ended + "-17-9", true},
      {".x.tsq-1.tsq-" + ended + "-1-1", true},
      {".doc.txt.tsq-" + running + "-0-123456", false},
      {".new.txt.tsq-" + ended + "-0-1", false, Case::kFreshFile},
      {"doc.txt.tsq-" + ended + "-0-1", false},
      {".doc.txt.tsq-" + ended + "-0", false},
      {".doc.txt.tsq-" + ended + "-0-1.bak", false},
      {".doc.txt.tsq-" + ended + "-0-x", false},
      {".tsq-" + ended + "-0-1", false},
      {".dir.tsq-" + ended + "-0-1", false, Case::kFolder},
      {".link.tsq-" + ended + "-0-1", false, Case::kLink},
  };
  // One hour back for both access and modification time, so that the age alone does not save a
  // file from removal. Only then do the kept rows prove the other rules.
  const struct timespec old_times[2] = {{time(nullptr) - 3600, 0},
                                        {time(nullptr) - 3600, 0}};
  std::vector<std::string> kept = {"doc.txt", "other.txt"};
  for (const Case& c : cases) {
    const std::string path = Path(c.name);
    if (c.kind == Case::kFolder)
      MakeDir(c.name);
    else if (c.kind == Case::kLink)
      ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    else
      WriteText(path, "part of a killed save");
    // The fresh file keeps the time it was just written, so it stays even though the process in
    // its name has ended. AT_SYMLINK_NOFOLLOW ages the link itself, where following it would
    // change other.txt.
    if (c.kind != Case::kFreshFile) {
      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old_times,
                          AT_SYMLINK_NOFOLLOW),
                0);
    }
    if (!c.removed)
      kept.push_back(c.name);
  }
  std::sort(kept.begin(), kept.end());

  // An ordinary save is the trigger; no separate clean-up call exists in this test. It also
  // removes leftovers of other targets, such as the one for other.bin.
  ASSERT_TRUE(manager_->SaveFile(Path("doc.txt").c_str(), "saved", 5));
  EXPECT_EQ(SortedNames(dir_.path()), kept);
  EXPECT_EQ(ReadText(Path("doc.txt")), "saved");
}

TEST_F(FileIOManagerTest, CopyFile) {
  const std::string source = Write("source", "payload");
  // An unusual mode on purpose: a new file with default permissions would hardly get 0604, so
  // finding it on the copy shows that the mode was copied.
  ASSERT_EQ(chmod(source.c_str(), 0604), 0);
  const std::string folder = MakeDir("folder");
  struct Case {
    const char* what;
    std::string from;
    std::string to;
    const char* old_content;  // written to `to` first; null: none
    bool overwrite;
    bool result;
    const char* content;  // at `to` afterwards; null: none
  } cases[] = {
      {"new destination", source, Path("c1"), nullptr, false, true, "payload"},
      {"existing, no overwrite", source, Path("c2"), "keep", false, false,
       "keep"},
      {"existing, overwrite", source, Path("c3"), "old", true, true, "payload"},
      {"missing source", Path("missing"), Path("c4"), nullptr, true, false,
       nullptr},
      {"source is a folder", folder, Path("c5"), nullptr, true, false, nullptr},
      {"missing destination folder", source, Path("none/c6"), nullptr, true,
       false, nullptr},
  };
  for (const Case& c : cases) {
    // Only rows with old content put a file at the destination first. In the row without overwrite
    // this content must survive; in the row with it, it must be gone.
    if (c.old_content)
      WriteText(c.to, c.old_content);
    EXPECT_EQ(manager_->CopyFile(c.from.c_str(), c.to.c_str(), c.overwrite),
              c.result)
        << c.what;
    if (c.content)
      EXPECT_EQ(ReadText(c.to), c.content) << c.what;
    else
      EXPECT_FALSE(std::filesystem::exists(c.to)) << c.what;
  }
  EXPECT_EQ(Mode(Path("c1")), 0604u);
  EXPECT_EQ(ReadText(source), "payload");
  // A folder in the way is never replaced by a file.
  EXPECT_FALSE(manager_->CopyFile(source.c_str(), folder.c_str(), true));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_THAT(SortedNames(dir_.path()),
              ElementsAre("c1", "c2", "c3", "folder", "source"));
}

TEST_F(FileIOManagerTest, RenameFileNeverReplaces) {
  const std::string source = Write("source", "payload");
  const std::string existing = Write("existing", "keep");
  const std::string folder = MakeDir("folder");
  EXPECT_FALSE(manager_->RenameFile(source.c_str(), existing.c_str()));
  // A folder at the destination is an obstacle; the file is not moved into it as a shell command
  // would do.
  EXPECT_FALSE(manager_->RenameFile(source.c_str(), folder.c_str()));
  EXPECT_FALSE(
      manager_->RenameFile(Path("missing").c_str(), Path("x").c_str()));
  // RenameFile takes files only. The folder stays where it is, and moving it is left to
  // MoveDirectory.
  EXPECT_FALSE(manager_->RenameFile(folder.c_str(), Path("y").c_str()));
  EXPECT_EQ(ReadText(source), "payload");
  EXPECT_EQ(ReadText(existing), "keep");
  ASSERT_TRUE(manager_->RenameFile(source.c_str(), Path("moved").c_str()));
  EXPECT_EQ(ReadText(Path("moved")), "payload");
  EXPECT_FALSE(std::filesystem::exists(source));
}

TEST_F(FileIOManagerTest, DeleteFile) {
  const std::string file = Write("file", "x");
  const std::string target = Write("target", "x");
  const std::string link = Path("link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  const std::string folder = MakeDir("folder");
  core::test::LogCapture log;

  EXPECT_TRUE(manager_->DeleteFile(file.c_str(), false));
  EXPECT_FALSE(std::filesystem::exists(file));
  // A link goes, its target stays.
  EXPECT_TRUE(manager_->DeleteFile(link.c_str(), false));
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadText(target), "x");

  // A folder is refused even when it is empty, and DeleteDirectory in turn refuses a file, so
  // neither call can remove an item of the other kind.
  EXPECT_FALSE(manager_->DeleteFile(folder.c_str(), false));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_FALSE(manager_->DeleteFile(nullptr, false));
  EXPECT_THAT(log.Text(), HasSubstr("DeleteFile failed for file:" + folder));
  // A null path is logged as the word "null", so the message can be built without reading through
  // the pointer.
  EXPECT_THAT(log.Text(), HasSubstr("DeleteFile failed for file:null"));
}

TEST_F(FileIOManagerTest, DeleteFileWithoutATrashKeepsTheFile) {
  const std::string file = Write("file", "precious");
  const std::string folder = MakeDir("folder");
  // With the Trash gone, asking for it must fail. Falling back to a permanent deletion would
  // destroy something the user expects to be able to bring back.
  manager_->trash_available = false;
  core::test::LogCapture log;
  EXPECT_FALSE(manager_->DeleteFile(file.c_str(), true));
  EXPECT_EQ(ReadText(file), "precious");
  EXPECT_FALSE(manager_->DeleteDirectory(folder.c_str(), true));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_THAT(log.Text(), HasSubstr("DeleteFile failed for file:" + file));
  EXPECT_THAT(log.Text(),
              HasSubstr("DeleteDirectory failed for path:" + folder));
}

TEST_F(FileIOManagerTest, MoveToTrashUsesTheDesktopTrash) {
  manager_->use_real_trash = true;
  const char* data_home = getenv("XDG_DATA_HOME");
  // The desktop's Trash lies below XDG_DATA_HOME when that is set. Stopping here without it keeps
  // the test from putting its items in the Trash of the user who runs it.
  ASSERT_NE(data_home, nullptr);
  const std::string trash = std::string(data_home) + "/Trash";
  const std::string file = Write("doomed.txt", "bye");
  const std::string folder = MakeDir("doomed_dir");
  WriteText(folder + "/inner", "x");

  ASSERT_TRUE(manager_->DeleteFile(file.c_str(), true));
  EXPECT_FALSE(std::filesystem::exists(file));
  ASSERT_TRUE(manager_->DeleteDirectory(folder.c_str(), true));
  EXPECT_FALSE(std::filesystem::exists(folder));

  // Each item sits in files/ with a record of where it came from in info/.
  std::map<std::string, std::string> origins;
  for (const auto& entry :
       std::filesystem::directory_iterator(trash + "/info")) {
    std::string info = ReadText(entry.path().string());
    size_t at = info.find("Path=");
    ASSERT_NE(at, std::string::npos) << info;
    // Takes the text between "Path=" and the end of its line. With "Path=" at 13 and the newline
    // at 31, it starts at 18 and is 31 - 13 - 5 = 13 characters long, as in "/t/doomed.txt".
    std::string origin = info.substr(at + 5, info.find('\n', at) - at - 5);
    std::string name = entry.path().stem().string();  // without .trashinfo
    // Items are looked up by origin because the Trash may store one under a changed name when that
    // name is taken. The record's name without its suffix is the item's name in files/.
    origins[origin] = name;
  }
  ASSERT_EQ(origins.count(file), 1u);
  ASSERT_EQ(origins.count(folder), 1u);
  EXPECT_EQ(ReadText(trash + "/files/" + origins[file]), "bye");
  EXPECT_EQ(ReadText(trash + "/files/" + origins[folder] + "/inner"), "x");
}

TEST_F(FileIOManagerTest, DirectoryIsEmptyIgnoresHiddenItems) {
  const std::string empty = MakeDir("empty");
  const std::string hidden = MakeDir("hidden");
  WriteText(hidden + "/.secret", "x");
  const std::string full = MakeDir("full");
  WriteText(full + "/visible", "x");
  const std::string with_link = MakeDir("with_link");
  ASSERT_EQ(symlink("/nonexistent", (with_link + "/l").c_str()), 0);
  const std::string file = Write("file", "x");
  // True means "nothing to show", not "an empty folder is there": a missing path and a plain file
  // give true as well, and so does a folder with only hidden items. A link, even a dangling one,
  // makes a folder not empty, although listings leave links out.
  struct Case {
    std::string path;
    bool empty;
  } cases[] = {
      {empty, true},      {hidden, true},          {full, false},
      {with_link, false}, {Path("missing"), true}, {file, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(manager_->DirectoryIsEmpty(c.path.c_str()), c.empty) << c.path;
}

TEST_F(FileIOManagerTest, CreateDirectoryMakesParentsButNotTwice) {
  const std::string nested = Path("a/b/c");
  EXPECT_TRUE(manager_->CreateDirectory(nested.c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  // The second call fails because the folder exists already, so a true result tells the caller
  // that this call made it.
  EXPECT_FALSE(manager_->CreateDirectory(nested.c_str()));
  const std::string file = Write("file", "x");
  EXPECT_FALSE(manager_->CreateDirectory(file.c_str()));
  // A plain file stands where a parent folder would be needed, so the path can't be completed.
  EXPECT_FALSE(manager_->CreateDirectory((file + "/sub").c_str()));
}

TEST_F(FileIOManagerTest, DeleteDirectoryRemovesTheTreeButNeverFollowsLinks) {
  const std::string outside = MakeDir("outside");
  WriteText(outside + "/keep.txt", "keep");
  const std::string tree = MakeDir("tree/sub/deeper");
  // Hidden items are invisible to listings but must go as well, or the folder could not be
  // removed.
  WriteText(Path("tree/.hidden"), "x");
  WriteText(Path("tree/sub/deeper/f"), "x");
  // The link leads to a folder outside the tree. It is to be removed as a link; following it would
  // erase keep.txt.
  ASSERT_EQ(symlink(outside.c_str(), Path("tree/sub/link").c_str()), 0);
  EXPECT_TRUE(manager_->DeleteDirectory(Path("tree").c_str(), false));
  EXPECT_FALSE(std::filesystem::exists(Path("tree")));
  EXPECT_EQ(ReadText(outside + "/keep.txt"), "keep");

  core::test::LogCapture log;
  const std::string file = Write("file", "x");
  EXPECT_FALSE(manager_->DeleteDirectory(file.c_str(), false));
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_THAT(log.Text(), HasSubstr("DeleteDirectory failed for path:" + file));
}

TEST_F(FileIOManagerTest, CopyDirectoryCopiesTheWholeTree) {
  MakeDir("src/sub");
  WriteText(Path("src/a.txt"), "alpha");
  WriteText(Path("src/.hidden"), "h");
  WriteText(Path("src/sub/b.txt"), "beta");
  ASSERT_EQ(chmod(Path("src/a.txt").c_str(), 0600), 0);
  // The target is relative, so the copied link leads to the a.txt in the copy. The test wants the
  // same link text and no file in its place.
  ASSERT_EQ(symlink("a.txt", Path("src/link").c_str()), 0);
  ASSERT_TRUE(manager_->CopyDirectory(Path("src").c_str(), Path("copy").c_str(),
                                      false));
  EXPECT_EQ(ReadText(Path("copy/a.txt")), "alpha");
  EXPECT_EQ(ReadText(Path("copy/.hidden")), "h");
  EXPECT_EQ(ReadText(Path("copy/sub/b.txt")), "beta");
  EXPECT_EQ(Mode(Path("copy/a.txt")), 0600u);
  EXPECT_TRUE(std::filesystem::is_symlink(Path("copy/link")));
  EXPECT_EQ(std::filesystem::read_symlink(Path("copy/link")), "a.txt");
  // The tree appears under its final name only; no temporary folder is left beside it.
  EXPECT_THAT(SortedNames(dir_.path()), ElementsAre("copy", "src"));
}

TEST_F(FileIOManagerTest, CopyDirectoryRefusals) {
  MakeDir("src/sub");
  WriteText(Path("src/a.txt"), "alpha");
  const std::string existing = MakeDir("existing");
  WriteText(existing + "/old.txt", "old");
  const std::string file = Write("file", "x");
  // Most rows set overwrite, so the refusal must come from the paths themselves. "src/sub/.."
  // names src again, which a comparison of the texts would miss. A copy into src/sub would be part
  // of its own source.
  struct Case {
    const char* what;
    std::string from;
    std::string to;
    bool overwrite;
  } cases[] = {
      {"existing destination without overwrite", Path("src"), existing, false},
      {"into its own sub-folder", Path("src"), Path("src/sub/copy"), true},
      {"onto itself", Path("src"), Path("src"), true},
      {"onto itself by another spelling", Path("src"), Path("src/sub/.."),
       true},
      {"file in the way", Path("src"), file, true},
      {"missing source", Path("missing"), Path("c"), true},
      {"file as source", file, Path("c"), true},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(
        manager_->CopyDirectory(c.from.c_str(), c.to.c_str(), c.overwrite))
        << c.what;
  }
  EXPECT_EQ(ReadText(existing + "/old.txt"), "old");
  EXPECT_EQ(ReadText(Path("src/a.txt")), "alpha");
  EXPECT_THAT(SortedNames(Path("src")), ElementsAre("a.txt", "sub"));
  EXPECT_THAT(SortedNames(Path("src/sub")), IsEmpty());
  EXPECT_EQ(ReadText(file), "x");
  // Overwriting begins by moving the old destination to the Trash, so a refusal must come before
  // that step. An empty record shows that no destination, least of all the source itself, was
  // trashed.
  EXPECT_THAT(manager_->trashed, IsEmpty());
  EXPECT_THAT(SortedNames(dir_.path()), ElementsAre("existing", "file", "src"));
}

TEST_F(FileIOManagerTest, CopyDirectoryWithOverwriteTrashesTheOldCopy) {
  MakeDir("src");
  WriteText(Path("src/new.txt"), "new");
  const std::string existing = MakeDir("dest");
  WriteText(existing + "/old.txt", "old");
  ASSERT_TRUE(
      manager_->CopyDirectory(Path("src").c_str(), existing.c_str(), true));
  // The old folder goes to the Trash whole and is not merged with the new one: old.txt is no
  // longer listed beside new.txt.
  EXPECT_THAT(manager_->trashed, ElementsAre(existing));
  EXPECT_THAT(SortedNames(existing), ElementsAre("new.txt"));
}

TEST_F(FileIOManagerTest, MoveDirectoryNeverReplaces) {
  MakeDir("src/sub");
  WriteText(Path("src/sub/f"), "f");
  const std::string empty = MakeDir("empty");
  // Even an empty folder counts as taken. A plain rename() would replace an empty folder without a
  // word, so this row shows that the move asks for no replacement.
  EXPECT_FALSE(manager_->MoveDirectory(Path("src").c_str(), empty.c_str()));
  EXPECT_FALSE(manager_->MoveDirectory(Path("src").c_str(),
                                       Path("src/sub/inner").c_str()));
  EXPECT_FALSE(
      manager_->MoveDirectory(Path("missing").c_str(), Path("x").c_str()));
  EXPECT_EQ(ReadText(Path("src/sub/f")), "f");
  ASSERT_TRUE(
      manager_->MoveDirectory(Path("src").c_str(), Path("moved").c_str()));
  EXPECT_EQ(ReadText(Path("moved/sub/f")), "f");
  EXPECT_FALSE(std::filesystem::exists(Path("src")));
}

TEST_F(FileIOManagerTest, MovesAcrossFileSystemsCopyThenRemove) {
  // Another file system: /dev/shm is a memory file system on most machines.
  struct stat here = {}, there = {};
  // Different device numbers tell that the two folders lie on different file systems. If they are
  // the same, or /dev/shm is absent or can't be written, the copying path would not be reached and
  // the test is skipped.
  if (stat(dir_.path().c_str(), &here) != 0 || stat("/dev/shm", &there) != 0 ||
      here.st_dev == there.st_dev || access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second file system to move to";
  }
  std::string other = "/dev/shm/tsq_fio_XXXXXX";
  // mkdtemp writes the chosen name over the six X in the string's own storage, so `other` holds
  // the real folder name from here on.
  ASSERT_NE(mkdtemp(other.data()), nullptr);
  const std::string file = Write("file.txt", "moved bytes");
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  MakeDir("tree/sub");
  WriteText(Path("tree/sub/f"), "f");
  ASSERT_EQ(symlink("sub/f", Path("tree/link").c_str()), 0);
  WriteText(other + "/taken.txt", "keep");

  // A rename can't cross file systems, so the move is made of a copy and a deletion. It must still
  // refuse a taken name, though the single no-replace rename can't be used.
  EXPECT_FALSE(
      manager_->RenameFile(file.c_str(), (other + "/taken.txt").c_str()));
  EXPECT_EQ(ReadText(other + "/taken.txt"), "keep");
  ASSERT_TRUE(manager_->RenameFile(file.c_str(), (other + "/f.txt").c_str()));
  EXPECT_EQ(ReadText(other + "/f.txt"), "moved bytes");
  // The new file is a copy here, so its mode must be carried over explicitly, which a plain rename
  // would do by itself.
  EXPECT_EQ(Mode(other + "/f.txt"), 0640u);
  EXPECT_FALSE(std::filesystem::exists(file));

  ASSERT_TRUE(
      manager_->MoveDirectory(Path("tree").c_str(), (other + "/tree").c_str()));
  EXPECT_EQ(ReadText(other + "/tree/sub/f"), "f");
  EXPECT_EQ(std::filesystem::read_symlink(other + "/tree/link"), "sub/f");
  EXPECT_FALSE(std::filesystem::exists(Path("tree")));
  EXPECT_THAT(SortedNames(other), ElementsAre("f.txt", "taken.txt", "tree"));
  // This folder lies outside dir_, so it is removed by hand.
  std::filesystem::remove_all(other);
}

// The names of the nodes, in listing order.
std::vector<std::string> NodeNames(const std::deque<FileSystemNode>& nodes) {
  std::vector<std::string> names;
  for (const FileSystemNode& node : nodes)
    names.push_back(node.name);
  return names;
}

// Fills the folder with one item of each sort that a listing treats differently: files with
// upper-case, lower-case and no extension, a hidden file, folders with and without an extension,
// and links to a file and to a folder.
class ReadDirectoryTest : public FileIOManagerTest {
 protected:
  void SetUp() override {
    Write("a.png", "12345");
    Write("b.JPG", "123");
    Write("c.gif", "1");
    Write("noext", "1");
    Write(".hidden.png", "1");
    MakeDir("sub.png");
    MakeDir("zdir");
    ASSERT_EQ(symlink(Path("a.png").c_str(), Path("link.png").c_str()), 0);
    ASSERT_EQ(symlink(Path("zdir").c_str(), Path("linkdir").c_str()), 0);
  }
};

TEST_F(ReadDirectoryTest, FiltersByKindAndExtension) {
  // Extensions are separated by ";", written without a dot and compared without regard to case:
  // "PNG;jpg" finds a.png and b.JPG. They filter files only, so zdir stays in the result. Null and
  // "" both mean no filter. The hidden file and the links are absent from every row.
  struct Case {
    DirectoryContentTypes types;
    const char* extensions;
    std::vector<std::string> names;
  } cases[] = {
      {kFilesAndDirectories,
       nullptr,
       {"a.png", "b.JPG", "c.gif", "noext", "sub.png", "zdir"}},
      {kFilesAndDirectories, "PNG;jpg", {"a.png", "b.JPG", "sub.png", "zdir"}},
      {kFilesOnly, "PNG;jpg", {"a.png", "b.JPG"}},
      {kFilesOnly, "", {"a.png", "b.JPG", "c.gif", "noext"}},
      {kDirectoriesOnly, "gif", {"sub.png", "zdir"}},
  };
  for (const Case& c : cases) {
    std::deque<FileSystemNode> listing;
    EXPECT_TRUE(manager_->ReadDirectory(dir_.path().c_str(), c.types,
                                        c.extensions, &listing, 0, nullptr))
        << c.types << " " << (c.extensions ? c.extensions : "null");
    EXPECT_EQ(NodeNames(listing), c.names)
        << c.types << " " << (c.extensions ? c.extensions : "null");
  }
}

TEST_F(ReadDirectoryTest, FillsEachNode) {
  manager_->read_only.insert(Path("b.JPG"));
  std::deque<FileSystemNode> listing(1);  // appended to, never cleared
  // The doubled "/" at the end must not reach the nodes: the path of a.png is compared with the
  // plain spelling below.
  std::string spelled = dir_.path() + "//";
  ASSERT_TRUE(manager_->ReadDirectory(spelled.c_str(), kFilesAndDirectories,
                                      "png;jpg", &listing, 0, nullptr));
  // The node that was there before plus four new ones: a.png, b.JPG, sub.png and zdir. The listing
  // therefore starts at index 1.
  ASSERT_EQ(listing.size(), 5u);
  EXPECT_EQ(listing[0].kind, kFileSystemNodeNone);
  const FileSystemNode& png = listing[1];
  EXPECT_EQ(png.kind, kFileSystemNodeFile);
  EXPECT_STREQ(png.name, "a.png");
  EXPECT_EQ(std::string(png.path), Path("a.png"));
  EXPECT_EQ(png.size, 5u);
  EXPECT_TRUE(png.writable);
  EXPECT_NE(png.modification_time, 0u);
  EXPECT_NE(png.creation_time, 0u);
  EXPECT_FALSE(listing[2].writable);  // b.JPG, read-only to the user
  const FileSystemNode& sub = listing[3];
  EXPECT_EQ(sub.kind, kFileSystemNodeDirectory);
  // A folder reports size 0, not the size the file system gives for the directory itself.
  EXPECT_EQ(sub.size, 0u);
  EXPECT_TRUE(sub.writable);
}

TEST_F(ReadDirectoryTest, TimeLimit) {
  std::deque<FileSystemNode> listing;
  // A time limit without a place to report the timeout is refused, as the caller could not tell a
  // cut listing from a failed one. A limit of 0 needs no such place.
  EXPECT_FALSE(manager_->ReadDirectory(dir_.path().c_str(),
                                       kFilesAndDirectories, nullptr, &listing,
                                       5, nullptr));
  EXPECT_FALSE(manager_->ReadDirectory(Path("a.png").c_str(),
                                       kFilesAndDirectories, nullptr, &listing,
                                       0, nullptr));
  EXPECT_FALSE(manager_->ReadDirectory(
      dir_.path().c_str(), kFilesAndDirectories, nullptr, nullptr, 0, nullptr));
  EXPECT_THAT(listing, IsEmpty());

  // The deadline is tested after each item; the nodes so far stay.
  manager_->deadline_checks_before_expiry = 2;
  bool timed_out = false;
  EXPECT_FALSE(manager_->ReadDirectory(dir_.path().c_str(),
                                       kFilesAndDirectories, nullptr, &listing,
                                       100, &timed_out));
  EXPECT_TRUE(timed_out);
  EXPECT_THAT(NodeNames(listing), ElementsAre("a.png", "b.JPG", "c.gif"));
}

TEST_F(FileIOManagerTest, SystemTempFolderIsPrivateToTheUser) {
  const std::string tmpdir = MakeDir("tmp");
  // TMPDIR ends in "/" here; the result must still have just one separator before the folder's
  // name.
  tsq_testing::ScopedEnvironment env("TMPDIR", tmpdir + "/");
  char buffer[kFilePathBufferSize];
  ASSERT_TRUE(manager_->GetSystemTempFolder(buffer, sizeof(buffer)));
  // The effective user id is part of the name, so users who share one temporary folder don't meet
  // in the same place. The path is returned with a trailing "/", ready for a name to be appended.
  std::string expected =
      tmpdir + "/vantor-tessary-" + std::to_string(geteuid()) + "/";
  EXPECT_EQ(std::string(buffer), expected);
  EXPECT_EQ(Mode(expected), 0700u);
  char small[8];
  EXPECT_FALSE(manager_->GetSystemTempFolder(small, sizeof(small)));
  EXPECT_FALSE(manager_->GetSystemTempFolder(nullptr, 100));

  // Someone else's item in its place is refused, never used or changed.
  ASSERT_EQ(rmdir(expected.c_str()), 0);
  const std::string elsewhere = MakeDir("elsewhere");
  // The final "/" is cut off because the link has to be made under the plain name. The link leads
  // to a folder of the same user, so it is refused for being a link, not for who owns its target.
  ASSERT_EQ(symlink(elsewhere.c_str(),
                    expected.substr(0, expected.size() - 1).c_str()),
            0);
  core::test::LogCapture log;
  EXPECT_FALSE(manager_->GetSystemTempFolder(buffer, sizeof(buffer)));
  EXPECT_THAT(log.Text(), HasSubstr("Temporary folder is not private"));
}

TEST_F(FileIOManagerTest, EnsurePrivateFolderChecks) {
  const uid_t me = geteuid();
  const std::string own = MakeDir("own");
  ASSERT_EQ(chmod(own.c_str(), 0700), 0);
  const std::string open_to_all = MakeDir("open");
  ASSERT_EQ(chmod(open_to_all.c_str(), 0755), 0);
  const std::string file = Write("file", "x");
  ASSERT_EQ(symlink(own.c_str(), Path("link").c_str()), 0);
  // The wrong owner is made by asking for user me + 1 on a folder that belongs to `me`, since
  // giving a folder to another user needs special rights. The last row shows that a missing parent
  // is not created, unlike with CreateDirectory.
  struct Case {
    const char* what;
    std::string path;
    uid_t owner;
    bool result;
  } cases[] = {
      {"missing: created", Path("fresh"), me, true},
      {"own private folder", own, me, true},
      {"folder open to others", open_to_all, me, false},
      {"another user's folder", own, me + 1, false},
      {"a file", file, me, false},
      {"a link to a private folder", Path("link"), me, false},
      {"missing parent", Path("none/fresh"), me, false},
  };
  core::test::LogCapture log;
  for (const Case& c : cases)
    EXPECT_EQ(EnsurePrivateFolder(c.path, c.owner), c.result) << c.what;
  // The folder made by the first row has to be closed to others from the start, as the same checks
  // apply to it the next time it is found.
  EXPECT_EQ(Mode(Path("fresh")), 0700u);
  EXPECT_EQ(Mode(open_to_all), 0755u);  // never changed
}

}  // namespace
}  // namespace tsq_shell::file_io
