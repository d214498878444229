/*
 * Runs the settings store against real files in a new folder per test, with failure reports caught
 * in a global list instead of going to stderr. A typical test puts a file in place, builds a
 * store, calls it, and opens a second store on the same path to see what reached the disk. The
 * damage cases put broken text, a folder or a blocked path where the settings belong and check the
 * reports and what is left on disk. The path test at the end works on environment variables alone.
 */
#include "platform/user_defaults/user_defaults.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace tsq_platform::user_defaults {
namespace {

// Reports sent to the store's log handler while a test runs.
std::mutex g_reports_lock;
// The handler is a plain function pointer and cannot carry a test's state, so reports land in a
// global. The lock is needed because a writer thread may report.
std::vector<std::string> g_reports;

// The level becomes a text prefix, which tests look for with rfind("ERROR ", 0), a match at
// position 0 alone.
void RecordReport(LogLevel level, const std::string& message) {
  std::lock_guard<std::mutex> lock(g_reports_lock);
  g_reports.push_back((level == LogLevel::kError ? "ERROR " : "WARNING ") +
                      message);
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::trunc);
  file << text;
}

// Sorted, because directory order is not fixed. Throws when the folder does not exist.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Gives each test its own root folder and installs the report handler. folder_ and path_ are just
// names until WriteSettings or the store creates them, so a test can see the store make its own
// folders.
class UserDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/tsq_user_defaults_XXXXXX";
    // mkdtemp fills in the X's inside `pattern`, so root_ is copied after the call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    folder_ = root_ + "/Vantor/Tessary";
    path_ = folder_ + "/settings.json";
    {
      std::lock_guard<std::mutex> lock(g_reports_lock);
      g_reports.clear();
    }
    // Installed before a test builds its store, because loading reports from the constructor.
    UserDefaults::SetLogHandler(RecordReport);
  }

  void TearDown() override {
    UserDefaults::SetLogHandler(nullptr);
    std::error_code ignored;
    // The owner's rights are put back first so that remove_all can enter the root. Errors go into
    // `ignored` instead of being thrown.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 ignored);
    std::filesystem::remove_all(root_, ignored);
  }

  std::vector<std::string> Reports() {
    std::lock_guard<std::mutex> lock(g_reports_lock);
    return g_reports;
  }

  void WriteSettings(const std::string& text) {
    std::filesystem::create_directories(folder_);
    WriteFile(path_, text);
  }

  std::string root_;
  std::string folder_;
  std::string path_;
};

TEST_F(UserDefaultsTest, MissingFileIsAnEmptyStore) {
  UserDefaults store(path_);
  EXPECT_FALSE(store.HasValue("anything"));
  EXPECT_FALSE(store.GetBool("anything"));
  EXPECT_EQ(store.GetInteger("anything"), 0);
  EXPECT_EQ(store.GetString("anything"), std::nullopt);
  EXPECT_TRUE(Reports().empty());
  // Reading creates nothing.
  EXPECT_FALSE(std::filesystem::exists(root_ + "/Vantor"));
}

// Values of every type survive into a second store over the same file, and
// the file is a private JSON object with no temporary files left beside it.
TEST_F(UserDefaultsTest, ValuesPersistAcrossInstances) {
  {
    UserDefaults store(path_);
    EXPECT_TRUE(store.SetBool("flag-on", true));
    EXPECT_TRUE(store.SetBool("flag-off", false));
    EXPECT_TRUE(store.SetInteger("zero", 0));
    EXPECT_TRUE(store.SetInteger("negative", -42));
    // 2^40 does not fit in 32 bits, so a narrowing anywhere on the way to disk and back would
    // show.
    EXPECT_TRUE(store.SetInteger("wide", int64_t{1} << 40));
    EXPECT_TRUE(store.SetString("empty", ""));
    EXPECT_TRUE(store.SetString("text", "caf\xC3\xA9 \"quoted\"\n/line"));
    EXPECT_TRUE(store.SetString("replaced", "first"));
    EXPECT_TRUE(store.SetInteger("replaced", 7));
  }
  UserDefaults reopened(path_);
  EXPECT_TRUE(reopened.HasValue("flag-on"));
  EXPECT_TRUE(reopened.GetBool("flag-on"));
  EXPECT_TRUE(reopened.HasValue("flag-off"));
  EXPECT_FALSE(reopened.GetBool("flag-off"));
  EXPECT_TRUE(reopened.HasValue("zero"));
  EXPECT_EQ(reopened.GetInteger("negative"), -42);
  EXPECT_EQ(reopened.GetInteger("wide"), int64_t{1} << 40);
  EXPECT_EQ(reopened.GetString("empty"), std::string());
  EXPECT_EQ(reopened.GetString("text"), "caf\xC3\xA9 \"quoted\"\n/line");
  EXPECT_EQ(reopened.GetInteger("replaced"), 7);
  EXPECT_EQ(reopened.GetString("replaced"), "7");

  struct stat info;
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(folder_.c_str(), &info), 0);
  // The mask 0077 picks the group and other bits, which have to be clear in a folder made with
  // mode 0700.
  EXPECT_EQ(info.st_mode & 0077, 0u) << "settings folder open to others";
  EXPECT_EQ(FolderEntries(folder_), std::vector<std::string>{"settings.json"});
  EXPECT_TRUE(Reports().empty());
}

