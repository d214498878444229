/*
 * Tests the manager over a real settings file in a temporary folder made for each test. Values go
 * in through one manager and are read back through the same one, through a second one on the same
 * store, or through a new store opened on the same file, which shows what reached the disk.
 * Outputs are usually preset to a value that differs from the expected one, so a getter that wrote
 * nothing is caught. The last test swaps the process-wide store for its own to cover the default
 * constructor.
 */
#include "shell/linux/preference_manager.h"

#include <stdlib.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/user_defaults/user_defaults.h"
#include "shell/core/test/log_capture.h"
#include "testing/file_contents.h"
#include "testing/temporary_folder.h"

namespace tsq_shell::preferences {
namespace {

using tsq_platform::user_defaults::UserDefaults;

constexpr char kSection[] = "Settings";

std::string MakeTempFolder() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/tsq_prefs_XXXXXX";
  // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
  // buffer, and `pattern` then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) {
    return std::string();
  }
  return pattern;
}

// Owns a string handed out by GetString.
struct OwnedString {
  // Starting at null shows whether GetString handed anything out, and deleting null is harmless.
  // Use one object per call, since a second result would overwrite the first pointer and leak it.
  char* text = nullptr;
  ~OwnedString() { delete[] text; }
};

class PreferenceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTempFolder();
    ASSERT_FALSE(folder_.empty());
    path_ = folder_ + "/Vantor/Tessary/settings.json";
    store_ = std::make_unique<UserDefaults>(path_);
    prefs_ = std::make_unique<PreferenceManager>(store_.get());
  }

  void TearDown() override {
    // The manager only borrows the store, so it goes first.
    prefs_.reset();
    store_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string folder_;
  // Kept so that a test can open a second store on the same file.
  std::string path_;
  std::unique_ptr<UserDefaults> store_;
  std::unique_ptr<PreferenceManager> prefs_;
};

// Each getter tells a stored value from a missing one by its result, and
// writes the default only for a missing key.
TEST_F(PreferenceManagerTest, TypedValuesWithAndWithoutDefaults) {
  bool flag = true;
  EXPECT_FALSE(prefs_->GetBoolean(kSection, "b", &flag, false));
  EXPECT_FALSE(flag) << "missing key writes the default";
  EXPECT_TRUE(prefs_->SetBoolean(kSection, "b", false));
  // Both the preset and the default are true here, so only the stored false can make the check
  // below pass.
  flag = true;
  EXPECT_TRUE(prefs_->GetBoolean(kSection, "b", &flag, true));
  EXPECT_FALSE(flag) << "a key stored as false is present";
  EXPECT_TRUE(prefs_->SetBoolean(kSection, "b", true));
  EXPECT_TRUE(prefs_->GetBoolean(kSection, "b", &flag, false));
  EXPECT_TRUE(flag);

  int number = 5;
  EXPECT_FALSE(prefs_->GetInteger(kSection, "i", &number, -9));
  EXPECT_EQ(number, -9);
  // The two limits show that the full int range survives the trip through the 64-bit store.
  const int values[] = {0, 1, -1, INT_MAX, INT_MIN, 8080};
  for (int value : values) {
    EXPECT_TRUE(prefs_->SetInteger(kSection, "i", value));
    // Not one of the stored values or the default, so an output left unwritten is noticed.
    number = 12345;
    EXPECT_TRUE(prefs_->GetInteger(kSection, "i", &number, 7)) << value;
    EXPECT_EQ(number, value);
  }

  {
    OwnedString out;
    EXPECT_FALSE(prefs_->GetString(kSection, "s", &out.text, nullptr));
    EXPECT_EQ(out.text, nullptr) << "no default: out left as it was";
  }
  {
    OwnedString out;
    EXPECT_FALSE(prefs_->GetString(kSection, "s", &out.text, ""));
    ASSERT_NE(out.text, nullptr) << "default \"\" is handed out as a copy";
    EXPECT_STREQ(out.text, "");
  }
  {
    OwnedString out;
    EXPECT_FALSE(prefs_->GetString(kSection, "s", &out.text, "fallback"));
    EXPECT_STREQ(out.text, "fallback");
  }
  // The empty string must count as stored and win over "fallback"; the last entry holds a two-byte
  // UTF-8 character.
  const char* strings[] = {"", "http://localhost:8080/", "caf\xC3\xA9"};
  for (const char* value : strings) {
    EXPECT_TRUE(prefs_->SetString(kSection, "s", value));
    OwnedString out;
    EXPECT_TRUE(prefs_->GetString(kSection, "s", &out.text, "fallback"));
    EXPECT_STREQ(out.text, value);
  }
}

