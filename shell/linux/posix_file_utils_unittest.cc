/*
 * Checks the file helpers by what they leave on disk: the bytes at the target, the mode bits, and
 * the exact list of names in a temporary folder, so a forgotten hidden file fails a test just as
 * wrong content does. Tables of cases drive the parsing, commit and rename tests. The copy-limit
 * test forks a child for each limit and reads the outcome from its exit code. Links, pipes and
 * sockets are made for real to show what the tree functions do with them.
 */
#include "shell/linux/posix_file_utils.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/file_contents.h"
#include "testing/stale_files.h"
#include "testing/temporary_folder.h"
#include "testing/unix_socket.h"

namespace tsq_shell::file_io {
namespace {

using tsq_testing::ReadFile;
using tsq_testing::TemporaryFolder;

// The names in `folder` other than "." and "..", sorted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  // With the error_code form a folder that cannot be opened gives an empty list instead of an
  // exception.
  std::error_code ignored;
  for (const auto& entry :
       std::filesystem::directory_iterator(folder, ignored)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, so only a sorted list can be compared with a fixed one.
  std::sort(names.begin(), names.end());
  return names;
}

using tsq_testing::EndedProcess;

// The ASSERT macros return from the function they stand in, so this must be void, and a failure
// here ends the helper but not the test that called it.
void Age(const std::string& path, int seconds) {
  ASSERT_TRUE(tsq_testing::AgeItem(path, seconds)) << path;
}

TEST(PosixFileUtilsTest, ParentFolder) {
  struct Case {
    const char* path;
    const char* parent;
  };
  // The cut is made at the last slash whatever follows it, so "/a/b/" gives "/a/b" and not "/a".
  const Case cases[] = {{"/a/b/c.txt", "/a/b"},
                        {"/c.txt", "/"},
                        {"c.txt", "."},
                        {"a/c.txt", "a"},
                        {"/a/b/", "/a/b"}};
  for (const Case& c : cases)
    EXPECT_EQ(ParentFolder(c.path), c.parent) << c.path;
}

TEST(PosixFileUtilsTest, SiblingTempNamesAreHiddenBesideTheTargetAndParse) {
  // Linux file systems commonly limit one name to 255 bytes, so a base of 300 characters must be
  // shortened to leave room for the dot and the suffix.
  const std::string target = "/some/folder/" + std::string(300, 'n') + ".doc";
  const std::string first = SiblingTempName(target);
  const std::string second = SiblingTempName(target);
  EXPECT_NE(first, second);
  EXPECT_EQ(ParentFolder(first), "/some/folder");
  // The parser takes a bare name, so the folder part is cut off first.
  const std::string name = first.substr(first.rfind('/') + 1);
  EXPECT_EQ(name[0], '.');
  EXPECT_LT(name.size(), 255u);
  pid_t owner = 0;
  ASSERT_TRUE(ProcessOfSiblingTempName(name, &owner));
  EXPECT_EQ(owner, getpid());
}

TEST(PosixFileUtilsTest, ProcessOfSiblingTempNameTakesOnlyItsOwnForm) {
  struct Case {
    const char* name;
    bool parsed;
    pid_t pid;
  };
  // The last marker in the name decides: ".a.tsq-1.tsq-99-3-4" gives 99, with ".a.tsq-1" as its
  // hidden base. 4294967296 is 2^32, which would wrap to 0 in 32 bits, and 12345678901234567890 is
  // past the signed 64-bit range, so both test that the id is range-checked and not cut down.
  const Case cases[] = {
      {".a.txt.tsq-42-0-17", true, 42},
      {"..tsq-7-1-2", true, 7},
      {".a.tsq-1.tsq-99-3-4", true, 99},
      {"a.txt.tsq-42-0-17", false, 0},      // not hidden
      {".tsq-42-0-17", false, 0},           // no base name
      {".a.tsq-42-0", false, 0},            // a number missing
      {".a.tsq-42-0-17-5", false, 0},       // a number too many
      {".a.tsq-42-0-17x", false, 0},        // trailing text
      {".a.tsq--0-17", false, 0},           // empty number
      {".a.tsq-0-0-17", false, 0},          // no process 0
      {".a.tsq-4294967296-0-1", false, 0},  // past a process id
      {".a.tsq-12345678901234567890-0-1", false, 0},
  };
  for (const Case& c : cases) {
    pid_t pid = 0;
    EXPECT_EQ(ProcessOfSiblingTempName(c.name, &pid), c.parsed) << c.name;
    // The id is compared only after a successful parse; what a failed one leaves in `pid` is not
    // part of the contract tested here.
    if (c.parsed) {
      EXPECT_EQ(pid, c.pid) << c.name;
    }
  }
}

TEST(PosixFileUtilsTest, SiblingTempFileCommitsWholeOrLeavesTheOldFile) {
  struct Case {
    const char* what;
    bool old_file;
    bool commit;
    bool replace;
    bool committed;
    const char* content;  // of the target afterwards; null when missing
  };
  const Case cases[] = {
      {"replace an old file", true, true, true, true, "new"},
      {"create a missing file", false, true, false, true, "new"},
      {"refuse to replace without leave", true, true, false, false, "old"},
      {"abandoned before the commit", true, false, true, false, "old"},
      {"abandoned with no old file", false, false, true, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TemporaryFolder folder;
    const std::string target = folder.Path("doc.txt");
    if (c.old_file)
      folder.Write("doc.txt", "old");
    bool committed = false;
    {
      // The inner scope runs the destructor before the folder is listed, so an abandoned file must
      // already be gone when the names are checked.
      SiblingTempFile file(target);
      ASSERT_TRUE(file.Create());
      ASSERT_EQ(write(file.fd(), "new", 3), 3);
      if (c.commit)
        committed = file.Commit(c.replace);
    }
    EXPECT_EQ(committed, c.committed);
    if (c.content) {
      EXPECT_EQ(ReadFile(target), c.content);
      // One name exactly: after a commit the temporary file has become the target, and after a
      // refusal or an abandoned save it has been removed.
      EXPECT_EQ(Names(folder.path()), std::vector<std::string>{"doc.txt"});
    } else {
      EXPECT_TRUE(Names(folder.path()).empty());
    }
  }
}

TEST(PosixFileUtilsTest, KeepTargetModeCopiesOnlyARegularFilesMode) {
  TemporaryFolder folder;
  const std::string target = folder.Write("doc.txt", "old");
  // Set with chmod because the umask could trim a mode given at creation.
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  SiblingTempFile file(target);
  ASSERT_TRUE(file.Create());
  // Has to come before the commit, while the old file is still at the target to take the mode
  // from.
  file.KeepTargetMode();
  ASSERT_TRUE(file.Commit(/*replace=*/true));
  struct stat info;
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// A copy that the system stops at byte N (a file-size limit, as `ulimit -f`
// sets) never commits: the target keeps its old bytes and no temporary file
// is left. Each case runs in a child, whose limit ends with it.
TEST(PosixFileUtilsTest, CopyStoppedAtByteNLeavesTheOldFileWhole) {
  TemporaryFolder folder;
  std::string data;
  // The pattern repeats every 23 bytes, which does not line up with power-of-two blocks. 4096 % 23
  // is 2, so a block written 4096 bytes out of place would start with 'c' where 'a' belongs, and
  // the final comparison would notice.
  for (int i = 0; i < 300000; ++i)
    data += static_cast<char>('a' + i % 23);
  const std::string source = folder.Write("source.bin", data);
  const std::string target = folder.Write("target.bin", "old content");
  // The stops fall before the first byte, after it, one short of 4096, one past 65536, and one
  // byte before the end (299999 of 300000), where a short copy is easiest to mistake for a whole
  // one.
  for (rlim_t limit : {rlim_t{0}, rlim_t{1}, rlim_t{4095}, rlim_t{65537},
                       static_cast<rlim_t>(data.size() - 1)}) {
    SCOPED_TRACE(limit);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The default action of SIGXFSZ kills the process; ignored, the write past the limit fails
      // with an error that CopyFileData can report.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit rl = {limit, limit};
      if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
        _exit(3);
      int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
      // Exit codes tell the parent what happened: 0 the copy reported failure as it should, 1 it
      // claimed success, 3 the limit could not be set, 4 the source or the temporary file could
      // not be opened.
      int result = 4;
      {
        // Not committed: leaving the scope removes the temporary file, as a
        // failed save does.
        SiblingTempFile file(target);
        if (in >= 0 && file.Create())
          result = CopyFileData(in, file.fd()) ? 1 : 0;
      }
      close(in);
      // _exit runs no destructors and no exit handlers, so the child leaves the parent's test
      // state and `folder` alone. It is also why `file` needs its own scope above.
      _exit(result);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Separates a child that ended by itself from one killed by a signal, whose exit status would
    // mean nothing.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the copy went past the limit";
    EXPECT_EQ(ReadFile(target), "old content");
    EXPECT_EQ(Names(folder.path()),
              (std::vector<std::string>{"source.bin", "target.bin"}));
  }
  // Without a limit the same copy is whole.
  SiblingTempFile file(target);
  ASSERT_TRUE(file.Create());
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(in, 0);
  EXPECT_TRUE(CopyFileData(in, file.fd()));
  close(in);
  ASSERT_TRUE(file.Commit(/*replace=*/true));
  EXPECT_EQ(ReadFile(target), data);
}

TEST(PosixFileUtilsTest, RenameNoReplaceNeverReplaces) {
  struct Case {
    const char* what;
    bool from_is_folder;
    bool to_exists;
    bool moved;
  };
  // "file onto a file" is the telling case, since a plain rename() would replace the target there
  // without an error.
  const Case cases[] = {
      {"file to a free name", false, false, true},
      {"file onto a file", false, true, false},
      {"folder to a free name", true, false, true},
      {"folder onto a file", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TemporaryFolder folder;
    const std::string from = folder.Path("from");
    const std::string to = folder.Path("to");
    if (c.from_is_folder)
      ASSERT_EQ(mkdir(from.c_str(), 0700), 0);
    else
      folder.Write("from", "moving");
    if (c.to_exists)
      folder.Write("to", "staying");
    EXPECT_EQ(RenameNoReplace(from.c_str(), to.c_str()), c.moved);
    struct stat info;
    // The source must be gone exactly when the move is reported, so a refused move loses nothing.
    EXPECT_EQ(lstat(from.c_str(), &info) == 0, !c.moved);
    if (c.to_exists) {
      EXPECT_EQ(ReadFile(to), "staying");
    }
  }
}

TEST(PosixFileUtilsTest, RemoveStaleSiblingTempFilesRemovesOnlyEndedSaves) {
  TemporaryFolder folder;
  // Each name below except `stale` breaks one condition for removal: too recent, made by this
  // process, made by a living process, a folder, or not of the temporary form.
  const pid_t ended = EndedProcess();
  const std::string stale = ".doc.tsq-" + std::to_string(ended) + "-0-1";
  const std::string fresh = ".new.tsq-" + std::to_string(ended) + "-0-2";
  const std::string own = ".own.tsq-" + std::to_string(getpid()) + "-0-3";
  // The parent process serves as a living process other than this one.
  const std::string living = ".par.tsq-" + std::to_string(getppid()) + "-0-4";
  const std::string folder_named = ".dir.tsq-" + std::to_string(ended) + "-0-5";
  const std::string other = ".doc.other-" + std::to_string(ended);
  for (const std::string& name : {stale, fresh, own, living, other})
    folder.Write(name, "x");
  ASSERT_EQ(mkdir(folder.Path(folder_named).c_str(), 0700), 0);
  // `fresh` is left out on purpose, so its recent time is the one thing that protects it.
  for (const std::string& name : {stale, own, living, folder_named, other})
    Age(folder.Path(name), 600);

  RemoveStaleSiblingTempFiles(folder.path());
  std::vector<std::string> left = {fresh, own, living, folder_named, other};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(Names(folder.path()), left);
}

TEST(PosixFileUtilsTest, RemoveTreeRemovesLinksButNotWhatTheyName) {
  TemporaryFolder folder;
  const std::string kept = folder.Write("outside/kept.txt", "kept");
  folder.Write("tree/a/b/file.txt", "gone");
  // The link leads out of the tree; a removal that followed it would delete kept.txt.
  ASSERT_EQ(symlink(folder.Path("outside").c_str(),
                    folder.Path("tree/a/link").c_str()),
            0);
  // Opening a FIFO can block until its other end is opened, so the removal has to manage without
  // reading the item.
  ASSERT_EQ(mkfifo(folder.Path("tree/fifo").c_str(), 0600), 0);
  EXPECT_TRUE(RemoveTree(folder.Path("tree")));
  EXPECT_EQ(Names(folder.path()), std::vector<std::string>{"outside"});
  EXPECT_EQ(ReadFile(kept), "kept");
  // Nothing there is nothing left to remove.
  EXPECT_TRUE(RemoveTree(folder.Path("tree")));
}

TEST(PosixFileUtilsTest, CopyTreeCopiesFilesAndLinksAndLeavesOutSpecials) {
  TemporaryFolder folder;
  folder.Write("source/a.txt", "alpha");
  folder.Write("source/sub/b.txt", "beta");
  // An unusual mode that a default creation would hardly give, so finding it on the copy shows it
  // was carried over.
  ASSERT_EQ(chmod(folder.Path("source/a.txt").c_str(), 0604), 0);
  ASSERT_EQ(symlink("sub/b.txt", folder.Path("source/link").c_str()), 0);
  ASSERT_EQ(mkfifo(folder.Path("source/fifo").c_str(), 0600), 0);
  const std::string socket_path = folder.Path("source/socket");
  int listener = tsq_testing::BindUnixSocket(socket_path);
  ASSERT_GE(listener, 0);

  const std::string copy = folder.Path("copy");
  ASSERT_TRUE(CopyTree(folder.Path("source"), copy));
  close(listener);
  // The FIFO and the socket are missing although CopyTree returned true: special items are skipped
  // and do not fail the copy.
  EXPECT_EQ(Names(copy), (std::vector<std::string>{"a.txt", "link", "sub"}));
  EXPECT_EQ(ReadFile(copy + "/a.txt"), "alpha");
  EXPECT_EQ(ReadFile(copy + "/sub/b.txt"), "beta");
  std::string target;
  ASSERT_TRUE(ReadLinkTarget(AT_FDCWD, (copy + "/link").c_str(), &target));
  // The link text is copied as it stands, so the relative link in the copy names the copy's own
  // sub/b.txt.
  EXPECT_EQ(target, "sub/b.txt");
  struct stat info;
  ASSERT_EQ(stat((copy + "/a.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0604u);

  // An existing destination is never replaced, and the half-built copy goes.
  EXPECT_FALSE(CopyTree(folder.Path("source"), copy));
  EXPECT_EQ(Names(folder.path()), (std::vector<std::string>{"copy", "source"}));
}

}  // namespace
}  // namespace tsq_shell::file_io
