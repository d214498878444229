#include "shell/linux/platform_utils.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "build_settings.h"
#include "gtest/gtest.h"
#include "shell/linux/test/file_io_test_support.h"
#include "testing/scoped_environment.h"
#include "testing/wait_until.h"

namespace tsq_shell::core {
namespace {

namespace fs = std::filesystem;
using tsq_testing::ScopedEnvironment;

// A file that cannot be opened reads as empty text, so a caller that expects a helper's output
// must first wait until the file is there.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Makes missing parent folders, so a test can name a file in a folder it has not created. The
// stream closes on return, which flushes the text before the platform reads the file.
void WriteFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream file(path, std::ios::trunc);
  file << text;
}

// A platform with a chosen bundle version and kernel, recording the helper
// programs it would start instead of starting them.
class FakePlatformUtils : public PlatformUtils {
 public:
  // The default names a folder that is not expected to exist, which keeps language packs installed
  // on the test machine out of the results.
  explicit FakePlatformUtils(std::string locales_folder = "/nonexistent")
      : PlatformUtils(std::move(locales_folder)) {}

  // Starts from the real dictionary so that the bundle identifier stays the real one, then puts in
  // or takes out the version. An unset `version` removes the key while an empty one keeps it with
  // no text, two cases that callers have to handle separately.
  std::map<std::string, std::string> GetBundleInfoDictionary() override {
    std::map<std::string, std::string> info =
        PlatformUtils::GetBundleInfoDictionary();
    if (version) {
      info["CFBundleVersion"] = *version;
    } else {
      info.erase("CFBundleVersion");
    }
    return info;
  }

  // Leaves both outputs alone when the kernel is set not to answer, so the caller's own handling
  // of the failure shows.
  bool GetKernelRelease(std::string* release_out,
                        std::string* machine_out) override {
    if (!kernel_answers) {
      return false;
    }
    *release_out = release;
    *machine_out = machine;
    return true;
  }

  // Reports a start every time and copies the text behind `input`, so the record does not depend
  // on how long the caller keeps it. A null `input` is stored as nullopt, distinct from empty
  // text.
  bool SpawnDetached(const std::vector<std::string>& argv,
                     const std::string* input) override {
    spawned.push_back(argv);
    inputs.push_back(input ? std::optional<std::string>(*input) : std::nullopt);
    return true;
  }

  std::optional<std::string> version = "17.1.0.0";
  bool kernel_answers = true;
  std::string release;
  std::string machine;
  // Filled together with `inputs`: entry i of one belongs to entry i of the other.
  std::vector<std::vector<std::string>> spawned;
  std::vector<std::optional<std::string>> inputs;
};

// Every test runs in a home of its own with no XDG variables set.
class PlatformUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/tsq_platform_XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable string, and `pattern` holds the
    // real folder name afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    home_ = root_ + "/home";
    fs::create_directories(home_);
    env_.Set("HOME", home_.c_str());
    for (const char* name :
         {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "LANGUAGE", "LC_ALL",
          "LC_MESSAGES", "LANG", "DISPLAY", "WAYLAND_DISPLAY"}) {
      // A null value unsets the variable. Settings of the developer's own session would otherwise
      // decide the folders, the locale and the clipboard tool.
      env_.Set(name, nullptr);
    }
    // An override wins over HOME and the XDG variables, so one left by an earlier test would hide
    // what this one sets up.
    PlatformUtilsBase::ClearFolderOverridesForTesting();
  }

  void TearDown() override {
    PlatformUtilsBase::ClearFolderOverridesForTesting();
    std::error_code ignored;
    // The overload with an error code does not throw for a file system error, so a failed clean-up
    // does not fail the test.
    fs::remove_all(root_, ignored);
  }

  // The getter's result as a string, or nothing when it failed.
  template <typename Getter>
  static std::optional<std::string> Folder(Getter getter) {
    char buffer[PlatformUtilsBase::kPathBufferSize];
    if (!getter(buffer, sizeof(buffer))) {
      return std::nullopt;
    }
    // Reads up to the first NUL, so this also relies on the getter having ended its text inside
    // the buffer.
    return std::string(buffer);
  }

  ScopedEnvironment env_;
  std::string root_;
  std::string home_;
};