struct CrossTypeCase {
  const char* stored;  // JSON text of the value in the file
  bool present;
  bool as_bool;
  int64_t as_integer;
  std::optional<std::string> as_string;
};

// Reads of one type through another follow the desktop defaults' rules.
TEST_F(UserDefaultsTest, CrossTypeReads) {
  // 18446744073709551615 is 2^64 - 1, and its conversion to signed gives -1. Fractions are cut
  // toward zero, so -1.9 gives -1, and 0.25 gives the integer 0 but the boolean true. 1e300
  // saturates. A JSON null counts as absent, while an array is present yet has no string form.
  const CrossTypeCase cases[] = {
      {"true", true, true, 1, "1"},
      {"false", true, false, 0, "0"},
      {"0", true, false, 0, "0"},
      {"42", true, true, 42, "42"},
      {"-7", true, true, -7, "-7"},
      {"18446744073709551615", true, true, -1, "18446744073709551615"},
      {"1.5", true, true, 1, "1.5"},
      {"-1.9", true, true, -1, "-1.9"},
      {"0.25", true, true, 0, "0.25"},
      {"1e300", true, true, INT64_MAX, "1e+300"},
      {"\"true\"", true, true, 0, "true"},
      {"\"YES\"", true, true, 0, "YES"},
      {"\"no\"", true, false, 0, "no"},
      {"\"12abc\"", true, true, 12, "12abc"},
      {"\"  -5\"", true, true, -5, "  -5"},
      {"\"0\"", true, false, 0, "0"},
      {"\"\"", true, false, 0, ""},
      {"\"99999999999999999999\"", true, true, INT64_MAX,
       "99999999999999999999"},
      {"[1, 2]", true, false, 0, std::nullopt},
      {"{\"a\": 1}", true, false, 0, std::nullopt},
      {"null", false, false, 0, std::nullopt},
  };
  std::string text = "{";
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Builds {"k0": true, "k1": false, ...}, with the comma added from the second entry on.
    text +=
        (i ? ", \"k" : "\"k") + std::to_string(i) + "\": " + cases[i].stored;
  }
  WriteSettings(text + "}");
  UserDefaults store(path_);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const CrossTypeCase& c = cases[i];
    const std::string key = "k" + std::to_string(i);
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.stored);
    EXPECT_EQ(store.HasValue(key), c.present);
    EXPECT_EQ(store.GetBool(key), c.as_bool);
    EXPECT_EQ(store.GetInteger(key), c.as_integer);
    EXPECT_EQ(store.GetString(key), c.as_string);
  }
  EXPECT_TRUE(Reports().empty());
}

struct CorruptCase {
  const char* name;
  const char* text;
};

// A file that is not a JSON object is kept under another name, reported once,
// and the store starts from defaults; the next change writes a fresh file.
TEST_F(UserDefaultsTest, UnparsableFileIsMovedAsideAndKept) {
  // The array row is valid JSON and is refused for not being an object; the comment row fails
  // because the loader parses with comments not allowed.
  const CorruptCase cases[] = {
      {"truncated", "{\"url\": \"http://exa"},
      {"empty", ""},
      {"not an object", "[\"url\"]"},
      {"comments", "// note\n{\"url\": \"x\"}"},
      {"binary", "\x89PNG\r\n\x1a\n"},
  };
  std::vector<std::string> expected_aside;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    WriteSettings(cases[i].text);
    {
      std::lock_guard<std::mutex> lock(g_reports_lock);
      g_reports.clear();
    }
    UserDefaults store(path_);
    EXPECT_FALSE(store.HasValue("url"));
    // The rounds share one folder, so earlier copies hold the lower names: round 0 gets ".corrupt"
    // and round 2 gets ".corrupt-2".
    const std::string aside =
        path_ + ".corrupt" + (i ? "-" + std::to_string(i) : "");
    EXPECT_EQ(ReadFile(aside), cases[i].text) << "earlier copies are kept";
    std::vector<std::string> reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind("ERROR ", 0), 0u) << reports[0];
    EXPECT_NE(reports[0].find(aside), std::string::npos) << reports[0];

    // Writing must still work after the move; the second store then reads the value back from
    // disk.
    EXPECT_TRUE(store.SetString("url", "fresh"));
    EXPECT_EQ(UserDefaults(path_).GetString("url"), "fresh");
  }
  // Every earlier copy is still there.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string aside =
        path_ + ".corrupt" + (i ? "-" + std::to_string(i) : "");
    EXPECT_EQ(ReadFile(aside), cases[i].text);
  }
}

