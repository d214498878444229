/*
 * Checks the round trip between making an owned temporary name and reading the process id back
 * from it, then the sweep that removes what ended processes left behind. The name tests work on
 * strings alone. The sweep tests fill a fresh folder with items whose names carry a chosen process
 * id, set their age, run one sweep and compare the whole listing with the names expected to stay,
 * so an item wrongly removed shows up as clearly as one wrongly left.
 */
#include "platform/temp_files/owned_temp_names.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/stale_files.h"
#include "testing/temporary_folder.h"

namespace tsq_temp_files {
namespace {

using tsq_testing::EndedProcess;

void Age(const std::string& path, int seconds) {
  ASSERT_TRUE(tsq_testing::AgeItem(path, seconds)) << path;
}

// Sorted, because readdir gives entries in no fixed order and the result is compared with a list.
// A folder that cannot be opened gives an empty list.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr)
    return names;
  while (struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..")
      names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(OwnedTempNamesTest, NamesParseBackToThisProcess) {
  struct Case {
    const char* base;
    const char* extension;
  } cases[] = {
      {"movie.mp4", ""},
      {"movie.mp4", ".m4a"},
      {"tsq-browser", ""},
      {"a.tsq-1-2-3", ""},
  };
  // The base "a.tsq-1-2-3" already looks like an owned name, so the parser must take the id from
  // the last marker: reading the first would give 1 instead of this process.
  for (const Case& c : cases) {
    const std::string name = OwnedTempName(c.base, c.extension);
    SCOPED_TRACE(name);
    EXPECT_EQ(name.rfind(std::string(".") + c.base, 0), 0u);
    pid_t pid = 0;
    ASSERT_TRUE(ProcessOfOwnedTempName(name, &pid, c.extension));
    EXPECT_EQ(pid, getpid());
    // Another extension is another kind of item.
    EXPECT_EQ(ProcessOfOwnedTempName(name, &pid, ".other"), false);
  }
  EXPECT_NE(OwnedTempName("a"), OwnedTempName("a"));
  const std::string long_name = OwnedTempName(std::string(400, 'x'), ".m4a");
  EXPECT_LT(long_name.size(), 200u);
}

// The rejected rows break the form in different places: extension, leading dot, base, third
// number, end of text, id. 4294967296 is 2^32, which would turn into 0 if it were cut to 32 bits
// instead of refused.
TEST(OwnedTempNamesTest, OnlyItsOwnFormParses) {
  struct Case {
    const char* name;
    const char* extension;
    bool parsed;
    pid_t pid;
  } cases[] = {
      {".a.mp4.tsq-42-0-17", "", true, 42},
      {".a.mp4.tsq-42-0-17.m4a", ".m4a", true, 42},
      {".a.mp4.tsq-42-0-17.m4a", "", false, 0},
      {".a.mp4.tsq-42-0-17", ".m4a", false, 0},
      {"a.mp4.tsq-42-0-17", "", false, 0},
      {".tsq-42-0-17", "", false, 0},
      {".a.tsq-42-0", "", false, 0},
      {".a.tsq-42-0-17x", "", false, 0},
      {".a.tsq-0-0-17", "", false, 0},
      {".a.tsq-4294967296-0-1", "", false, 0},
      {"tsq-browser-Ab12Cd", "", false, 0},
  };
  for (const Case& c : cases) {
    pid_t pid = 0;
    EXPECT_EQ(ProcessOfOwnedTempName(c.name, &pid, c.extension), c.parsed)
        << c.name;
    if (c.parsed) {
      EXPECT_EQ(pid, c.pid) << c.name;
    }
  }
}

// Files or folders, each kind swept only by its own call: only items of an
// ended process, untouched for a minute, of this user, named in the form.
TEST(OwnedTempNamesTest, SweepsOnlyStaleItemsOfEndedProcesses) {
  for (StaleItems kind : {StaleItems::kFiles, StaleItems::kFolders}) {
    SCOPED_TRACE(kind == StaleItems::kFiles ? "files" : "folders");
    tsq_testing::TemporaryFolder folder;
    const std::string ended = std::to_string(EndedProcess());
    const std::string living = std::to_string(getppid());
    struct Case {
      std::string name;
      int age;
      bool kept;
    } cases[] = {
        {".stale.tsq-" + ended + "-0-1", 600, false},
        {".fresh.tsq-" + ended + "-0-2", 0, true},
        {".living.tsq-" + living + "-0-3", 600, true},
        {".own.tsq-" + std::to_string(getpid()) + "-0-4", 600, true},
        {".other-form-" + ended, 600, true},
        {"tsq-browser-Ab12Cd", 600, true},
    };
    auto make = [&](const std::string& name, bool as_kind) {
      // True when the item is to be a folder. In the files round, make(name, true) gives false ==
      // true, so a file, and make(name, false) gives false == false, so a folder.
      const bool folder_item = (kind == StaleItems::kFolders) == as_kind;
      if (folder_item) {
        ASSERT_EQ(mkdir(folder.Path(name).c_str(), 0700), 0);
        // A folder with something in it cannot be removed by a plain rmdir, so the sweep has to
        // empty it first.
        folder.Write(name + "/inside.txt", "x");
      } else {
        folder.Write(name, "x");
      }
    };
    std::vector<std::string> kept;
    for (const Case& c : cases) {
      make(c.name, true);
      // Aging comes after make, since creating the inner file updates the folder's modification
      // time.
      Age(folder.Path(c.name), c.age);
      if (c.kept)
        kept.push_back(c.name);
    }
    // The other kind of item under a stale name stays.
    const std::string other_kind = ".kind.tsq-" + ended + "-0-5";
    make(other_kind, false);
    Age(folder.Path(other_kind), 600);
    kept.push_back(other_kind);
    // A link under a stale name is never followed nor removed.
    const std::string link = ".link.tsq-" + ended + "-0-6";
    // The link points at the swept folder itself, so following it would lead back to the items
    // under test.
    ASSERT_EQ(symlink(folder.path().c_str(), folder.Path(link).c_str()), 0);
    kept.push_back(link);
    // Another user's items can be made only as root.
    if (geteuid() == 0) {
      const std::string foreign = ".foreign.tsq-" + ended + "-0-7";
      make(foreign, true);
      ASSERT_EQ(lchown(folder.Path(foreign).c_str(), 65534, 65534), 0);
      Age(folder.Path(foreign), 600);
      kept.push_back(foreign);
    }

    RemoveStaleOwnedTemps(folder.path(), kind);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(Names(folder.path()), kept);
  }
}

TEST(OwnedTempNamesTest, SweepsOnlyItsExtension) {
  tsq_testing::TemporaryFolder folder;
  const std::string ended = std::to_string(EndedProcess());
  const std::string m4a = ".a.mp4.tsq-" + ended + "-0-1.m4a";
  const std::string plain = ".a.mp4.tsq-" + ended + "-0-2";
  for (const std::string& name : {m4a, plain}) {
    folder.Write(name, "x");
    Age(folder.Path(name), 600);
  }
  RemoveStaleOwnedTemps(folder.path(), StaleItems::kFiles, ".m4a");
  EXPECT_EQ(Names(folder.path()), std::vector<std::string>{plain});
}

}  // namespace
}  // namespace tsq_temp_files
