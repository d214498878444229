// The start-up utilities against this machine's own file service and
// platform services, in a temporary home.
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/cef/cef_base.h"
#include "platform/cef/cef_settings.h"
#include "shell/cef_objects/app_utilities.h"
#include "shell/core/platform_utils_base.h"
#include "shell/core/test/fake_preference_manager.h"
#include "shell/linux/file_io_manager.h"
#include "shell/linux/test/file_io_test_support.h"
#include "testing/scoped_environment.h"

namespace tsq_shell::app_utilities {
namespace {

using file_io::test::FileIOTestFolder;
using tsq_testing::ScopedEnvironment;
using file_io::test::WriteText;
using ::testing::ElementsAre;

// Checks folder creation, file listing and CEF settings by calling the start-up functions with a
// real file manager and platform object instead of mocks. The fixture points XDG_DATA_HOME at a
// "share" directory inside its test folder, so the expected paths can be built from that folder.
// GoogleTest builds a new fixture for each test, so files made by one test are not in the fixture
// of the next. Only the preferences are faked, in the settings test.
class AppUtilitiesLinuxTest : public ::testing::Test {
 protected:
  AppUtilitiesLinuxTest()
      : data_home_("XDG_DATA_HOME", folder_.Path("share")),
        file_io_(new file_io::FileIOManager()),
        platform_(core::CreatePlatformUtils()) {}

  // Spelled out from the XDG_DATA_HOME value without asking platform_, so a wrong path from the
  // platform code shows up as a mismatch.
  std::string AppData() const {
    return folder_.Path("share") + "/Vantor/Tessary";
  }