TEST_F(PlatformUtilsTest, FolderLayoutFollowsXdgDataHome) {
  // The row with a trailing slash expects the same folder as the one without, so joining must not
  // leave a double slash.
  struct {
    const char* data_home;  // relative to the test root; null: unset
    std::string expected_app_data;
  } cases[] = {
      {nullptr, home_ + "/.local/share/Vantor/Tessary"},
      {"/data", root_ + "/data/Vantor/Tessary"},
      {"/data/", root_ + "/data/Vantor/Tessary"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data_home ? c.data_home : "(unset)");
    ScopedEnvironment env;
    // Kept in a variable of its own so that the text behind c_str() is still alive when it is
    // passed to Set.
    std::string data_home = c.data_home ? root_ + c.data_home : "";
    env.Set("XDG_DATA_HOME", c.data_home ? data_home.c_str() : nullptr);
    FakePlatformUtils platform;
    const std::string& app = c.expected_app_data;
    using P = FakePlatformUtils;
    // Takes a pointer to member, so that getters of the same signature can be checked in one line
    // each.
    auto get = [&](bool (P::*getter)(char*, unsigned)) {
      return Folder(
          [&](char* b, unsigned s) { return (platform.*getter)(b, s); });
    };
    EXPECT_EQ(get(&P::GetAppDataFolder), app);
    EXPECT_EQ(get(&P::GetLogFolder), app + "/logs");
    EXPECT_EQ(get(&P::GetBrowserLogfilePath), app + "/logs/debug.log");
    EXPECT_EQ(get(&P::GetBrowserCacheRootFolder), app + "/data/cache");
    EXPECT_EQ(get(&P::GetBrowserCacheFolder), app + "/data/cache/17_1_0_0");
    EXPECT_EQ(get(&P::GetWebAppDataFolder), app + "/webapp");
    EXPECT_EQ(Folder([&](char* b, unsigned s) {
                // A sub-folder name may have several levels, but an empty one is refused instead
                // of giving the application folder itself.
                return platform.GetAppDataSubfolder("data/x", b, s);
              }),
              app + "/data/x");
    EXPECT_EQ(Folder([&](char* b, unsigned s) {
                return platform.GetAppDataSubfolder("", b, s);
              }),
              std::nullopt);
  }
  // A relative XDG_DATA_HOME is ignored, as the XDG rules ask.
  env_.Set("XDG_DATA_HOME", "relative/data");
  // XDG_DATA_HOME is set but relative here, so the answer has to come from HOME as if the variable
  // were unset.
  FakePlatformUtils platform;
  EXPECT_EQ(Folder([&](char* b, unsigned s) {
              return platform.GetAppDataFolder(b, s);
            }),
            home_ + "/.local/share/Vantor/Tessary");
  // Asking creates nothing.
  EXPECT_FALSE(fs::exists(home_ + "/.local"));
  EXPECT_FALSE(fs::exists(root_ + "/data"));
}

TEST_F(PlatformUtilsTest, BrowserCacheFolderNeedsAVersion) {
  FakePlatformUtils platform;
  auto cache = [&] {
    return Folder([&](char* b, unsigned s) {
      return platform.GetBrowserCacheFolder(b, s);
    });
  };
  // One platform object serves all three versions, so a version remembered from an earlier call
  // would fail here. A missing and an empty version both refuse the folder; otherwise the result
  // would be the cache root itself, shared by all versions.
  platform.version = std::nullopt;
  EXPECT_EQ(cache(), std::nullopt);
  platform.version = "";
  EXPECT_EQ(cache(), std::nullopt);
  platform.version = "2.0";
  EXPECT_EQ(cache(), home_ + "/.local/share/Vantor/Tessary/data/cache/2_0");

  // The real class, without the replaced dictionary, has to report the values of the build.
  PlatformUtils real;
  std::string version;
  ASSERT_TRUE(real.GetVersionString(&version));
  EXPECT_EQ(version, build_settings::kShellVersion);
  EXPECT_FALSE(real.GetVersionString(nullptr));
  EXPECT_EQ(real.GetBundleInfoDictionary()["CFBundleIdentifier"],
            "com.vantor.Tessary");
}

