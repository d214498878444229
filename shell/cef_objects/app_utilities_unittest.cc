/*
 * Runs the settings, start URL, proxy, log viewing and template checks against fake preferences
 * and a fake platform that each test builds for itself. Most tests walk a table of cases and name
 * the current one with SCOPED_TRACE, so a failure tells which row it came from. The port search is
 * passed in as a plain function with a fixed answer, which makes the expected port predictable.
 * Viewing the log is different: it needs a real folder and a running log, with the log started
 * before the viewer is called and shut down afterwards.
 */
#include "shell/cef_objects/app_utilities.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "gtest/gtest.h"
#include "platform/cef/chromium/chromium_debugging.h"
#include "shell/core/logging.h"
#include "shell/core/test/fake_platform_utils.h"
#include "shell/core/test/fake_preference_manager.h"
#include "shell/core/test/log_capture.h"

namespace tsq_shell::app_utilities {
namespace {

TEST(TemplateUrlTest, AcceptsOnlyPlainNamesAfterTheScheme) {
  struct Case {
    const char* url;
    bool valid;
  } cases[] = {
      {"tsq-template://my%20template/v1_0", true},
      {"tsq-template://Quiz-2/Intro_A", true},
      {"tsq-template://a b", true},
      {"tsq-template://", false},
      {"tsq-template://a.b", false},
      {"tsq-template://%20%20", false},
      {"tsq-template:// ", false},
      {"TSQ-TEMPLATE://name", false},
      {"tsq-template:name", false},
      {"https://tsq-template://name", false},
      {"tsq-template://../../etc", false},
      {"tsq-template://name?x=1", false},
      {"tsq-template://na%2Fme", false},
      {"tsq-template://name\n", false},
      {"tsq-template://caf\xC3\xA9", false},
      // Every copy of the scheme is dropped before the name is judged.
      {"tsq-template://tsq-template://", false},
      {"tsq-template://tsq-template://name", true},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(c.valid, TemplateUrlIsValid(c.url));
  }
  EXPECT_FALSE(TemplateUrlIsValid(nullptr));
}

TEST(TemplateCommandlineTest, QuotesMustPair) {
  // The quote rows cover each way a pair can break: two different quotes, an opening one alone, a
  // closing one alone, and a single character that is both first and last. The '' row is a proper
  // pair, but the URL inside it is empty.
  struct Case {
    const char* argument;
    bool valid;
  } cases[] = {
      {"--template=tsq-template://quiz", true},
      {"--template=\"tsq-template://my%20quiz\"", true},
      {"--template='tsq-template://quiz'", true},
      {"--template=\"tsq-template://quiz'", false},
      {"--template='tsq-template://quiz\"", false},
      {"--template=\"tsq-template://quiz", false},
      {"--template=tsq-template://quiz\"", false},
      {"--template=\"", false},
      {"--template=''", false},
      {"--template=", false},
      {"--template=tsq-template://a.b", false},
      {"--TEMPLATE=tsq-template://quiz", false},
      {"-template=tsq-template://quiz", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(c.valid, TemplateCommandlineIsValid(c.argument));
  }
  EXPECT_FALSE(TemplateCommandlineIsValid(nullptr));
}

}  // namespace
}  // namespace tsq_shell::app_utilities

namespace tsq_shell::app_utilities {
namespace {

constexpr char kAppData[] = "/data/Vantor/Tessary";

// Stands for a search that failed; -1 is the answer CefSettingsEnvironment defines for that.
int NoFreePort() {
  return -1;
}
// Differs from the stored 9333, so the port in the result tells whether it came from the
// preference or from the search.
int FreePort() {
  return 40123;
}

// One row of the settings table, inputs first and expected fields after them. Rows are filled by
// position, so a field added or moved here must be added or moved in each row too.
struct CefSettingsCase {
  const char* name;
  ApplicationMode mode;
  bool stored_port;  // "devtools-port" stored
  // Used only when |stored_port| is true; this keeps a stored 0 apart from a preference that is
  // not there.
  int port_value;
  int (*find_port)();
  bool app_data;  // the platform knows its folders
  const char* locale;
  // Expected.
  int no_sandbox;
  int port;
  // LOGSEVERITY_DEFAULT means that GetCefSettings is expected to leave the field alone.
  cef_log_severity_t severity;
  const char* log_file;
  const char* cache;
  const char* expected_locale;
};

TEST(GetCefSettingsTest, FieldsByModeAndPreference) {
  const std::string log = std::string(kAppData) + "/logs/debug.log";
  const std::string cache = std::string(kAppData) + "/data/cache/11_2_0_17";
  // The normal and automation rows store 9333 and still expect port 0, which shows that the
  // preference counts only in developer mode. The rows without folders expect empty paths; there
  // the severity stays at its default in developer and automation mode but is still disabled in
  // normal mode.
  const CefSettingsCase cases[] = {
      {"normal", kNormalMode, true, 9333, FreePort, true, "en_US", 0, 0,
       LOGSEVERITY_DISABLE, "", cache.c_str(), "en_US"},
      {"developer with a stored port", kDevMode, true, 9333, FreePort, true,
       "de", 0, 9333, LOGSEVERITY_ERROR, log.c_str(), cache.c_str(), "de"},
      {"developer without a port", kDevMode, false, 0, FreePort, true, "de", 0,
       40123, LOGSEVERITY_ERROR, log.c_str(), cache.c_str(), "de"},
      {"developer with port 0", kDevMode, true, 0, FreePort, true, "de", 0,
       40123, LOGSEVERITY_ERROR, log.c_str(), cache.c_str(), "de"},
      {"developer with a negative port", kDevMode, true, -3, FreePort, true,
       "de", 0, 40123, LOGSEVERITY_ERROR, log.c_str(), cache.c_str(), "de"},
      {"developer when no port is free", kDevMode, false, 0, NoFreePort, true,
       "de", 0, 0, LOGSEVERITY_ERROR, log.c_str(), cache.c_str(), "de"},
      {"automation", kAutomationMode, true, 9333, FreePort, true, "en_US", 1, 0,
       LOGSEVERITY_WARNING, log.c_str(), cache.c_str(), "en_US"},
      {"automation without folders", kAutomationMode, false, 0, FreePort, false,
       "", 1, 0, LOGSEVERITY_DEFAULT, "", "", ""},
      {"developer without folders", kDevMode, false, 0, FreePort, false, "", 0,
       40123, LOGSEVERITY_DEFAULT, "", "", ""},
      {"normal without folders", kNormalMode, false, 0, FreePort, false, "", 0,
       0, LOGSEVERITY_DISABLE, "", "", ""},
  };
  for (const CefSettingsCase& c : cases) {
    SCOPED_TRACE(c.name);
    preferences::test::FakePreferenceManager preferences;
    if (c.stored_port)
      preferences.SetInteger(kSettingsSection, "devtools-port", c.port_value);
    core::test::FakePlatformUtils platform;
    platform.version = "11.2.0.17";
    platform.app_data_folder = c.app_data ? kAppData : "";
    platform.locale = c.locale;
    CefSettingsEnvironment environment;
    environment.platform = &platform;
    environment.find_available_port = c.find_port;

    // A new object for each row meets the rule that the settings are handed in zeroed, and keeps
    // one row's values out of the next.
    CefSettings settings;
    GetCefSettings(&preferences, &settings, c.mode, environment);
    EXPECT_EQ(c.no_sandbox, settings.no_sandbox);
    EXPECT_EQ(1, settings.windowless_rendering_enabled);
    EXPECT_EQ(1, settings.command_line_args_disabled);
    EXPECT_EQ(0, settings.multi_threaded_message_loop);
    EXPECT_EQ(0, settings.pack_loading_disabled);
    // The number is written out instead of using the shared constant, so a change to that constant
    // makes this test fail.
    EXPECT_EQ(20, settings.uncaught_exception_stack_size);
    EXPECT_EQ(c.port, settings.remote_debugging_port);
    EXPECT_EQ(c.severity, settings.log_severity);
    EXPECT_EQ(c.log_file, settings.log_file.ToString());
    EXPECT_EQ(c.cache, settings.cache_path.ToString());
    // Checks that the two paths agree, whatever the row expects them to be.
    EXPECT_EQ(settings.cache_path.ToString(),
              settings.root_cache_path.ToString());
    EXPECT_EQ(c.expected_locale, settings.locale.ToString());
    // Fields the shell leaves to the engine stay at their defaults.
    EXPECT_TRUE(settings.user_agent.empty());
    EXPECT_EQ(0, settings.persist_session_cookies);
  }
}

// Only automation mode, which an outside driver drives, puts the browser's
// own debugging port on its command line; developer mode's port is the
// engine's endpoint, which admits the shell's user alone.
TEST(GetCefSettingsTest, TheBrowsersOwnDebuggingPortOnlyInAutomationMode) {
  // |switches| is what should reach the browser's command line, |endpoint_port| the port the
  // engine should serve itself.
  struct Case {
    ApplicationMode mode;
    std::vector<std::string> switches;
    int endpoint_port;
  };
  const Case kCases[] = {
      {kNormalMode, {}, 0},
      {kDevMode, {}, 9333},
      {kAutomationMode, {"--remote-debugging-port=9444"}, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode);
    preferences::test::FakePreferenceManager preferences;
    // The port is stored in all three modes, so the 0 expected outside developer mode comes from
    // the mode and not from an absent preference.
    preferences.SetInteger(kSettingsSection, "devtools-port", 9333);
    core::test::FakePlatformUtils platform;
    CefSettings settings;
    // The braces fill CefSettingsEnvironment in member order: the platform first, then the port
    // search.
    GetCefSettings(&preferences, &settings, c.mode, {&platform, FreePort});
    // As start-up does with the automation port.
    if (c.mode == kAutomationMode)
      settings.remote_debugging_port = 9444;
    // Both helpers read the same settings object. A port set in developer mode must appear only as
    // the endpoint, and one set in automation mode only as a switch.
    EXPECT_EQ(tsq_platform::cef_engine::ChromiumDebuggingSwitches(settings),
              c.switches);
    EXPECT_EQ(tsq_platform::cef_engine::ChromiumDebuggingEndpointPort(settings),
              c.endpoint_port);
  }
}

TEST(GetCefSettingsTest, LogsTheLocale) {
  for (const char* locale : {"pt_BR", ""}) {
    SCOPED_TRACE(locale);
    // Created inside the loop, so each locale is checked against its own messages only.
    core::test::LogCapture log;
    preferences::test::FakePreferenceManager preferences;
    core::test::FakePlatformUtils platform;
    platform.locale = locale;
    CefSettings settings;
    GetCefSettings(&preferences, &settings, kNormalMode, {&platform, FreePort});
    const std::string text = log.Text();
    if (*locale) {
      // The "] " in front ties the match to the end of the log line's prefix, and the newline
      // makes sure that nothing follows the locale.
      EXPECT_NE(std::string::npos, text.find("] User locale: pt_BR\n")) << text;
    } else {
      const size_t at = text.find("] Failed to determine user locale.\n");
      ASSERT_NE(std::string::npos, at) << text;
      // Steps back to the start of the line that holds the message, where the severity letter
      // stands. If it is the first line, rfind gives npos, and adding 1 wraps to 0, the first
      // character of the text.
      EXPECT_EQ('W', text[text.rfind('\n', at) + 1]) << text;
    }
  }
}

TEST(GetCefSettingsTest, NullArgumentsChangeNothing) {
  preferences::test::FakePreferenceManager preferences;
  core::test::FakePlatformUtils platform;
  CefSettings settings;
  // A value GetCefSettings would overwrite: automation mode sets the port to 0 and the sandbox
  // field to 1, so finding 77 and 0 afterwards proves that it returned before writing.
  settings.remote_debugging_port = 77;
  GetCefSettings(nullptr, &settings, kAutomationMode, {&platform, FreePort});
  EXPECT_EQ(0, settings.no_sandbox);
  EXPECT_EQ(77, settings.remote_debugging_port);
  // There is nothing to compare here; the call only has to return without touching the null
  // settings.
  GetCefSettings(&preferences, nullptr, kAutomationMode, {&platform, FreePort});
  // Without a platform the folder, log file and locale stay unset.
  GetCefSettings(&preferences, &settings, kAutomationMode, {nullptr, FreePort});
  // Fields that depend on the mode alone are still filled in without a platform.
  EXPECT_EQ(1, settings.no_sandbox);
  EXPECT_EQ(LOGSEVERITY_DEFAULT, settings.log_severity);
  EXPECT_TRUE(settings.cache_path.empty());
  EXPECT_TRUE(settings.locale.empty());
  // The normal mode's engine log is off whatever the platform knows.
  CefSettings normal;
  GetCefSettings(&preferences, &normal, kNormalMode, {nullptr, FreePort});
  EXPECT_EQ(LOGSEVERITY_DISABLE, normal.log_severity);
  EXPECT_TRUE(normal.log_file.empty());
}

TEST(GetBrowserSettingsTest, WebGlFollowsItsPreference) {
  struct Case {
    const char* name;
    // Three states are needed because a preference that is not stored and a stored false must both
    // leave WebGL enabled.
    int stored;  // -1: not stored, else the boolean
    cef_state_t webgl;
  } cases[] = {
      {"not stored", -1, STATE_ENABLED},
      {"stored false", 0, STATE_ENABLED},
      {"stored true", 1, STATE_DISABLED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    preferences::test::FakePreferenceManager preferences;
    if (c.stored >= 0)
      preferences.SetBoolean(kSettingsSection, "disable-webgl", c.stored == 1);
    CefBrowserSettings settings;
    // Not one of the fields GetBrowserSettings fills, so it must come through unchanged.
    settings.default_font_size = 13;
    GetBrowserSettings(&preferences, &settings);
    EXPECT_EQ(c.webgl, settings.webgl);
    EXPECT_EQ(STATE_ENABLED, settings.remote_fonts);
    EXPECT_EQ(STATE_ENABLED, settings.javascript);
    EXPECT_EQ(STATE_DISABLED, settings.javascript_close_windows);
    EXPECT_EQ(STATE_ENABLED, settings.javascript_access_clipboard);
    EXPECT_EQ(STATE_ENABLED, settings.javascript_dom_paste);
    EXPECT_EQ(STATE_ENABLED, settings.image_loading);
    EXPECT_EQ(STATE_DEFAULT, settings.image_shrink_standalone_to_fit);
    EXPECT_EQ(STATE_DEFAULT, settings.text_area_resize);
    EXPECT_EQ(STATE_DEFAULT, settings.tab_to_links);
    EXPECT_EQ(STATE_ENABLED, settings.local_storage);
    EXPECT_EQ(STATE_DISABLED, settings.databases);
    EXPECT_EQ(13, settings.default_font_size);
  }
  CefBrowserSettings untouched;
  GetBrowserSettings(nullptr, &untouched);
  // A successful call would have made this STATE_ENABLED.
  EXPECT_EQ(STATE_DEFAULT, untouched.javascript);
}

TEST(GetInitialUrlTest, ByModeAndPreference) {
  // A row can have a stored URL and still pass null preferences; the developer row that does so
  // expects an empty result, while automation mode gives its fixed page either way.
  struct Case {
    ApplicationMode mode;
    const char* stored_url;  // null: not stored
    bool has_preferences;
    const char* expected;
  } cases[] = {
      {kAutomationMode, "http://localhost:8080/", true, "about:blank"},
      {kAutomationMode, nullptr, false, "about:blank"},
      {kDevMode, "http://localhost:8080/", true, "http://localhost:8080/"},
      {kDevMode, "", true, ""},
      {kDevMode, nullptr, true, ""},
      {kDevMode, "http://localhost:8080/", false, ""},
      {kNormalMode, "http://localhost:8080/", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.mode << " " << (c.stored_url ? c.stored_url : "-"));
    preferences::test::FakePreferenceManager preferences;
    // A stored empty URL and an absent one are set up differently here, though both should give
    // "".
    if (c.stored_url)
      preferences.SetString(kSettingsSection, "url", c.stored_url);
    EXPECT_EQ(
        c.expected,
        GetInitialUrl(c.has_preferences ? &preferences : nullptr, c.mode));
  }
}

TEST(GetProxySettingsTest, StoredPreferencesOnly) {
  using Proxy = cef_objects::VelkorCefApp::ProxySettings;
  // |any| is the expected return value, kept apart from the fields because a stored false or a
  // stored empty string gives true while the struct still looks untouched.
  struct Case {
    const char* name;
    std::vector<
        std::pair<const char*, preferences::test::FakePreferenceManager::Value>>
        stored;
    bool any;
    Proxy expected;
  } cases[] = {
      {"nothing stored", {}, false, {}},
      {"only auto-detect, false", {{"proxy-auto-detect", false}}, true, {}},
      {"no proxy",
       {{"no-proxy-server", true}},
       true,
       {true, false, "", "", ""}},
      {"server and bypass",
       {{"proxy-server", std::string("proxy:3128")},
        {"proxy-bypass-list", std::string("*.local")}},
       true,
       {false, false, "proxy:3128", "*.local", ""}},
      {"pac and auto-detect",
       {{"proxy-pac-url", std::string("http://pac")},
        {"proxy-auto-detect", true}},
       true,
       {false, true, "", "", "http://pac"}},
      {"stored empty string", {{"proxy-server", std::string("")}}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    preferences::test::FakePreferenceManager preferences;
    for (const auto& [key, value] : c.stored) {
      // get_if gives null when the variant holds something other than a bool. The other branch
      // then expects a string, and std::get throws if a row holds any other type.
      if (const bool* b = std::get_if<bool>(&value))
        preferences.SetBoolean(kSettingsSection, key, *b);
      else
        preferences.SetString(kSettingsSection, key,
                              std::get<std::string>(value).c_str());
    }
    Proxy proxy;
    EXPECT_EQ(c.any, GetProxySettings(&preferences, &proxy));
    EXPECT_EQ(c.expected.no_proxy_server, proxy.no_proxy_server);
    EXPECT_EQ(c.expected.proxy_auto_detect, proxy.proxy_auto_detect);
    EXPECT_EQ(c.expected.proxy_server, proxy.proxy_server);
    EXPECT_EQ(c.expected.proxy_bypass_list, proxy.proxy_bypass_list);
    EXPECT_EQ(c.expected.proxy_pac_url, proxy.proxy_pac_url);
  }
}

TEST(GetProxySettingsTest, UnstoredStringsKeepTheirValue) {
  preferences::test::FakePreferenceManager preferences;
  preferences.SetString(kSettingsSection, "proxy-pac-url", "http://new");
  // Every field starts away from its default, so a field that was reset can be told from one that
  // was kept.
  cef_objects::VelkorCefApp::ProxySettings proxy = {true, true, "old-server",
                                                    "old-bypass", "old-pac"};
  EXPECT_TRUE(GetProxySettings(&preferences, &proxy));
  // The two flags always take the read value (their default when unstored).
  EXPECT_FALSE(proxy.no_proxy_server);
  // Nothing stored this flag, yet it went from true to false, unlike the strings below.
  EXPECT_FALSE(proxy.proxy_auto_detect);
  EXPECT_EQ("old-server", proxy.proxy_server);
  EXPECT_EQ("old-bypass", proxy.proxy_bypass_list);
  EXPECT_EQ("http://new", proxy.proxy_pac_url);
  EXPECT_FALSE(GetProxySettings(nullptr, &proxy));
  EXPECT_FALSE(GetProxySettings(&preferences, nullptr));
}

// Records, with each file it is asked to open, what the file held then.
class ReadingPlatform : public core::test::FakePlatformUtils {
 public:
  // The file is read before the call is passed on, so the text is what a viewer would find at that
  // moment. One entry is added per call, even an empty one when the file cannot be read, which
  // keeps |contents| in step with OpenedFiles().
  bool OpenFileWithDefaultApp(const char* path) override {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    contents.push_back(text.str());
    return FakePlatformUtils::OpenFileWithDefaultApp(path);
  }
  std::vector<std::string> contents;
};

TEST(ViewBrowserLogTest, OpensTheFlushedBrowserLog) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "tsq_view_log_XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable buffer; afterwards |pattern| holds
  // the path of the new folder.
  ASSERT_NE(nullptr, mkdtemp(pattern.data()));
  const std::string app_data = pattern;
  const std::string logs = app_data + "/logs";
  ASSERT_EQ(0, mkdir(logs.c_str(), 0700));
  ReadingPlatform platform;
  platform.app_data_folder = app_data;

  {
    // Logging ends with the block even when an assertion stops the test, so
    // a later test of the same process can start its own log.
    struct LoggingSession {
      ~LoggingSession() { core::ShutdownLogging(); }
    } session;
    // The log's name has to be "browser", since ViewBrowserLog opens browser.log in this folder.
    ASSERT_TRUE(core::InitLogging("browser", core::INFO,
                                  core::DefaultLogSizeLimit(), logs.c_str()));
    // The test does not flush the log itself, so finding this line in the file later shows that
    // ViewBrowserLog did so before opening it.
    TSQ_LOG(INFO) << "line that waits in the buffer";
    EXPECT_TRUE(ViewBrowserLog(&platform));
    // With the opener failing, the false result must reach the caller.
    platform.open_succeeds = false;
    EXPECT_FALSE(ViewBrowserLog(&platform));
  }

  // An assertion, because the lines below index into the lists. The count is 2 since the failed
  // attempt is recorded as well.
  ASSERT_EQ(2u, platform.OpenedFiles().size());
  EXPECT_EQ(logs + "/browser.log", platform.OpenedFiles()[0]);
  EXPECT_NE(std::string::npos,
            platform.contents[0].find("line that waits in the buffer"));

  // Without an app data folder the log folder is unknown, so the call has to fail before it
  // reaches the opener; the count that stays at 2 confirms this for both calls.
  platform.app_data_folder = "";
  EXPECT_FALSE(ViewBrowserLog(&platform));
  EXPECT_FALSE(ViewBrowserLog(nullptr));
  EXPECT_EQ(2u, platform.OpenedFiles().size());
  std::filesystem::remove_all(app_data);
}

}  // namespace
}  // namespace tsq_shell::app_utilities
