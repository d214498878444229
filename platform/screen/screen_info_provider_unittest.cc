#include "platform/screen/screen_info_provider.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/screen/virtual_screen_info_provider.h"
#include "platform/screen/x11_screen_info_provider.h"

extern char** environ;

namespace tsq_platform::screen {
namespace {

// A private X server for one test. Xvfb picks a free display number itself
// and writes it to the pipe we hand it, so parallel tests never collide.
class XvfbServer {
 public:
  XvfbServer() = default;
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  ~XvfbServer() { Stop(); }

  // Returns false when Xvfb is missing or did not come up.
  bool Start(int width, int height, int dpi, bool randr = true) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
      return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string geometry =
        std::to_string(width) + "x" + std::to_string(height) + "x24";
    const std::string dpi_text = std::to_string(dpi);
    // Without -noreset the server resets whenever its last client leaves,
    // and refuses connections for that moment.
    std::vector<std::string> args = {"Xvfb",      "-noreset", "-displayfd", "3",
                                     "-nolisten", "tcp",      "-screen",    "0",
                                     geometry,    "-dpi",     dpi_text};
    if (!randr) {
      args.push_back("-extension");
      args.push_back("RANDR");
    }
    std::vector<char*> argv;
    for (std::string& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned =
        posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
      pid_ = -1;
      close(fds[0]);
      return false;
    }
    std::string number;
    pollfd waiter = {fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&waiter, 1, 15000) == 1 && read(fds[0], &c, 1) == 1 &&
           c != '\n') {
      number.push_back(c);
    }
    close(fds[0]);
    if (number.empty())
      return false;
    display_name_ = ":" + number;
    return true;
  }

  void Stop() {
    if (pid_ <= 0)
      return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  const std::string& display_name() const { return display_name_; }

 private:
  pid_t pid_ = -1;
  std::string display_name_;
};

// Keeps the process's DISPLAY as it was before the test, however the test
// ends, so that tests run one after another in one process do not inherit a
// display that another test chose.
class SavedDisplay {
 public:
  SavedDisplay() {
    const char* display = getenv("DISPLAY");
    had_display_ = display != nullptr;
    if (had_display_)
      display_ = display;
  }
  SavedDisplay(const SavedDisplay&) = delete;
  SavedDisplay& operator=(const SavedDisplay&) = delete;
  ~SavedDisplay() {
    if (had_display_)
      setenv("DISPLAY", display_.c_str(), 1);
    else
      unsetenv("DISPLAY");
  }