// A result that does not fit with its NUL is a failure, never a cut path.
TEST_F(PlatformUtilsTest, BufferMustHoldThePathAndItsNul) {
  // The override fixes the length of the result: "/tmp/x" has 6 characters, "/logs" 5 and
  // "/debug.log" 10, so the path is 21 long and needs 22 bytes.
  ASSERT_TRUE(PlatformUtilsBase::set_app_data_folder_override("/tmp/x"));
  FakePlatformUtils platform;
  const std::string expected = "/tmp/x/logs/debug.log";
  // Filled with '#' so that a zero already in the buffer cannot pass for the NUL the getter must
  // write.
  std::vector<char> buffer(expected.size() + 1, '#');
  // 21 bytes would hold the characters but not the NUL, so this size is refused and the next call,
  // with 22, succeeds.
  EXPECT_FALSE(platform.GetBrowserLogfilePath(buffer.data(), expected.size()));
  EXPECT_TRUE(platform.GetBrowserLogfilePath(buffer.data(), buffer.size()));
  EXPECT_EQ(std::string(buffer.data()), expected);
  EXPECT_FALSE(platform.GetBrowserLogfilePath(nullptr, 100));
  EXPECT_FALSE(platform.GetBrowserLogfilePath(buffer.data(), 0));

  const std::string app = "/tmp/x";
  // The same limit for the folder that is returned without anything appended: 6 bytes fail, 7 are
  // enough.
  std::vector<char> small(app.size() + 1);
  EXPECT_FALSE(platform.GetAppDataFolder(small.data(), app.size()));
  EXPECT_TRUE(platform.GetAppDataFolder(small.data(), small.size()));
  EXPECT_FALSE(platform.GetUserDocumentFolder(small.data(), 0));
}

TEST_F(PlatformUtilsTest, OverridesReplaceTheFolders) {
  FakePlatformUtils platform;
  // Empty and null are refused and leave no override, which reads back as an empty string.
  EXPECT_FALSE(PlatformUtilsBase::set_app_data_folder_override(""));
  EXPECT_FALSE(PlatformUtilsBase::set_app_data_folder_override(nullptr));
  EXPECT_STREQ(PlatformUtilsBase::app_data_folder_override(), "");
  ASSERT_TRUE(PlatformUtilsBase::set_app_data_folder_override("/tmp/x"));
  ASSERT_TRUE(PlatformUtilsBase::set_user_doc_folder_override("/tmp/docs"));
  EXPECT_EQ(
      Folder([&](char* b, unsigned s) { return platform.GetLogFolder(b, s); }),
      "/tmp/x/logs");
  EXPECT_EQ(Folder([&](char* b, unsigned s) {
              return platform.GetUserDocumentFolder(b, s);
            }),
            "/tmp/docs");

  // A path of 1024 bytes or more leaves the old override in place.
  std::string longest(PlatformUtilsBase::kPathBufferSize - 1, 'a');
  longest[0] = '/';
  EXPECT_FALSE(
      PlatformUtilsBase::set_app_data_folder_override((longest + "b").c_str()));
  EXPECT_STREQ(PlatformUtilsBase::app_data_folder_override(), "/tmp/x");
  // 1023 characters and a NUL take 1024 bytes. With "/logs" appended the log folder needs 1029,
  // which is why that getter fails below although the override itself was accepted.
  EXPECT_TRUE(PlatformUtilsBase::set_app_data_folder_override(longest.c_str()));
  EXPECT_EQ(PlatformUtilsBase::app_data_folder_override(), longest);
  // Now the sub-folders no longer fit a 1024-byte buffer.
  EXPECT_EQ(
      Folder([&](char* b, unsigned s) { return platform.GetLogFolder(b, s); }),
      std::nullopt);
}