TEST_F(PreferenceManagerTest, InvalidKeysAndOutputsTouchNothing) {
  ASSERT_TRUE(prefs_->SetString(kSection, "kept", "old"));
  const char* bad_keys[] = {nullptr, ""};
  for (const char* key : bad_keys) {
    SCOPED_TRACE(key ? "empty key" : "null key");
    // Each preset differs from the default passed below, so writing the default for a bad key
    // would show.
    bool flag = true;
    int number = 3;
    OwnedString out;
    EXPECT_FALSE(prefs_->GetBoolean(kSection, key, &flag, false));
    EXPECT_TRUE(flag);
    EXPECT_FALSE(prefs_->GetInteger(kSection, key, &number, 0));
    EXPECT_EQ(number, 3);
    EXPECT_FALSE(prefs_->GetString(kSection, key, &out.text, "default"));
    EXPECT_EQ(out.text, nullptr) << "nothing handed out";
    EXPECT_FALSE(prefs_->SetBoolean(kSection, key, true));
    EXPECT_FALSE(prefs_->SetInteger(kSection, key, 1));
    EXPECT_FALSE(prefs_->SetString(kSection, key, "v"));
  }
  // The key exists here, so the null output alone causes the refusal.
  EXPECT_FALSE(prefs_->GetBoolean(kSection, "kept", nullptr, false));
  EXPECT_FALSE(prefs_->GetInteger(kSection, "kept", nullptr, 0));
  EXPECT_FALSE(prefs_->GetString(kSection, "kept", nullptr, "d"));

  EXPECT_FALSE(prefs_->SetString(kSection, "kept", nullptr));
  OwnedString out;
  EXPECT_TRUE(prefs_->GetString(kSection, "kept", &out.text, nullptr));
  EXPECT_STREQ(out.text, "old") << "a null value deletes nothing";
  // The refused setters must not have created an entry under the empty key either.
  EXPECT_FALSE(store_->HasValue(""));
}

TEST_F(PreferenceManagerTest, SectionsShareOneKeySpace) {
  EXPECT_TRUE(prefs_->SetString("Settings", "url", "one"));
  EXPECT_TRUE(prefs_->SetString("Other", "url", "two"));
  OwnedString a;
  OwnedString b;
  OwnedString c;
  EXPECT_TRUE(prefs_->GetString("Settings", "url", &a.text, nullptr));
  EXPECT_TRUE(prefs_->GetString("Other", "url", &b.text, nullptr));
  // A null section is accepted too, because the argument is never read.
  EXPECT_TRUE(prefs_->GetString(nullptr, "url", &c.text, nullptr));
  EXPECT_STREQ(a.text, "two");
  EXPECT_STREQ(b.text, "two");
  EXPECT_STREQ(c.text, "two");
}