// Something at the path that cannot be read is never written over.
TEST_F(UserDefaultsTest, UnreadablePathIsLeftAlone) {
  // A folder at the settings path makes reading fail even for root, whom permission bits would not
  // stop.
  std::filesystem::create_directories(path_);
  WriteFile(path_ + "/inside", "keep");
  UserDefaults store(path_);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].rfind("ERROR ", 0), 0u);
  EXPECT_FALSE(store.SetInteger("n", 3));
  EXPECT_EQ(store.GetInteger("n"), 3) << "the session keeps the value";
  EXPECT_TRUE(std::filesystem::is_directory(path_));
  EXPECT_EQ(ReadFile(path_ + "/inside"), "keep");
}

// A failed write is reported as a failure; the old file stays whole.
TEST_F(UserDefaultsTest, FailedWriteReportsAndKeepsOldFile) {
  WriteSettings("{\"n\": 1}");
  UserDefaults store(path_);
  // The folder is replaced by a file, so no temporary file can be made.
  const std::string moved = root_ + "/moved";
  std::filesystem::rename(folder_, moved);
  // With a plain file in the folder's place, mkdir answers EEXIST, which MakeFolders accepts, and
  // the failure comes from creating the temporary file under it.
  WriteFile(folder_, "not a folder");
  EXPECT_FALSE(store.SetInteger("n", 2));
  EXPECT_EQ(store.GetInteger("n"), 2);
  ASSERT_FALSE(Reports().empty());
  EXPECT_EQ(Reports().back().rfind("ERROR ", 0), 0u);
  EXPECT_EQ(ReadFile(moved + "/settings.json"), "{\"n\": 1}");
  EXPECT_EQ(ReadFile(folder_), "not a folder");

  // Once the folder is back, the next change writes every value.
  std::filesystem::remove(folder_);
  std::filesystem::rename(moved, folder_);
  // The failed change stayed in memory and a write covers the whole object, so setting "m" also
  // brings n = 2 to disk.
  EXPECT_TRUE(store.SetInteger("m", 5));
  UserDefaults reopened(path_);
  EXPECT_EQ(reopened.GetInteger("n"), 2);
  EXPECT_EQ(reopened.GetInteger("m"), 5);
}

// Writers on many threads, some on shared keys: every change lands, readers
// see whole values, and the file on disk ends up as the newest state.
TEST_F(UserDefaultsTest, ConcurrentWritersAllLand) {
  UserDefaults store(path_);
  constexpr int kThreads = 6;
  constexpr int kWrites = 40;
  std::vector<std::thread> threads;
  // One slot per thread, so the counts need no lock; they are read after the joins.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i) {
        const std::string own =
            "t" + std::to_string(t) + "-" + std::to_string(i);
        failures[t] += !store.SetInteger(own, t * 1000 + i);
        failures[t] += !store.SetString("shared", own);
        std::optional<std::string> shared = store.GetString("shared");
        // Another thread may have replaced "shared" since this one wrote it, so the check is on
        // the form: the values written there start with 't'.
        failures[t] += !shared || shared->empty() || (*shared)[0] != 't';
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0) << "thread " << t;
  }
  // Taken from memory once the writers are done. Had an older snapshot gone over a newer one, the
  // reopened file would differ from it or lack some of the 240 own keys.
  const std::optional<std::string> last = store.GetString("shared");
  UserDefaults reopened(path_);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kWrites; ++i) {
      const std::string own = "t" + std::to_string(t) + "-" + std::to_string(i);
      ASSERT_EQ(reopened.GetInteger(own), t * 1000 + i) << own;
    }
  }
  EXPECT_EQ(reopened.GetString("shared"), last);
  EXPECT_EQ(FolderEntries(folder_), std::vector<std::string>{"settings.json"});
  EXPECT_TRUE(Reports().empty());
}

// Sets and restores one environment variable for the life of the object.
class ScopedEnv {
 public:
  // A null `value` unsets the variable. The old text is copied, because setenv may invalidate what
  // getenv returned; `name` is kept as a pointer and must outlive the object.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_old_ = old != nullptr;
    if (had_old_) {
      old_ = old;
    }
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // had_old_ tells a variable that was set to "" from one that was not set: the first is
    // restored as empty, the second removed.
    if (had_old_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_old_ = false;
  std::string old_;
};

// An empty or relative XDG_CONFIG_HOME falls back to HOME like an unset one, and a slash at its
// end does not appear twice in the result.
TEST(UserDefaultsPathTest, FollowsXdgConfigHomeThenHome) {
  struct {
    const char* config_home;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/x/config", "/home/u", "/x/config/Vantor/Tessary/settings.json"},
      {"/x/config/", "/home/u", "/x/config/Vantor/Tessary/settings.json"},
      {nullptr, "/home/u", "/home/u/.config/Vantor/Tessary/settings.json"},
      {"", "/home/u", "/home/u/.config/Vantor/Tessary/settings.json"},
      {"relative/dir", "/home/u",
       "/home/u/.config/Vantor/Tessary/settings.json"},
  };
  for (const auto& c : cases) {
    // Built inside the loop, so one row's values are undone before the next row starts.
    ScopedEnv config("XDG_CONFIG_HOME", c.config_home);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(UserDefaults::DefaultStorePath(), c.expected)
        << (c.config_home ? c.config_home : "(unset)");
  }
}

}  // namespace
}  // namespace tsq_platform::user_defaults