TEST_F(PlatformUtilsTest, DocumentsFolderFromUserDirs) {
  // Rows with a value that is relative, unquoted, unterminated or equal to the home folder fall
  // back to ~/Documents, just as if the file were missing. $HOME counts only as a whole name, so
  // $HOMEX is not expanded.
  struct {
    const char* name;
    const char* file;  // null: no user-dirs file
    std::string expected;
  } cases[] = {
      {"no file", nullptr, home_ + "/Documents"},
      {"home relative", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
       home_ + "/Dokumente"},
      {"absolute", "XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n", "/srv/docs"},
      {"comments and other keys",
       "# XDG_DOCUMENTS_DIR=\"/wrong\"\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "  XDG_DOCUMENTS_DIR=\"$HOME/My Files\"\n",
       home_ + "/My Files"},
      {"escaped quote", "XDG_DOCUMENTS_DIR=\"$HOME/a\\\"b\"\n",
       home_ + "/a\"b"},
      {"last one wins",
       "XDG_DOCUMENTS_DIR=\"$HOME/one\"\nXDG_DOCUMENTS_DIR=\"$HOME/two\"\n",
       home_ + "/two"},
      {"disabled (home itself)", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n",
       home_ + "/Documents"},
      {"relative value", "XDG_DOCUMENTS_DIR=\"docs\"\n", home_ + "/Documents"},
      {"unquoted value", "XDG_DOCUMENTS_DIR=/srv/docs\n", home_ + "/Documents"},
      {"unterminated quote", "XDG_DOCUMENTS_DIR=\"/srv/docs\n",
       home_ + "/Documents"},
      {"$HOME prefix of a longer name", "XDG_DOCUMENTS_DIR=\"$HOMEX/d\"\n",
       home_ + "/Documents"},
  };
  const std::string user_dirs = home_ + "/.config/user-dirs.dirs";
  // Shared by all rows, so the file has to be read again at each call for the later rows to pass.
  FakePlatformUtils platform;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes away the previous row's file, which the "no file" case needs whatever its place in the
    // table. Removing a file that is not there is no error.
    fs::remove(user_dirs);
    if (c.file) {
      WriteFile(user_dirs, c.file);
    }
    EXPECT_EQ(Folder([&](char* b, unsigned s) {
                return platform.GetUserDocumentFolder(b, s);
              }),
              c.expected);
  }
  // XDG_CONFIG_HOME moves the file.
  const std::string config = root_ + "/config";
  // The file under ~/.config is still there from the last row and would give ~/Documents, so
  // "/elsewhere" can only come from the moved one.
  WriteFile(config + "/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/elsewhere\"\n");
  env_.Set("XDG_CONFIG_HOME", config.c_str());
  EXPECT_EQ(Folder([&](char* b, unsigned s) {
              return platform.GetUserDocumentFolder(b, s);
            }),
            "/elsewhere");
}

TEST_F(PlatformUtilsTest, ResolvePathStandardises) {
  // The folders in these rows need not exist, as the dots are worked out on the text. Climbing
  // above "/" stops there, so "/../a" is "/a", while a relative path keeps what it cannot resolve:
  // in "a/../.." the first ".." cancels "a" and the second stays. Only a bare "~" or "~/" stands
  // for the home folder; "~other" is kept as it is.
  struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"~", home_},
      {"~/", home_},
      {"~/a/../b", home_ + "/b"},
      {"/a/./b//c/", "/a/b/c"},
      {"/../a", "/a"},
      {"/a/b/../../..", "/"},
      {"a/../..", ".."},
      {"~other/x", "~other/x"},
      {"/tmp/root/../other/x.png", "/tmp/other/x.png"},
  };
  PlatformUtils platform;
  for (const auto& c : cases) {
    std::string path = c.in;
    EXPECT_TRUE(platform.ResolvePath(&path)) << c.in;
    EXPECT_EQ(path, c.out) << c.in;
  }
  // Empty and null input are failures, not the current folder.
  std::string empty;
  EXPECT_FALSE(platform.ResolvePath(&empty));
  EXPECT_FALSE(platform.ResolvePath(nullptr));
}

struct UrlCase {
  const char* url;
  const char* expected;  // null: refused
};

