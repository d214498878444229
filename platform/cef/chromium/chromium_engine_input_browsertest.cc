// Input under the Chromium engine: the host's mouse and keys reach the page
// at the right place, also when zoomed, and come back to input observers.

#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nlohmann/json.hpp"
#include "platform/cef/cef_browser.h"
#include "platform/cef/chromium/test/chromium_engine_test.h"

namespace tsq_platform::cef_engine {
namespace {

TEST_F(ChromiumEngineTest, MouseAndKeysReachThePage) {
  Eval(R"(window.seen = [];
    addEventListener('mousedown', e => seen.push(['down', e.clientX, e.clientY,
                                                  e.isTrusted]));
    addEventListener('keydown', e => seen.push(['key', e.key, e.isTrusted]));
    1)");
  CefMouseEvent mouse;
  mouse.x = 30;
  mouse.y = 40;
  browser_->GetHost()->SendMouseClickEvent(mouse, MBT_LEFT, false, 1);
  browser_->GetHost()->SendMouseClickEvent(mouse, MBT_LEFT, true, 1);
  CefKeyEvent key;
  key.type = KEYEVENT_KEYDOWN;
  key.windows_key_code = 'A';
  key.character = 'a';
  key.unmodified_character = 'a';
  browser_->GetHost()->SendKeyEvent(key);
  ASSERT_TRUE(EvalUntil("seen.length", [](const nlohmann::json& v) {
    return v == 2;
  })) << Eval("seen");
  EXPECT_EQ(
      Eval("seen"),
      nlohmann::json::parse(R"([["down", 30, 40, true], ["key", "a", true]])"));
}

// The host's input comes back to an input observer as the user's input
// would: at its view point, the wheel with the host's sign. What the page
// forges itself is not reported, and nothing after the observer's removal.
TEST_F(ChromiumEngineTest, AnInputObserverSeesTrustedInputOnly) {
  std::mutex lock;
  std::vector<CefObservedInputEvent> seen;
  const int id = browser_->GetHost()->AddInputObserver(
      [&](const CefObservedInputEvent& event) {
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back(event);
      });
  ASSERT_NE(id, 0);
  auto count = [&] {
    std::lock_guard<std::mutex> guard(lock);
    return seen.size();
  };
  // Forged by the page: not reported; nor can the page reach the binding.
  EXPECT_EQ(Eval(R"(dispatchEvent(new MouseEvent('mousedown', {clientX: 1}));
    Object.keys(window).filter(k => k.includes('tsqInput')).length)"),
            0);
  CefMouseEvent mouse;
  mouse.x = 30;
  mouse.y = 40;
  mouse.modifiers = EVENTFLAG_SHIFT_DOWN;
  browser_->GetHost()->SendMouseClickEvent(mouse, MBT_LEFT, false, 1);
  browser_->GetHost()->SendMouseClickEvent(mouse, MBT_LEFT, true, 1);
  browser_->GetHost()->SendMouseWheelEvent(mouse, 0, -120);
  CefKeyEvent key;
  key.type = KEYEVENT_KEYDOWN;
  key.windows_key_code = 'A';
  key.character = 'a';
  key.unmodified_character = 'a';
  browser_->GetHost()->SendKeyEvent(key);
  PollUntil([&] { return count() >= 4; });
  browser_->GetHost()->RemoveInputObserver(id);
  std::vector<CefObservedInputEvent> events;
  {
    std::lock_guard<std::mutex> guard(lock);
    events = seen;
  }
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].type, CefObservedInputEvent::kMouseDown);
  EXPECT_EQ(events[0].x, 30);
  EXPECT_EQ(events[0].y, 40);
  EXPECT_EQ(events[0].button, 0);
  EXPECT_EQ(events[0].modifiers, static_cast<uint32_t>(EVENTFLAG_SHIFT_DOWN));
  EXPECT_EQ(events[1].type, CefObservedInputEvent::kMouseUp);
  EXPECT_EQ(events[2].type, CefObservedInputEvent::kWheel);
  EXPECT_LT(events[2].delta_y, 0) << "the host's sign comes back";
  EXPECT_EQ(events[3].type, CefObservedInputEvent::kKeyDown);
  EXPECT_EQ(events[3].key, "a");
  EXPECT_EQ(events[3].windows_key_code, 'A');
  browser_->GetHost()->SendMouseClickEvent(mouse, MBT_LEFT, false, 1);
  browser_->GetHost()->SendMouseClickEvent(mouse, MBT_LEFT, true, 1);
  EXPECT_EQ(Eval("1"), 1);  // the clicks have been handled by now
  EXPECT_EQ(count(), 4u);
}

TEST_F(ChromiumEngineTest, ZoomScalesThePageAndItsInputCoordinates) {
  const nlohmann::json before = Eval("[innerWidth, devicePixelRatio]");
  browser_->GetHost()->SetZoomLevel(1);
  ASSERT_TRUE(EvalUntil("devicePixelRatio", [](const nlohmann::json& v) {
    return v.is_number() && std::fabs(v.get<double>() - 1.2) < 1e-6;
  })) << Eval("devicePixelRatio");
  EXPECT_NEAR(Eval("innerWidth").get<double>(), before[0].get<double>() / 1.2,
              1.0);
  Eval(R"(window.downs = [];
    addEventListener('mousedown', e => downs.push([e.clientX, e.clientY]));
    1)");
  CefMouseEvent mouse;
  mouse.x = 120;
  mouse.y = 60;
  browser_->GetHost()->SendMouseClickEvent(mouse, MBT_LEFT, false, 1);
  browser_->GetHost()->SendMouseClickEvent(mouse, MBT_LEFT, true, 1);
  ASSERT_TRUE(EvalUntil("downs.length",
                        [](const nlohmann::json& v) { return v == 1; }));
  EXPECT_EQ(Eval("downs"), nlohmann::json::parse("[[100, 50]]"));
  browser_->GetHost()->SetZoomLevel(0);
  EXPECT_TRUE(EvalUntil("[innerWidth, devicePixelRatio]",
                        [&](const nlohmann::json& v) { return v == before; }))
      << Eval("[innerWidth, devicePixelRatio]");
  // A zoom taken back at once stays taken back, though the browser answers
  // the first one's question afterwards.
  browser_->GetHost()->SetZoomLevel(2);
  browser_->GetHost()->SetZoomLevel(0);
  for (int frames = 0; frames < 3; ++frames)
    Eval("new Promise(r => requestAnimationFrame(() => r(1)))");
  EXPECT_EQ(Eval("[innerWidth, devicePixelRatio]"), before);
}

}  // namespace
}  // namespace tsq_platform::cef_engine
