/*
 * Feeds hand-written reports to the parser and checks the host events that come out, then checks
 * the text of the listener script. The script is not run here, so the reports stand for what it
 * would send.
 */
#include "platform/cef/chromium/chromium_input_observer.h"

#include <string>

#include "gtest/gtest.h"

namespace tsq_platform::cef_engine {
namespace {

TEST(ChromiumInputObserverTest, ReportsBecomeHostEvents) {
  // Zoom 1.5: page point (10, 20) is view point (15, 30).
  auto down = ObservedInputFromPayload(
      R"({"t":"down","x":10,"y":20.7,"b":2,"m":130,"s":12.5})", 1.5);
  ASSERT_TRUE(down);
  EXPECT_EQ(down->type, CefObservedInputEvent::kMouseDown);
  EXPECT_EQ(down->x, 15);
  // 20.7 * 1.5 is 31.05; the fraction is cut off.
  EXPECT_EQ(down->y, 31);
  EXPECT_EQ(down->button, 2);
  // 130 is 128 + 2, command and shift, and passes through unchanged.
  EXPECT_EQ(down->modifiers, 130u);
  EXPECT_EQ(down->time_ms, 12.5);

  // Button 3 lies outside 0 to 2 and so becomes -1; the fields left out do not make the report
  // invalid.
  auto back = ObservedInputFromPayload(R"({"t":"up","b":3})", 1);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->button, -1);

  // The page scrolls down for a positive delta; the host's sign is the
  // other way.
  auto wheel = ObservedInputFromPayload(
      R"({"t":"wheel","x":1,"y":2,"dx":-3,"dy":100})", 1);
  ASSERT_TRUE(wheel);
  EXPECT_EQ(wheel->delta_x, 3);
  EXPECT_EQ(wheel->delta_y, -100);

  auto key = ObservedInputFromPayload(
      R"({"t":"keyup","k":"a","c":65,"r":true,"m":1024})", 1);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->type, CefObservedInputEvent::kKeyUp);
  EXPECT_EQ(key->key, "a");
  EXPECT_EQ(key->windows_key_code, 65);
  EXPECT_TRUE(key->repeat);
  EXPECT_EQ(key->modifiers, 0u) << "only shift, control, alt and command";

  // Covers text that does not parse, a non-object, a missing type, an unknown type and a type that
  // is not a string.
  for (const char* bad : {"", "[]", "{}", R"({"t":"click"})", R"({"t":7})",
                          "not json"}) {
    EXPECT_FALSE(ObservedInputFromPayload(bad, 1)) << bad;
  }
}

TEST(ChromiumInputObserverTest, TheScriptNamesItsBinding) {
  // The quote in the name shows that it is escaped in the script.
  const std::string script = InputObserverScript("__b\"1");
  EXPECT_NE(script.find(R"(globalThis["__b\"1"])"), std::string::npos);
  EXPECT_NE(script.find("isTrusted"), std::string::npos);
  EXPECT_NE(script.find("window !== window.top"), std::string::npos);
}

}  // namespace
}  // namespace tsq_platform::cef_engine
