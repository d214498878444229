/*
 * Exercises VelkorCefApp through the calls an engine host makes on it: command line processing,
 * child process launch, platform initialization and handler lookup. Most tests are table driven:
 * each row builds a fresh app from a preference manager (or null) and an application mode, makes
 * one call, and compares the outcome with the row's expected values. Switches() turns a command
 * line into an ordered list, so the tests that use it check order and completeness as well as
 * presence. Proxy settings must be handed to the app before the command line is processed, because
 * that call turns them into switches. One test starts an in-process engine with the app to show
 * that the same switches arrive there.
 */
#include "shell/cef_objects/velkor_cef_app.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/cef/cef_command_line.h"
#include "platform/cef/engine/engine_context.h"
#include "platform/cef/engine/test/in_process_engine.h"
#include "shell/core/test/fake_platform_utils.h"
#include "shell/core/test/fake_preference_manager.h"
#include "shell/core/test/log_capture.h"

namespace tsq_shell::cef_objects {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The switches of a command line in order, as "--name" or "--name=value".
std::vector<std::string> Switches(const CefRefPtr<CefCommandLine>& line) {
  std::vector<CefString> argv;
  line->GetArgv(argv);
  std::vector<std::string> switches;
  // Index 0 holds the program, not a switch, so the loop starts at 1 and an untouched command line
  // gives an empty list.
  for (size_t i = 1; i < argv.size(); ++i)
    switches.push_back(argv[i].ToString());
  return switches;
}

// The order counts here, since the lists are compared element by element.
const std::vector<std::string> kGpu = {"--disable-gpu",
                                       "--disable-gpu-compositing",
                                       "--disable-gpu-rasterization"};
// Expected after the GPU switches when a row has both.
const std::vector<std::string> kAutomation = {
    "--ignore-certificate-errors",          "--disable-partial-raster",
    "--disable-skia-runtime-opts",          "--deterministic-mode",
    "--override-use-software-gl-for-tests", "--disable-checker-imaging"};

// Concatenates the parts in the order given: {"--disable-spell-checking"} and kGpu yield four
// entries, with the spell checking switch first.
std::vector<std::string> Join(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> joined;
  for (const auto& part : parts)
    joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// Proxy switches come first, then the spell checking switch, then the GPU group, then the
// automation group. The GPU group depends on a preference manager: automation mode expects it even
// with nothing stored, but not when the manager is null.
TEST(VelkorCefAppTest, BrowserSwitchesByModeProxyAndPreference) {
  using Proxy = VelkorCefApp::ProxySettings;
  struct Case {
    const char* name;
    ApplicationMode mode;
    // False passes a null manager to the app, which is a different case from a manager with
    // nothing stored.
    bool has_preferences;
    bool disable_gpu_stored;  // "disable-gpu-rendering" stored as true
    // Braced values fill no_proxy_server, proxy_auto_detect, proxy_server, proxy_bypass_list and
    // proxy_pac_url in that order. With the first one true, the row expects --no-proxy-server
    // alone, although the other four are set too.
    Proxy proxy;
    std::vector<std::string> expected;
  } cases[] = {
      {"normal, nothing set",
       kNormalMode,
       true,
       false,
       {},
       {"--disable-spell-checking"}},
      {"no proxy wins over a server",
       kNormalMode,
       true,
       false,
       {true, true, "proxy.example:3128", "*.local", "http://pac"},
       {"--no-proxy-server", "--disable-spell-checking"}},
      {"auto-detect and pac",
       kNormalMode,
       true,
       false,
       {false, true, "", "", "http://pac.example/proxy.pac"},
       {"--proxy-auto-detect", "--proxy-pac-url=http://pac.example/proxy.pac",
        "--disable-spell-checking"}},
      {"every proxy field in order",
       kDevMode,
       true,
       false,
       {false, true, "proxy.example:3128", "localhost;*.local", "http://pac"},
       {"--proxy-server=proxy.example:3128",
        "--proxy-bypass-list=localhost;*.local", "--proxy-auto-detect",
        "--proxy-pac-url=http://pac", "--disable-spell-checking"}},
      {"developer mode",
       kDevMode,
       true,
       false,
       {},
       {"--disable-spell-checking"}},
      {"developer mode without gpu",
       kDevMode,
       true,
       true,
       {},
       Join({{"--disable-spell-checking"}, kGpu})},
      {"normal mode without gpu",
       kNormalMode,
       true,
       true,
       {},
       Join({{"--disable-spell-checking"}, kGpu})},
      {"automation",
       kAutomationMode,
       true,
       false,
       {},
       Join({{"--disable-spell-checking"}, kGpu, kAutomation})},
      {"automation without preferences",
       kAutomationMode,
       false,
       false,
       {},
       Join({{"--disable-spell-checking"}, kAutomation})},
      {"normal without preferences",
       kNormalMode,
       false,
       false,
       {},
       {"--disable-spell-checking"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the app, which receives a raw pointer to it, so that it is destroyed after
    // the app's reference is gone.
    preferences::test::FakePreferenceManager preferences;
    if (c.disable_gpu_stored)
      preferences.SetBoolean("Settings", "disable-gpu-rendering", true);
    CefRefPtr<VelkorCefApp> app(
        new VelkorCefApp(c.has_preferences ? &preferences : nullptr, c.mode));
    app->SetProxySettings(c.proxy);
    CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
    // CEF passes an empty process type for the browser process, the one that gets the shell's
    // switches.
    app->OnBeforeCommandLineProcessing(CefString(), line);
    EXPECT_THAT(Switches(line), ElementsAreArray(c.expected));
  }
}

// Automation mode and the stored GPU preference would both add switches in the browser process, so
// an empty result shows that the process type alone holds them back.
TEST(VelkorCefAppTest, OtherProcessesGetNoSwitches) {
  preferences::test::FakePreferenceManager preferences;
  preferences.SetBoolean("Settings", "disable-gpu-rendering", true);
  for (const char* type : {"renderer", "gpu-process", "utility"}) {
    SCOPED_TRACE(type);
    CefRefPtr<VelkorCefApp> app(
        new VelkorCefApp(&preferences, kAutomationMode));
    CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
    app->OnBeforeCommandLineProcessing(type, line);
    EXPECT_THAT(Switches(line), IsEmpty());
  }
}

TEST(VelkorCefAppTest, CertificateCheckOffOnlyInAutomationAndSaidSo) {
  // The text starts at the bracket that closes the log prefix and ends with the newline, so the
  // message must match as a whole without fixing what the prefix contains.
  const std::string warning =
      "] Automation mode: TLS certificate errors are ignored "
      "(ignore-certificate-errors)\n";
  for (ApplicationMode mode : {kNormalMode, kDevMode, kAutomationMode}) {
    SCOPED_TRACE(mode);
    // A new capture for each mode keeps one mode's warning out of the next mode's text.
    core::test::LogCapture log;
    CefRefPtr<VelkorCefApp> app(new VelkorCefApp(nullptr, mode));
    CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
    app->OnBeforeCommandLineProcessing(CefString(), line);
    const bool automation = mode == kAutomationMode;
    EXPECT_EQ(automation, line->HasSwitch("ignore-certificate-errors"));
    const std::string text = log.Text();
    const size_t at = text.find(warning);
    EXPECT_EQ(automation, at != std::string::npos) << text;
    if (automation) {
      // The severity letter opens the log line. If the warning is on the first line, rfind returns
      // npos and adding 1 wraps to 0, the start of the text.
      EXPECT_EQ('W', text[text.rfind('\n', at) + 1]) << text;
      // Searching again from one character further on proves that the warning is logged once, not
      // repeated.
      EXPECT_EQ(std::string::npos, text.find(warning, at + 1)) << text;
    }
  }
}

TEST(VelkorCefAppTest, RenderProcessesLearnTheMode) {
  // The process type must match exactly, as the "Renderer" row with its capital letter shows.
  // Normal mode adds nothing even for a renderer.
  struct Case {
    ApplicationMode mode;
    const char* type;
    std::vector<std::string> added;
  } cases[] = {
      {kDevMode, "renderer", {"--tsq-app-mode=dev"}},
      {kAutomationMode, "renderer", {"--tsq-app-mode=automation"}},
      {kNormalMode, "renderer", {}},
      {kDevMode, "gpu-process", {}},
      {kAutomationMode, "utility", {}},
      {kAutomationMode, "Renderer", {}},
      {kAutomationMode, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.type);
    CefRefPtr<VelkorCefApp> app(new VelkorCefApp(nullptr, c.mode));
    CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
    // An empty type stands for a command line with no type switch at all, not for a switch with an
    // empty value.
    if (*c.type)
      line->AppendSwitchWithValue("type", c.type);
    // The snapshot already contains the type switch, so the comparison below shows that existing
    // switches stay as they were and that the mode is appended last.
    const std::vector<std::string> before = Switches(line);
    app->OnBeforeChildProcessLaunch(line);
    std::vector<std::string> expected = before;
    expected.insert(expected.end(), c.added.begin(), c.added.end());
    EXPECT_EQ(expected, Switches(line));
  }
}

TEST(VelkorCefAppTest, EngineStartsWithTheShellsSwitches) {
  CefRefPtr<VelkorCefApp> app(new VelkorCefApp(nullptr, kAutomationMode));
  app->SetProxySettings({false, false, "proxy.example:3128", "", ""});
  // The app has to be in the options before the engine is constructed, since the engine starts in
  // its constructor. The command line is then read while the engine is still alive.
  tsq_platform::cef_engine::InProcessEngine::Options options;
  options.app = app;
  tsq_platform::cef_engine::InProcessEngine engine(options);
  ASSERT_TRUE(engine.started());
  CefRefPtr<CefCommandLine> line =
      tsq_platform::cef_engine::EngineContext::Get()->command_line();
  ASSERT_TRUE(line);
  EXPECT_EQ("proxy.example:3128",
            line->GetSwitchValue("proxy-server").ToString());
  EXPECT_TRUE(line->HasSwitch("disable-spell-checking"));
  EXPECT_TRUE(line->HasSwitch("deterministic-mode"));
}

TEST(VelkorCefAppTest, StartsWithUnknownPlatformFacts) {
  CefRefPtr<VelkorCefApp> app(new VelkorCefApp(nullptr, kNormalMode));
  EXPECT_STREQ("", app->shell_version());
  EXPECT_STREQ("", app->user_document_folder());
  EXPECT_STREQ("", app->app_data_folder());
  EXPECT_STREQ("unknown", app->os_name());
  EXPECT_EQ(-1, app->os_major_version());
  EXPECT_EQ(-1, app->os_minor_version());
  EXPECT_EQ(core::kArchitectureUnknown, app->os_architecture());
  EXPECT_EQ(core::kArchitectureUnknown, app->tsq_architecture());
  // A null platform is accepted and leaves the initial values in place.
  app->InitializeForPlatform(nullptr);
  EXPECT_STREQ("unknown", app->os_name());
}

// A system lookup that writes the name it found before it fails on the
// version numbers.
class PartialLookupPlatform : public core::test::FakePlatformUtils {
 public:
  // On failure the name and architecture are already overwritten while major and minor are
  // untouched. An app that kept such partial results would report "Linux" instead of the "unknown"
  // that the failing row expects.
  bool GetOSInfo(std::string* name,
                 int* major,
                 int* minor,
                 core::ArchitectureType* architecture) override {
    if (os_info_available)
      return FakePlatformUtils::GetOSInfo(name, major, minor, architecture);
    *name = "Linux";
    *architecture = core::kArchitecture64Bit;
    return false;
  }
};

TEST(VelkorCefAppTest, InitializeForPlatformByMode) {
  struct Case {
    const char* name;
    ApplicationMode mode;
    bool os_found;
    bool folders;
    const char* os_name;
    // A value of -1 also means that the minor version must be -1 and the system architecture
    // unknown; otherwise they must be 1 and 64 bit.
    int major;
    // Kept apart from the system's architecture because it survives a failed lookup, yet is hidden
    // in automation mode.
    core::ArchitectureType tsq;
    bool warning;
  } cases[] = {
      {"normal", kNormalMode, true, true, "Linux", 6, core::kArchitecture64Bit,
       false},
      {"developer", kDevMode, true, true, "Linux", 6, core::kArchitecture64Bit,
       false},
      {"automation hides system facts", kAutomationMode, true, true, "unknown",
       -1, core::kArchitectureUnknown, false},
      {"lookup fails", kNormalMode, false, true, "unknown", -1,
       core::kArchitecture64Bit, true},
      {"no folders", kNormalMode, true, false, "Linux", 6,
       core::kArchitecture64Bit, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::test::LogCapture log;
    PartialLookupPlatform platform;
    platform.version = "11.2.0.17";
    platform.os_info_available = c.os_found;
    platform.app_data_folder = c.folders ? "/data/Vantor/Tessary" : "";
    platform.documents_folder = c.folders ? "/home/u/Documents" : "";
    CefRefPtr<VelkorCefApp> app(new VelkorCefApp(nullptr, c.mode));
    app->InitializeForPlatform(&platform);
    EXPECT_STREQ("11.2.0.17", app->shell_version());
    EXPECT_STREQ(c.folders ? "/home/u/Documents" : "",
                 app->user_document_folder());
    // The app appends "/webapp" to the folder it is given, but an empty folder must stay empty
    // rather than become "/webapp".
    EXPECT_STREQ(c.folders ? "/data/Vantor/Tessary/webapp" : "",
                 app->app_data_folder());
    EXPECT_STREQ(c.os_name, app->os_name());
    EXPECT_EQ(c.major, app->os_major_version());
    EXPECT_EQ(c.major == -1 ? -1 : 1, app->os_minor_version());
    EXPECT_EQ(
        c.major == -1 ? core::kArchitectureUnknown : core::kArchitecture64Bit,
        app->os_architecture());
    EXPECT_EQ(c.tsq, app->tsq_architecture());
    EXPECT_EQ(c.warning, log.Text().find("] Unable to determine operating "
                                         "system\n") != std::string::npos);
  }
}

TEST(VelkorCefAppTest, HandlersShareTheObjectsReferenceCount) {
  VelkorCefApp* raw = new VelkorCefApp(nullptr, kDevMode);
  CefRefPtr<VelkorCefApp> app(raw);
  EXPECT_TRUE(app->HasOneRef());
  {
    CefRefPtr<CefBrowserProcessHandler> browser =
        app->GetBrowserProcessHandler();
    CefRefPtr<CefRenderProcessHandler> render = app->GetRenderProcessHandler();
    // The cast selects the base class part of the same object, so equality means the app returns
    // itself as the handler rather than a separate object.
    EXPECT_EQ(static_cast<CefBrowserProcessHandler*>(raw), browser.get());
    EXPECT_EQ(static_cast<CefRenderProcessHandler*>(raw), render.get());
    // The handler pointers count on the app's own reference count; leaving the block drops them
    // and brings it back to one.
    EXPECT_FALSE(app->HasOneRef());
  }
  EXPECT_TRUE(app->HasOneRef());
  EXPECT_TRUE(app->HasAtLeastOneRef());
  raw->AddRef();
  // The count goes from 1 to 2 and back to 1. Release returns true only when it reaches zero, so
  // false is expected here.
  EXPECT_FALSE(raw->Release());
  // The last release deletes the object (the sanitizers report a leak or a
  // double delete otherwise).
  app = nullptr;
}

TEST(VelkorCefAppTest, ProxySettingsCopyWhole) {
  VelkorCefApp::ProxySettings proxy = {true, true, "server", "bypass", "pac"};
  VelkorCefApp::ProxySettings copy;
  // Assigns to an existing object, so this covers copy assignment rather than copy construction.
  copy = proxy;
  EXPECT_TRUE(copy.no_proxy_server);
  EXPECT_TRUE(copy.proxy_auto_detect);
  EXPECT_EQ("server", copy.proxy_server);
  EXPECT_EQ("bypass", copy.proxy_bypass_list);
  EXPECT_EQ("pac", copy.proxy_pac_url);
  // A second name for the same object makes the next line a self-assignment, which must leave the
  // strings intact.
  VelkorCefApp::ProxySettings& same = copy;
  copy = same;
  EXPECT_EQ("server", copy.proxy_server);
  EXPECT_EQ("pac", copy.proxy_pac_url);
}

}  // namespace
}  // namespace tsq_shell::cef_objects