  // Declaration order matters: data_home_ is initialised from folder_.Path, and the variable must
  // be set before platform_ is created. Destruction runs in reverse, so folder_ goes last.
  FileIOTestFolder folder_;
  ScopedEnvironment data_home_;
  scoped_refptr<file_io::FileIOManagerBase> file_io_;
  std::unique_ptr<core::PlatformUtilsBase> platform_;
};

TEST_F(AppUtilitiesLinuxTest, CreatesTheCacheAndLogFolders) {
  char cache[core::PlatformUtilsBase::kPathBufferSize];
  // The buffer is uninitialised, so the test must stop here on failure, before cache is read as a
  // string.
  ASSERT_TRUE(platform_->GetBrowserCacheFolder(cache, sizeof(cache)));
  // rfind with position 0 can match only at the start, so a result of 0 means the path begins with
  // this prefix.
  EXPECT_EQ(0u, std::string(cache).rfind(AppData() + "/data/cache/", 0))
      << cache;

  EXPECT_TRUE(CreateRequiredDirectories(file_io_, platform_.get()));
  EXPECT_TRUE(std::filesystem::is_directory(cache));
  EXPECT_TRUE(std::filesystem::is_directory(AppData() + "/logs"));
  // Folders that exist already are fine.
  EXPECT_TRUE(CreateRequiredDirectories(file_io_, platform_.get()));

  EXPECT_FALSE(CreateRequiredDirectories(nullptr, platform_.get()));
  EXPECT_FALSE(CreateRequiredDirectories(file_io_, nullptr));
}

TEST_F(AppUtilitiesLinuxTest, FailsWhenAFolderCannotBeMade) {
  // A file where the application-data folder belongs.
  std::filesystem::create_directories(folder_.Path("share/Vantor"));
  // Only the parent folder is made above, which leaves the name Tessary free for a regular file.
  // Neither data/cache nor logs can then be created beneath it.
  WriteText(AppData(), "not a folder");
  EXPECT_FALSE(CreateRequiredDirectories(file_io_, platform_.get()));
}

TEST_F(AppUtilitiesLinuxTest, ListsFileNamesSortedWithWhatWasThere) {
  const std::string listed = folder_.Path("listed");
  // A folder with a matching extension: it is in none of the expected lists, and neither is
  // .hidden.txt.
  std::filesystem::create_directories(listed + "/sub.txt");
  for (const char* name : {"b.txt", "A.json", "c.TXT", ".hidden.txt", "d"})
    WriteText(listed + "/" + name, "x");

  // Filters are extensions without the dot, separated by semicolons and matched in any case:
  // "json;TXT" finds A.json, b.txt and c.TXT but not d. The earlier entries aa and zz stay
  // whatever the filter.
  struct Case {
    const char* filter;
    std::vector<std::string> expected;
  } cases[] = {
      {nullptr, {"A.json", "aa", "b.txt", "c.TXT", "d", "zz"}},
      {"", {"A.json", "aa", "b.txt", "c.TXT", "d", "zz"}},
      {"txt", {"aa", "b.txt", "c.TXT", "zz"}},
      {"json;TXT", {"A.json", "aa", "b.txt", "c.TXT", "zz"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter ? c.filter : "(null)");
    // Earlier entries are sorted together with the new ones.
    std::vector<std::string> names = {"zz", "aa"};
    EXPECT_TRUE(
        GetFilesInDirectory(file_io_, listed.c_str(), c.filter, &names));
    EXPECT_EQ(c.expected, names);
  }
}

TEST_F(AppUtilitiesLinuxTest, ListingWithoutFilesLeavesTheListAlone) {
  const std::string empty = folder_.Path("empty");
  std::filesystem::create_directories(empty + "/only_a_folder");
  // Gives the calls after the loop a folder that does hold a file, so "json" fails there because
  // nothing matches.
  WriteText(folder_.Path("other.txt"), "x");
  for (const std::string& path :
       {empty, folder_.Path("missing"), std::string()}) {
    SCOPED_TRACE(path);
    std::vector<std::string> names = {"kept"};
    EXPECT_FALSE(GetFilesInDirectory(file_io_, path.c_str(), nullptr, &names));
    EXPECT_THAT(names, ElementsAre("kept"));
  }
  std::vector<std::string> names;
  EXPECT_FALSE(
      GetFilesInDirectory(file_io_, folder_.path().c_str(), "json", &names));
  EXPECT_FALSE(
      GetFilesInDirectory(nullptr, folder_.path().c_str(), nullptr, &names));
  EXPECT_FALSE(
      GetFilesInDirectory(file_io_, folder_.path().c_str(), nullptr, nullptr));
  EXPECT_TRUE(names.empty());
}

TEST_F(AppUtilitiesLinuxTest, CefSettingsFromThisMachine) {
  preferences::test::FakePreferenceManager preferences;
  std::string version;
  ASSERT_TRUE(platform_->GetVersionString(&version));
  // The cache folder is named after the version with dots replaced, so 1.2.3 would become 1_2_3.
  std::string folder_version = version;
  std::replace(folder_version.begin(), folder_version.end(), '.', '_');

  CefSettings automation;
  GetCefSettings(&preferences, &automation, kAutomationMode);
  EXPECT_EQ(AppData() + "/data/cache/" + folder_version,
            automation.cache_path.ToString());
  EXPECT_EQ(automation.cache_path.ToString(),
            automation.root_cache_path.ToString());
  EXPECT_EQ(AppData() + "/logs/debug.log", automation.log_file.ToString());
  EXPECT_EQ(LOGSEVERITY_WARNING, automation.log_severity);
  EXPECT_EQ(1, automation.no_sandbox);
  EXPECT_EQ(0, automation.remote_debugging_port);

  // Developer mode without a stored port asks the system for a free one.
  CefSettings developer;
  GetCefSettings(&preferences, &developer, kDevMode);
  // The system picks the port, so only the valid range, 1 to 65535, can be checked.
  EXPECT_GT(developer.remote_debugging_port, 0);
  EXPECT_LT(developer.remote_debugging_port, 65536);
  EXPECT_EQ(LOGSEVERITY_ERROR, developer.log_severity);
}

}  // namespace
}  // namespace tsq_shell::app_utilities
