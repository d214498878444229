/*
 * Checks which provider the factory picks and what size each one reports. The virtual cases run
 * anywhere; those that measure start an Xvfb server of known size and resolution and are skipped
 * where there is none. Since the interface does not say which provider it is, the tests look at
 * the dynamic type.
 */
#include "platform/screen/screen_info_provider.h"

#include <cstdlib>
#include <memory>

#include "gtest/gtest.h"
#include "platform/screen/virtual_screen_info_provider.h"
#include "platform/screen/x11_screen_info_provider.h"
#include "testing/scoped_environment.h"
#include "testing/x11_display.h"

namespace tsq_platform::screen {
namespace {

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
    // Starts from values no case expects, so a field left unwritten shows up, also where the call
    // fails and must zero the size.
    ScreenSize size = {7, 7, 7.0, 7.0};
    EXPECT_EQ(cases[i].ok, provider.GetMainScreenSize(&size));
    EXPECT_EQ(cases[i].expected.width_pixels, size.width_pixels);
    EXPECT_EQ(cases[i].expected.height_pixels, size.height_pixels);
    EXPECT_DOUBLE_EQ(cases[i].expected.width_mm, size.width_mm);
    EXPECT_DOUBLE_EQ(cases[i].expected.height_mm, size.height_mm);
  }
}

TEST(ScreenInfoProviderTest, WithoutDisplayUsesTheVirtualScreen) {
  tsq_testing::ScopedEnvironment no_display("DISPLAY", nullptr);
  std::unique_ptr<ScreenInfoProvider> provider = CreateScreenInfoProvider();
  ASSERT_NE(nullptr, provider);
  // The size alone would not settle it, as a real display could have the same one.
  EXPECT_NE(nullptr, dynamic_cast<VirtualScreenInfoProvider*>(provider.get()));
  ScreenSize size;
  ASSERT_TRUE(provider->GetMainScreenSize(&size));
  EXPECT_EQ(1920, size.width_pixels);
  EXPECT_DOUBLE_EQ(527.0, size.width_mm);
}

TEST(ScreenInfoProviderTest, UnreachableDisplayUsesTheConfiguredScreen) {
  tsq_testing::ScopedEnvironment display;
  // Differs from the default in each field, so the sizes below prove that the caller's
  // configuration was used.
  const VirtualScreenConfig config = {1366, 768, 344.0, 194.0};
  // Empty, malformed and unparseable names never reach a server.
  for (const char* name : {"", "no-display-here", ":not-a-number"}) {
    SCOPED_TRACE(name);
    display.Set("DISPLAY", name);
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
  // Here the name is passed directly, so $DISPLAY plays no part.
  EXPECT_EQ(nullptr, X11ScreenInfoProvider::Connect("no-display-here"));
}

TEST(X11ScreenInfoProviderTest, MeasuresTheServersScreen) {
  // Xvfb has no monitor; it derives millimetres from its resolution, rounded
  // to whole millimetres.
  struct Case {
    int width;
    int height;
    int dpi;
    // Pixels * 25.4 / dpi: 1440 at 96 gives 381, and 2560 at 192 gives 338.67, rounded to 339.
    double width_mm;
    // 900 at 96 gives 238.125, so 238; 1440 at 192 gives 190.5, so 191.
    double height_mm;
  } cases[] = {
      {1440, 900, 96, 381.0, 238.0},
      {1920, 1080, 96, 508.0, 286.0},
      {2560, 1440, 192, 339.0, 191.0},
  };
  TSQ_SKIP_WITHOUT_XVFB();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.width << "x" << c.height << " @" << c.dpi);
    // A fresh server for each case, stopped or not by the one before, because size and resolution
    // are set at its start.
    tsq_testing::XvfbDisplay server;
    if (!server.Start({.width = c.width, .height = c.height, .dpi = c.dpi})) {
      ADD_FAILURE() << "Xvfb did not start";
      // The remaining cases still run.
      continue;
    }
    std::unique_ptr<ScreenInfoProvider> provider = CreateScreenInfoProvider(
        VirtualScreenConfig(), server.name().c_str());
    ASSERT_NE(nullptr, dynamic_cast<X11ScreenInfoProvider*>(provider.get()));
    ScreenSize size;
    ASSERT_TRUE(provider->GetMainScreenSize(&size));
    EXPECT_EQ(c.width, size.width_pixels);
    EXPECT_EQ(c.height, size.height_pixels);
    // Half a millimetre accepts the rounded and the exact value alike: 190.5 against 191 just
    // fits.
    EXPECT_NEAR(c.width_mm, size.width_mm, 0.5);
    EXPECT_NEAR(c.height_mm, size.height_mm, 0.5);
  }
}

// Without the extension the RandR path gives up before it touches the size, and the core protocol
// answers instead. 1600 pixels at 120 dpi are 338.67 mm, rounded to 339.
TEST(X11ScreenInfoProviderTest, ServerWithoutRandRStillMeasures) {
  TSQ_SKIP_WITHOUT_XVFB();
  tsq_testing::XvfbDisplay server;
  ASSERT_TRUE(server.Start(
      {.width = 1600, .height = 1200, .dpi = 120, .randr = false}));
  std::unique_ptr<X11ScreenInfoProvider> provider =
      X11ScreenInfoProvider::Connect(server.name().c_str());
  ASSERT_NE(nullptr, provider);
  ScreenSize size;
  ASSERT_TRUE(provider->GetMainScreenSize(&size));
  EXPECT_EQ(1600, size.width_pixels);
  EXPECT_EQ(1200, size.height_pixels);
  EXPECT_NEAR(339.0, size.width_mm, 0.5);
}

TEST(X11ScreenInfoProviderTest, FollowsDisplayVariable) {
  tsq_testing::ScopedEnvironment display;
  TSQ_SKIP_WITHOUT_XVFB();
  tsq_testing::XvfbDisplay server;
  ASSERT_TRUE(server.Start({.width = 1024, .height = 768, .dpi = 96}));
  display.Set("DISPLAY", server.name().c_str());
  // No name is passed, so Connect reads $DISPLAY, which must be set before this call.
  std::unique_ptr<ScreenInfoProvider> provider = CreateScreenInfoProvider();
  ASSERT_NE(nullptr, dynamic_cast<X11ScreenInfoProvider*>(provider.get()));
  ScreenSize size;
  ASSERT_TRUE(provider->GetMainScreenSize(&size));
  EXPECT_EQ(1024, size.width_pixels);
}

TEST(X11ScreenInfoProviderTest, FailsCleanlyWhenTheServerHasGone) {
  TSQ_SKIP_WITHOUT_XVFB();
  tsq_testing::XvfbDisplay server;
  ASSERT_TRUE(server.Start({.width = 800, .height = 600, .dpi = 96}));
  std::unique_ptr<X11ScreenInfoProvider> provider =
      X11ScreenInfoProvider::Connect(server.name().c_str());
  ASSERT_NE(nullptr, provider);
  // Connect only probed the display and closed it again, so the query below has to open a new
  // connection and finds no server. A connection kept open would be worse off: Xlib ends the
  // process by default when one breaks.
  server.Stop();
  // Nonzero at first, so the zeros below must come from the failed call.
  ScreenSize size = {1, 1, 1.0, 1.0};
  EXPECT_FALSE(provider->GetMainScreenSize(&size));
  EXPECT_EQ(0, size.width_pixels);
  EXPECT_DOUBLE_EQ(0.0, size.width_mm);
}

}  // namespace
}  // namespace tsq_platform::screen