// Sub-frame URLs map into the frame's folder, or beside it for other paths
// of the same host; nothing decoded may climb further.
TEST_F(PlatformUtilsTest, ResolveURLtoLocalPathTable) {
  // The prefix matches whole path segments without regard to case: /DOC/x.png is inside the
  // frame's folder, but /d/x.png lies beside it, although "d" begins "doc". Only the last
  // cache-buster suffix is cut off; any other query stays part of the file name. %00 stays
  // encoded, as a decoded NUL would end the path early for C calls.
  const UrlCase cases[] = {
      {"http://host/doc/img/a%20b.png?tsq-cache-buster=12",
       "/tmp/root/img/a b.png"},
      {"http://host/other/x.png", "/tmp/other/x.png"},
      {"http://host/DOC/x.png", "/tmp/root/x.png"},
      {"http://host/d/x.png", "/tmp/d/x.png"},
      {"http://other/doc/x.png", nullptr},
      {"http://host/doc/", "/tmp/root"},
      {"http://host/doc/a/b/", "/tmp/root/a/b"},
      {"http://host/doc/a.png?x=1", "/tmp/root/a.png?x=1"},
      {"http://host/doc/a.png?tsq-cache-buster=1?tsq-cache-buster=2",
       "/tmp/root/a.png?tsq-cache-buster=1"},
      {"http://host/doc/..foo/x..png", "/tmp/root/..foo/x..png"},
      {"http://host/doc/%00x", "/tmp/root/%00x"},
      // Decoding must not open a way out of the folder.
      {"http://host/doc/..%2F..%2F..%2Fetc/passwd", nullptr},
      {"http://host/doc/%2E%2E/%2E%2E/etc/passwd", nullptr},
      {"http://host/doc/x%2F..%2F..%2F..%2Fy", nullptr},
      {"http://host/doc/a%5C..%5C..%5Cb", nullptr},
      {"http://host/doc/x.png?v=/../../../etc/passwd", nullptr},
      {"http://host/doc/%2e%2e", nullptr},
      {"http://host/..%2F..%2Fetc/passwd", nullptr},
  };
  PlatformUtils platform;
  // The table runs for all four combinations of prefix and root with and without a trailing slash;
  // none of them may change a result.
  for (const char* prefix : {"http://host/doc", "http://host/doc/"}) {
    for (const char* root : {"/tmp/root", "/tmp/root/"}) {
      for (const UrlCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << prefix << " " << root << " " << c.url);
        // A refusal must leave the output as it was, so the marker text has to survive.
        std::string out = "untouched";
        EXPECT_EQ(platform.ResolveURLtoLocalPath(c.url, prefix, root, &out),
                  c.expected != nullptr);
        EXPECT_EQ(out, c.expected ? c.expected : "untouched");
        EXPECT_EQ(out.find('\0'), std::string::npos);
      }
    }
  }
  // Outside the prefix, a URL climbs as many levels as the prefix is deep
  // below the shared part, and no more.
  std::string out;
  // The URL and the prefix share "a", and the prefix goes two levels deeper with "b" and "c". Two
  // levels up from /srv/site/root is /srv, and the rest of the URL, x.png, is added there.
  EXPECT_TRUE(platform.ResolveURLtoLocalPath(
      "http://host/a/x.png", "http://host/a/b/c", "/srv/site/root", &out));
  EXPECT_EQ(out, "/srv/x.png");

  const char* valid = "http://host/doc/x";
  // Each argument in turn is null or empty while the others stay usable, so a refusal can only
  // come from that argument.
  EXPECT_FALSE(platform.ResolveURLtoLocalPath(nullptr, valid, "/r", &out));
  EXPECT_FALSE(platform.ResolveURLtoLocalPath("", valid, "/r", &out));
  EXPECT_FALSE(platform.ResolveURLtoLocalPath(valid, nullptr, "/r", &out));
  EXPECT_FALSE(platform.ResolveURLtoLocalPath(valid, "", "/r", &out));
  EXPECT_FALSE(platform.ResolveURLtoLocalPath(valid, valid, nullptr, &out));
  EXPECT_FALSE(platform.ResolveURLtoLocalPath(valid, valid, "", &out));
  EXPECT_FALSE(platform.ResolveURLtoLocalPath(valid, valid, "/r", nullptr));
}