 private:
  bool had_display_ = false;
  std::string display_;
};

TEST(VirtualScreenInfoProviderTest, ReportsItsConfiguration) {
  struct Case {
    VirtualScreenConfig config;
    bool ok;
    ScreenSize expected;
  } cases[] = {
      {VirtualScreenConfig(), true, {1920, 1080, 527.0, 296.0}},
      {{2560, 1600, 286.0, 179.0}, true, {2560, 1600, 286.0, 179.0}},
      // An unknown physical size stays unknown rather than negative.
      {{1280, 800, -1.0, 0.0}, true, {1280, 800, 0.0, 0.0}},
      {{0, 1080, 527.0, 296.0}, false, {0, 0, 0.0, 0.0}},
      {{1920, -1, 527.0, 296.0}, false, {0, 0, 0.0, 0.0}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    VirtualScreenInfoProvider provider(cases[i].config);
    ScreenSize size = {7, 7, 7.0, 7.0};
    EXPECT_EQ(cases[i].ok, provider.GetMainScreenSize(&size));
    EXPECT_EQ(cases[i].expected.width_pixels, size.width_pixels);
    EXPECT_EQ(cases[i].expected.height_pixels, size.height_pixels);
    EXPECT_DOUBLE_EQ(cases[i].expected.width_mm, size.width_mm);
    EXPECT_DOUBLE_EQ(cases[i].expected.height_mm, size.height_mm);
  }
}

TEST(ScreenInfoProviderTest, WithoutDisplayUsesTheVirtualScreen) {
  SavedDisplay saved_display;
  unsetenv("DISPLAY");
  std::unique_ptr<ScreenInfoProvider> provider = CreateScreenInfoProvider();
  ASSERT_NE(nullptr, provider);
  EXPECT_NE(nullptr, dynamic_cast<VirtualScreenInfoProvider*>(provider.get()));
  ScreenSize size;
  ASSERT_TRUE(provider->GetMainScreenSize(&size));
  EXPECT_EQ(1920, size.width_pixels);
  EXPECT_DOUBLE_EQ(527.0, size.width_mm);
}

TEST(ScreenInfoProviderTest, UnreachableDisplayUsesTheConfiguredScreen) {
  SavedDisplay saved_display;
  const VirtualScreenConfig config = {1366, 768, 344.0, 194.0};
  // Empty, malformed and unparseable names never reach a server.
  for (const char* name : {"", "no-display-here", ":not-a-number"}) {
    SCOPED_TRACE(name);
    setenv("DISPLAY", name, 1);
    std::unique_ptr<ScreenInfoProvider> provider =
        CreateScreenInfoProvider(config);
    ASSERT_NE(nullptr,
              dynamic_cast<VirtualScreenInfoProvider*>(provider.get()));
    ScreenSize size;
    ASSERT_TRUE(provider->GetMainScreenSize(&size));
    EXPECT_EQ(1366, size.width_pixels);
    EXPECT_EQ(768, size.height_pixels);
    EXPECT_DOUBLE_EQ(344.0, size.width_mm);
  }
  EXPECT_EQ(nullptr, X11ScreenInfoProvider::Connect("no-display-here"));
}

TEST(X11ScreenInfoProviderTest, MeasuresTheServersScreen) {
  // Xvfb has no monitor; it derives millimetres from its resolution, rounded
  // to whole millimetres.
  struct Case {
    int width;
    int height;
    int dpi;
    double width_mm;
    double height_mm;
  } cases[] = {
      {1440, 900, 96, 381.0, 238.0},
      {1920, 1080, 96, 508.0, 286.0},
      {2560, 1440, 192, 339.0, 191.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.width << "x" << c.height << " @" << c.dpi);
    XvfbServer server;
    if (!server.Start(c.width, c.height, c.dpi))
      GTEST_SKIP() << "Xvfb is not available";
    std::unique_ptr<ScreenInfoProvider> provider = CreateScreenInfoProvider(
        VirtualScreenConfig(), server.display_name().c_str());
    ASSERT_NE(nullptr, dynamic_cast<X11ScreenInfoProvider*>(provider.get()));
    ScreenSize size;
    ASSERT_TRUE(provider->GetMainScreenSize(&size));
    EXPECT_EQ(c.width, size.width_pixels);
    EXPECT_EQ(c.height, size.height_pixels);
    EXPECT_NEAR(c.width_mm, size.width_mm, 0.5);
    EXPECT_NEAR(c.height_mm, size.height_mm, 0.5);
  }
}

TEST(X11ScreenInfoProviderTest, ServerWithoutRandRStillMeasures) {
  XvfbServer server;
  if (!server.Start(1600, 1200, 120, /*randr=*/false))
    GTEST_SKIP() << "Xvfb is not available";
  std::unique_ptr<X11ScreenInfoProvider> provider =
      X11ScreenInfoProvider::Connect(server.display_name().c_str());
  ASSERT_NE(nullptr, provider);
  ScreenSize size;
  ASSERT_TRUE(provider->GetMainScreenSize(&size));
  EXPECT_EQ(1600, size.width_pixels);
  EXPECT_EQ(1200, size.height_pixels);
  EXPECT_NEAR(339.0, size.width_mm, 0.5);
}

TEST(X11ScreenInfoProviderTest, FollowsDisplayVariable) {
  SavedDisplay saved_display;
  XvfbServer server;
  if (!server.Start(1024, 768, 96))
    GTEST_SKIP() << "Xvfb is not available";
  setenv("DISPLAY", server.display_name().c_str(), 1);
  std::unique_ptr<ScreenInfoProvider> provider = CreateScreenInfoProvider();
  ASSERT_NE(nullptr, dynamic_cast<X11ScreenInfoProvider*>(provider.get()));
  ScreenSize size;
  ASSERT_TRUE(provider->GetMainScreenSize(&size));
  EXPECT_EQ(1024, size.width_pixels);
}

TEST(X11ScreenInfoProviderTest, FailsCleanlyWhenTheServerHasGone) {
  XvfbServer server;
  if (!server.Start(800, 600, 96))
    GTEST_SKIP() << "Xvfb is not available";
  std::unique_ptr<X11ScreenInfoProvider> provider =
      X11ScreenInfoProvider::Connect(server.display_name().c_str());
  ASSERT_NE(nullptr, provider);
  server.Stop();
  ScreenSize size = {1, 1, 1.0, 1.0};
  EXPECT_FALSE(provider->GetMainScreenSize(&size));
  EXPECT_EQ(0, size.width_pixels);
  EXPECT_DOUBLE_EQ(0.0, size.width_mm);
}

}  // namespace
}  // namespace tsq_platform::screen