// Values of another type read as the store converts them; integers wider
// than 32 bits keep their low 32.
TEST_F(PreferenceManagerTest, CrossTypeAndWideValues) {
  // Written through the store because the manager's setter takes only an int. 2^32 + 5 is
  // 4294967301, whose low 32 bits are 5; 2^31 sets just the top bit of the low half, which reads
  // as INT_MIN. Read as strings, both keep all their digits.
  ASSERT_TRUE(store_->SetInteger("wide", (int64_t{1} << 32) + 5));
  ASSERT_TRUE(store_->SetInteger("high-bit", int64_t{1} << 31));
  ASSERT_TRUE(prefs_->SetInteger(kSection, "port", 9222));
  ASSERT_TRUE(prefs_->SetBoolean(kSection, "flag", true));
  ASSERT_TRUE(prefs_->SetString(kSection, "text", "yes"));
  struct {
    const char* key;
    bool as_bool;
    int as_int;
    const char* as_string;
  } cases[] = {
      {"wide", true, 5, "4294967301"},
      {"high-bit", true, INT_MIN, "2147483648"},
      {"port", true, 9222, "9222"},
      {"flag", true, 1, "1"},
      {"text", true, 0, "yes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    bool flag = false;
    // Preset to -1 so that the 0 expected for "text" must really have been written.
    int number = -1;
    OwnedString text;
    EXPECT_TRUE(prefs_->GetBoolean(kSection, c.key, &flag, false));
    EXPECT_EQ(flag, c.as_bool);
    EXPECT_TRUE(prefs_->GetInteger(kSection, c.key, &number, 0));
    EXPECT_EQ(number, c.as_int);
    EXPECT_TRUE(prefs_->GetString(kSection, c.key, &text.text, nullptr));
    EXPECT_STREQ(text.text, c.as_string);
  }
}

TEST_F(PreferenceManagerTest, ManagersShareValuesAndPersist) {
  PreferenceManager other(store_.get());
  EXPECT_TRUE(prefs_->SetString(kSection, "devtools-url", "http://x/"));
  OwnedString seen;
  EXPECT_TRUE(other.GetString(kSection, "devtools-url", &seen.text, nullptr));
  EXPECT_STREQ(seen.text, "http://x/");
  EXPECT_TRUE(other.SetInteger(kSection, "zoom_percentage", 125));
  EXPECT_TRUE(prefs_->SavePreferences());

  // A new store over the same file: what a restarted shell sees.
  UserDefaults reopened_store(path_);
  // The first store is still open at this point, so the values must have reached the file without
  // waiting for it to be destroyed.
  PreferenceManager reopened(&reopened_store);
  OwnedString url;
  int zoom = 0;
  EXPECT_TRUE(reopened.GetString(kSection, "devtools-url", &url.text, nullptr));
  EXPECT_STREQ(url.text, "http://x/");
  EXPECT_TRUE(reopened.GetInteger(kSection, "zoom_percentage", &zoom, 100));
  EXPECT_EQ(zoom, 125);
  EXPECT_TRUE(reopened.SavePreferences());
}

TEST_F(PreferenceManagerTest, ConcurrentWritersThroughTwoManagers) {
  PreferenceManager other(store_.get());
  // A constexpr local used only for its value needs no capture in the lambda below.
  constexpr int kWrites = 50;
  // The prefixes keep the numbered keys of the two threads apart, so all 100 must survive, while
  // both threads compete for "last".
  auto writer = [](PreferenceManager* prefs, const char* prefix) {
    for (int i = 0; i < kWrites; ++i) {
      std::string key = prefix + std::to_string(i);
      EXPECT_TRUE(prefs->SetInteger(kSection, key.c_str(), i));
      EXPECT_TRUE(prefs->SetString(kSection, "last", key.c_str()));
    }
  };
  std::thread first(writer, prefs_.get(), "a");
  std::thread second(writer, &other, "b");
  // Both threads must end before the file is read and before `other`, which the second one uses,
  // goes out of scope.
  first.join();
  second.join();

  UserDefaults reopened_store(path_);
  PreferenceManager reopened(&reopened_store);
  for (int i = 0; i < kWrites; ++i) {
    for (const char* prefix : {"a", "b"}) {
      std::string key = prefix + std::to_string(i);
      int value = -1;
      EXPECT_TRUE(reopened.GetInteger(kSection, key.c_str(), &value, -1))
          << key;
      EXPECT_EQ(value, i);
    }
  }
  OwnedString last;
  EXPECT_TRUE(reopened.GetString(kSection, "last", &last.text, nullptr));
  OwnedString live;
  EXPECT_TRUE(prefs_->GetString(kSection, "last", &live.text, nullptr));
  // Either thread may finish last, leaving "a49" or "b49", so the file is compared with the live
  // store and not with a fixed value.
  EXPECT_STREQ(last.text, live.text) << "the file holds the newest state";
}

// A corrupt settings file costs the user nothing: it is kept aside and the
// defaults apply.
TEST_F(PreferenceManagerTest, CorruptFileGivesDefaults) {
  // From here on the fixture's prefs_ points at a deleted store, so the test makes its own manager
  // and must not use prefs_.
  store_.reset();
  // An ofstream creates no folders, so the path has to exist first.
  std::filesystem::create_directories(folder_ + "/Vantor/Tessary");
  {
    // The scope closes the file, so its text is on disk before the new store is made.
    std::ofstream file(path_);
    file << "{\"verbose-logging\": tru";
  }
  store_ = std::make_unique<UserDefaults>(path_);
  PreferenceManager prefs(store_.get());
  bool verbose = true;
  EXPECT_FALSE(prefs.GetBoolean(kSection, "verbose-logging", &verbose, false));
  EXPECT_FALSE(verbose);
  std::ifstream aside(path_ + ".corrupt");
  std::ostringstream text;
  text << aside.rdbuf();
  // The damaged text must be kept byte for byte, so that it can still be recovered by hand.
  EXPECT_EQ(text.str(), "{\"verbose-logging\": tru");
  // The store must accept new values again after setting the damaged file aside.
  EXPECT_TRUE(prefs.SetBoolean(kSection, "verbose-logging", true));
}

// Makes the test's own store the process-wide one for its scope, so that
// neither an earlier test nor the user's settings matter.
class ScopedStandardStore {
 public:
  explicit ScopedStandardStore(UserDefaults* store) {
    UserDefaults::SetStandardForTesting(store);
  }
  ScopedStandardStore(const ScopedStandardStore&) = delete;
  ScopedStandardStore& operator=(const ScopedStandardStore&) = delete;
  // Resets to null and not to the store set before, so these scopes must follow one another and
  // not nest.
  ~ScopedStandardStore() { UserDefaults::SetStandardForTesting(nullptr); }
};

// The default manager works on the process-wide store and reports the
// store's failures in the shell log.
TEST(DefaultPreferenceManagerTest, UsesTheProcessWideStoreAndTheShellLog) {
  tsq_testing::TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string settings = folder.Path("settings.json");
  tsq_testing::WriteFile(settings, "not json");
  // Created before any store touches the damaged file, so the report cannot be missed.
  core::test::LogCapture log;
  {
    // Whichever default manager is made first routes the reports of every
    // store into the shell log; this one makes sure of it for this test.
    UserDefaults in_memory("");
    ScopedStandardStore standard(&in_memory);
    PreferenceManager first;
  }
  // Made only after the handler is in place, so its report about the damaged file goes to the
  // shell log.
  UserDefaults store(settings);
  ScopedStandardStore standard(&store);
  PreferenceManager prefs;
  EXPECT_TRUE(prefs.SetString(kSection, "url", "http://a/"));
  // Read from the store directly, which proves that the default manager wrote to this one.
  EXPECT_EQ(store.GetString("url"), "http://a/");
  EXPECT_NE(log.Text().find("The settings file " + settings +
                            " cannot be parsed; moved it to " + settings +
                            ".corrupt and using defaults"),
            std::string::npos)
      << log.Text();
  // A second store on the same path shows that a good file has replaced the damaged one.
  UserDefaults reopened(settings);
  EXPECT_EQ(reopened.GetString("url"), "http://a/");
}

}  // namespace
}  // namespace tsq_shell::preferences