TEST_F(PlatformUtilsTest, OSInfoFromTheKernelRelease) {
  struct {
    const char* release;
    const char* machine;
    bool ok;
    int major;
    int minor;
    ArchitectureType architecture;
  } cases[] = {
      {"6.1.0-18-amd64", "x86_64", true, 6, 1, kArchitecture64Bit},
      {"5.15.146.1-microsoft-standard-WSL2", "aarch64", true, 5, 15,
       kArchitecture64Bit},
      {"4.19", "i686", true, 4, 19, kArchitecture32Bit},
      {"6.6.20+rpt-rpi-v7", "armv7l", true, 6, 6, kArchitecture32Bit},
      {"7", "riscv64", false, 7, -1, kArchitecture64Bit},
      {"7.x", "x86_64", false, 7, -1, kArchitecture64Bit},
      {"v6.1", "mystery", false, -1, -1, kArchitectureUnknown},
  };
  FakePlatformUtils platform;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.release);
    platform.release = c.release;
    platform.machine = c.machine;
    std::string name;
    // A value no row expects, so an output that was not written is noticed.
    int major = 99;
    int minor = 99;
    ArchitectureType architecture = kArchitectureUnknown;
    EXPECT_EQ(platform.GetOSInfo(&name, &major, &minor, &architecture), c.ok);
    EXPECT_EQ(name, "Linux");
    EXPECT_EQ(major, c.major);
    EXPECT_EQ(minor, c.minor);
    EXPECT_EQ(architecture, c.architecture);
  }
  // Without an answer from the kernel the call fails, and the version must be -1, not the value
  // the caller passed in.
  platform.kernel_answers = false;
  std::string name;
  int major = 0;
  int minor = 0;
  ArchitectureType architecture = kArchitecture64Bit;
  EXPECT_FALSE(platform.GetOSInfo(&name, &major, &minor, &architecture));
  EXPECT_EQ(major, -1);
  EXPECT_FALSE(platform.GetOSInfo(nullptr, &major, &minor, &architecture));
  EXPECT_FALSE(platform.GetOSInfo(&name, nullptr, &minor, &architecture));
  EXPECT_FALSE(platform.GetOSInfo(&name, &major, nullptr, &architecture));
  EXPECT_FALSE(platform.GetOSInfo(&name, &major, &minor, nullptr));

  // The running system answers too.
  PlatformUtils real;
  EXPECT_TRUE(real.GetOSInfo(&name, &major, &minor, &architecture));
  EXPECT_EQ(name, "Linux");
  // The version depends on the test machine, so only a lower bound can be checked.
  EXPECT_GE(major, 2);
  EXPECT_GE(minor, 0);
  // This follows the pointer size of the running process, not the kernel's machine name: a 32-bit
  // build on an x86_64 kernel expects the 32-bit value.
  EXPECT_EQ(real.GetTSQArchitecture(),
            sizeof(void*) == 8 ? kArchitecture64Bit : kArchitecture32Bit);
  EXPECT_TRUE(real.RunningOnCorpMachine());
  EXPECT_FALSE(real.RunningOnPellixVM());
}

TEST_F(PlatformUtilsTest, LocaleFallsBackToLanguageThenEnglish) {
  // A pack for the exact region gives the full locale, any pack of the language gives the bare
  // language, and otherwise the answer is "en". So pt_BR with only pt-PT.pak gives "pt". Chinese
  // is chosen by script: Hant leads to zh_TW, even for Hong Kong, and Hans to zh_CN. The "fil" row
  // also has a Finnish pack, which a cut to two letters would wrongly pick.
  struct {
    const char* name;
    const char* variable;
    const char* value;
    std::vector<const char*> packs;
    const char* expected;
  } cases[] = {
      {"region pack",
       "LANG",
       "pt_BR.UTF-8",
       {"pt-BR.pak", "pt-PT.pak"},
       "pt_BR"},
      {"language pack only", "LANG", "pt_BR.UTF-8", {"pt-PT.pak"}, "pt"},
      {"no pack", "LANG", "pt_BR.UTF-8", {"en-US.pak"}, "en"},
      {"traditional Chinese", "LANGUAGE", "zh-Hant-HK", {"zh-TW.pak"}, "zh_TW"},
      {"simplified Chinese",
       "LANGUAGE",
       "zh_Hans_CN:en",
       {"zh-CN.pak"},
       "zh_CN"},
      {"list takes the first",
       "LANGUAGE",
       "de_AT:fr_FR",
       {"de-AT.pak"},
       "de_AT"},
      {"LC_ALL before LANG",
       "LC_ALL",
       "fr_CA.UTF-8@euro",
       {"fr-CA.pak"},
       "fr_CA"},
      {"C locale", "LANG", "C.UTF-8", {"en-US.pak"}, "en"},
      {"three-letter language",
       "LANG",
       "fil_PH.UTF-8",
       {"fil.pak", "fi.pak"},
       "fil"},
      {"odd characters", "LANG", "de/../x", {"de-DE.pak", "en-US.pak"}, "en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row's index in the name gives each row a folder of its own, so packs of earlier rows
    // cannot be found.
    const std::string packs = root_ + "/locales-" + std::to_string(&c - cases);
    fs::create_directories(packs);
    for (const char* pack : c.packs) {
      WriteFile(packs + "/" + pack, "pak");
    }
    // The rows rely on this object undoing its settings at the end of its scope: a LANGUAGE left
    // from one row would win over the LANG of a later one.
    ScopedEnvironment env;
    env.Set(c.variable, c.value);
    // Rows about another variable get a Japanese LANG as a decoy. It has no pack, so reading LANG
    // first would end in "en" and fail the row. The comparison goes through std::string because
    // two char pointers would compare addresses.
    env.Set("LANG", c.variable == std::string("LANG") ? c.value : "ja_JP");
    PlatformUtils platform(packs);
    std::string locale = "stale";
    EXPECT_TRUE(platform.GetUserLocale(&locale));
    EXPECT_EQ(locale, c.expected);
  }
  // Nothing in the environment: no locale at all.
  PlatformUtils platform(root_);
  std::string locale = "stale";
  EXPECT_FALSE(platform.GetUserLocale(&locale));
  // A failed lookup clears the string, so a caller cannot go on with the old locale by mistake.
  EXPECT_EQ(locale, "");
  EXPECT_FALSE(platform.GetUserLocale(nullptr));
}

TEST_F(PlatformUtilsTest, ClipboardToolFollowsTheSession) {
  // A Wayland session prefers wl-copy. When that is missing, the X11 tools are tried as long as
  // DISPLAY is set, xclip before xsel. Without a display nothing is started, even with all three
  // tools installed.
  struct {
    const char* name;
    const char* wayland;
    const char* x11;
    std::vector<const char*> tools;
    std::vector<std::string> expected;  // empty: nothing started
  } cases[] = {
      {"wayland",
       "wayland-0",
       ":0",
       {"wl-copy", "xclip"},
       {"wl-copy", "--type", "text/plain;charset=utf-8"}},
      {"xwayland without wl-copy",
       "wayland-0",
       ":0",
       {"xclip"},
       {"xclip", "-selection", "clipboard", "-in"}},
      {"x11 xclip",
       nullptr,
       ":0",
       {"xclip", "xsel"},
       {"xclip", "-selection", "clipboard", "-in"}},
      {"x11 xsel", nullptr, ":0", {"xsel"}, {"xsel", "--clipboard", "--input"}},
      {"no display", nullptr, nullptr, {"wl-copy", "xclip", "xsel"}, {}},
      {"no tool", nullptr, ":0", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This folder is the whole PATH of the row, so tools installed on the test machine cannot be
    // chosen.
    const std::string bin = root_ + "/bin-" + std::to_string(&c - cases);
    fs::create_directories(bin);
    for (const char* tool : c.tools) {
      WriteFile(bin + "/" + tool, "#!/bin/sh\n");
      // The execute bit matters: a tool counts as present only when it is an executable file.
      chmod((bin + "/" + tool).c_str(), 0755);
    }
    ScopedEnvironment env;
    env.Set("PATH", bin.c_str());
    env.Set("WAYLAND_DISPLAY", c.wayland);
    env.Set("DISPLAY", c.x11);
    FakePlatformUtils platform;
    platform.CopyStringToClipboard("copied text");
    // Empty and null text must start nothing, so the one recorded start checked below belongs to
    // the first call.
    platform.CopyStringToClipboard("");
    platform.CopyStringToClipboard(nullptr);
    if (c.expected.empty()) {
      EXPECT_TRUE(platform.spawned.empty());
      continue;
    }
    ASSERT_EQ(platform.spawned.size(), 1u);
    EXPECT_EQ(platform.spawned[0], c.expected);
    EXPECT_EQ(platform.inputs[0], "copied text");
  }
}

// Waits for a fake helper to report; the helpers run detached. Bounded at
// about 20 s so that a helper that never reports fails the test.
bool WaitForFile(const std::string& path) {
  return tsq_testing::WaitUntil([&] { return fs::exists(path); },
                                std::chrono::seconds(20));
}

// A stand-in helper that records its arguments (one a line) and its input.
void WriteRecordingTool(const std::string& path, const std::string& record) {
  // The script reads its input to the end, writes the arguments to a temporary file and only then
  // renames that to `record`. Once `record` exists, both it and the ".in" file are complete, so
  // waiting for that one name is enough. An input that is never closed keeps the record from
  // appearing. Both paths stand in single quotes in the script and must not contain one.
  WriteFile(path,
            "#!/bin/sh\n"
            "cat > '" +
                record +
                ".in'\n"
                "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                record +
                ".tmp'\n"
                "mv '" +
                record + ".tmp' '" + record + "'\n");
  chmod(path.c_str(), 0755);
}

// Text and paths reach the helper byte for byte: nothing in them is ever
// read by a shell.
TEST_F(PlatformUtilsTest, HelpersGetTheirArgumentsVerbatim) {
  const std::string bin = root_ + "/bin";
  const std::string record = root_ + "/record";
  WriteRecordingTool(bin + "/xclip", record + "-clip");
  WriteRecordingTool(bin + "/xdg-open", record + "-open");
  // The stand-ins need the system's own tools after them.
  const std::string path = bin + ":/usr/bin:/bin";
  env_.Set("PATH", path.c_str());
  env_.Set("DISPLAY", ":0");
  // If a shell ever evaluated the text or a file name, the embedded touch commands would create
  // this file.
  const std::string canary = root_ + "/pwned";
  // Mixes what a shell would treat specially: command substitution in both forms, both kinds of
  // quotes, a backslash and a line break.
  const std::string text = "a $(touch " + canary + "); `touch " + canary +
                           "` 'q' \"d\" \\n\nline two";

  PlatformUtils platform;
  platform.CopyStringToClipboard(text.c_str());
  ASSERT_TRUE(WaitForFile(record + "-clip"));
  EXPECT_EQ(ReadFile(record + "-clip"), "-selection\nclipboard\n-in\n");
  EXPECT_EQ(ReadFile(record + "-clip.in"), text);

  // A relative name that starts with a dash gets "./" in front, as xdg-open would otherwise take
  // it for an option. An absolute path is passed on unchanged.
  struct {
    std::string file;
    std::string argument;
  } cases[] = {
      {root_ + "/docs/a b; $(touch " + canary + ").txt", ""},
      {"-rf", "./-rf"},
  };
  cases[0].argument = cases[0].file;
  fs::create_directories(root_ + "/docs");
  // "-rf" is a file in the current folder. The old folder comes back however
  // the test ends, since this one is removed afterwards.
  struct FolderGuard {
    fs::path old_folder;
    ~FolderGuard() {
      std::error_code ignored;
      fs::current_path(old_folder, ignored);
    }
  } guard{fs::current_path()};
  // Comes after the guard has stored the old folder, and is needed because "-rf" is looked up
  // relative to the current folder.
  fs::current_path(root_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    WriteFile(c.file.front() == '/' ? c.file : root_ + "/" + c.file, "x");
    // The record of the previous row would end the wait at once and be compared with this row's
    // argument.
    fs::remove(record + "-open");
    EXPECT_TRUE(platform.OpenFileWithDefaultApp(c.file.c_str()));
    ASSERT_TRUE(WaitForFile(record + "-open"));
    EXPECT_EQ(ReadFile(record + "-open"), c.argument + "\n");
  }
  // Checked last, when the awaited helpers have reported, so a touch run on their way would have
  // left its file.
  EXPECT_FALSE(fs::exists(canary));
}

TEST_F(PlatformUtilsTest, OpenFileRefusesWhatItCannotOpen) {
  const std::string file = root_ + "/present.txt";
  WriteFile(file, "x");
  FakePlatformUtils fake;
  // Null, empty and missing paths are refused before any helper is started, which the empty record
  // confirms.
  EXPECT_FALSE(fake.OpenFileWithDefaultApp(nullptr));
  EXPECT_FALSE(fake.OpenFileWithDefaultApp(""));
  EXPECT_FALSE(fake.OpenFileWithDefaultApp((root_ + "/missing").c_str()));
  EXPECT_TRUE(fake.spawned.empty());
  EXPECT_TRUE(fake.OpenFileWithDefaultApp(file.c_str()));
  ASSERT_EQ(fake.spawned.size(), 1u);
  EXPECT_EQ(fake.spawned[0], (std::vector<std::string>{"xdg-open", file}));

  // No opener installed: the start fails and says so.
  env_.Set("PATH", (root_ + "/empty-bin").c_str());
  PlatformUtils real;
  EXPECT_FALSE(real.OpenFileWithDefaultApp(file.c_str()));
}

// Needs no fixture, as only the class of the object is checked and no folder or variable is read.
TEST(CreatePlatformUtilsTest, MakesTheLinuxPlatform) {
  std::unique_ptr<PlatformUtilsBase> platform(CreatePlatformUtils());
  ASSERT_NE(platform, nullptr);
  EXPECT_NE(dynamic_cast<PlatformUtils*>(platform.get()), nullptr);
}

}  // namespace
}  // namespace tsq_shell::core
