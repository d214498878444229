/*
 * Drives the script actions against a fake browser and compares what they post with text lines
 * such as "move (100,84) 0x0". The fixture gives an action a client whose lookup answers come from
 * a function the test sets, and a fake browser that writes input events to a shared log. Waits go
 * into a list instead of passing, so timing is checked without delay. The mouse position and held
 * button live in process-wide state, which is why one test can press, move and release with
 * separate actions, and why the fixture resets that state around each test.
 */
#include "shell/automation/browser_actions.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/cef/engine/test/fake_browser.h"
#include "shell/automation/test/answering_client.h"
#include "shell/cef_objects/process_message_names.h"
#include "shell/core/application_mode.h"
#include "shell/core/test/log_capture.h"
#include "testing/call_log.h"

namespace tsq_shell::automation {
namespace {

using test::AnsweringClient;
using test::LookupAnswer;
using tsq_platform::cef_engine::At;
using tsq_platform::cef_engine::FakeBrowser;
using tsq_testing::CallLog;
using Strings = std::vector<std::string>;

// A substring match, so other text in the captured log does not disturb the check.
bool Logged(const core::test::LogCapture& log, const std::string& text) {
  return log.Text().find(text) != std::string::npos;
}

// An action whose waits are recorded instead of slept.
template <typename Action>
class Timed : public Action {
 public:
  // The list comes first and the remaining arguments go unchanged to the action's own constructor,
  // so the wrapper fits each constructor an action has.
  template <typename... Args>
  Timed(std::vector<unsigned>* sleeps, Args&&... args)
      : Action(std::forward<Args>(args)...), sleeps_(sleeps) {}
  // Nothing is slept, and the values stay in call order. The waits of a glide that runs inside a
  // click or wheel action land in the same list.
  void PlatformSleep(unsigned ms) override { sleeps_->push_back(ms); }

 private:
  // Borrowed from the caller, so the list must outlive the action.
  std::vector<unsigned>* const sleeps_;
};

class BrowserActionsTest : public ::testing::Test {
 protected:
  // The pointer state is static and would otherwise carry over from an earlier test in the same
  // process. After this the position is unset and no button is held, which the tests of a first
  // move rely on.
  void SetUp() override {
    BrowserActionBase::ResetCurrentMousePosition();
    BrowserActionBase::ResetCurrentMouseDown();
    client_ = new AnsweringClient(nullptr, nullptr, nullptr, nullptr, nullptr,
                                  0, kDevMode);
    // In developer mode the toolbar above the page is 34 pixels high.
    browser_ = new FakeBrowser(&events_, "http://app.test/index.html");
    client_->set_cef_main_browser(browser_);
  }
  void TearDown() override {
    client_->set_cef_main_browser(nullptr);
    BrowserActionBase::ResetCurrentMousePosition();
    BrowserActionBase::ResetCurrentMouseDown();
  }

  // The action lives for this one call. What links successive calls is the process-wide pointer
  // state, while events_ and sleeps_ keep growing until a test clears them.
  template <typename Action, typename... Args>
  bool Perform(Args&&... args) {
    Timed<Action> action(&sleeps_, std::forward<Args>(args)...);
    return action.PerformAction(client_);
  }

  // The control `id` answers with the rectangle; every other id times out.
  void AnswerLookups(const std::string& id, std::vector<double> rect) {
    // The id and rectangle are captured by value because the function is called after
    // AnswerLookups has returned.
    client_->answer = [id, rect](const std::string& name,
                                 CefRefPtr<CefListValue> args) {
      if (name != cef_objects::messages::kInitiateControlLookup ||
          args->GetString(0).ToString() != id) {
        // A null message stands for no answer, which the lookup sees as a time-out.
        return CefRefPtr<CefProcessMessage>();
      }
      return LookupAnswer(cef_objects::messages::kControlLookupCompleted, id,
                          rect);
    };
  }

  // Declared before browser_, which holds a pointer to it: members are destroyed in reverse order,
  // so the log outlasts the fixture's reference to the browser.
  CallLog events_;
  std::vector<unsigned> sleeps_;
  CefRefPtr<AnsweringClient> client_;
  CefRefPtr<FakeBrowser> browser_;
};

// Each axis is resolved separately. For the control at (10,20), 100 wide and 40 high, the centre
// is 10 + 50 = 60 and 20 + 20 = 40. Offset (500,90) is limited to (100,40), giving (110,60).
// Offset (-5,-1) has x limited to 0 but y centred, giving (10,40).
TEST_F(BrowserActionsTest, ControlPointIsCentreOrClampedOffset) {
  const struct {
    geometry::Point offset;
    geometry::Point expected;
  } kCases[] = {
      {{-1, -1}, {60, 40}},   // the centre
      {{5, 7}, {15, 27}},     // inside
      {{500, 90}, {110, 60}},  // past the far edges
      {{-5, -1}, {10, 40}},   // a negative offset other than -1
  };
  // The rectangle is left, top, width, height.
  AnswerLookups("save", {10, 20, 100, 40});
  for (const auto& c : kCases) {
    Timed<MouseMoveAction> action(&sleeps_, "save", c.offset, 0);
    geometry::Point point;
    ASSERT_TRUE(action.PerformControlLookup(client_, &point));
    EXPECT_EQ(point, c.expected) << c.offset.x << "," << c.offset.y;
  }
}

TEST_F(BrowserActionsTest, LookupReadsDoublesAndRetriesEmptyRectangles) {
  int asked = 0;
  client_->answer = [&asked](const std::string&, CefRefPtr<CefListValue>) {
    // Empty twice, then found; the app answers in fractional pixels.
    ++asked;
    // A zero width alone makes the rectangle empty, although its height is 10. Two empty answers
    // stay within the default of five retries.
    std::vector<double> rect = {10.7, 20.2, asked < 3 ? 0.0 : 30.9, 10.0};
    return LookupAnswer(cef_objects::messages::kControlLookupCompleted, "c",
                        rect, false);
  };
  Timed<MouseMoveAction> action(&sleeps_, "c", geometry::Point{-1, -1}, 0);
  action.set_retry_wait_ms(0);
  geometry::Point point;
  ASSERT_TRUE(action.PerformControlLookup(client_, &point));
  EXPECT_EQ(asked, 3);
  // Fractions are cut off, not rounded: 10.7 becomes 10 and the width 30.9 becomes 30, whose half
  // is 15. Rounding would give an x of 26 instead of 25.
  EXPECT_EQ(point, (geometry::Point{10 + 15, 20 + 5}));
}

TEST_F(BrowserActionsTest, UnansweredLookupIsAttemptedRetriesPlusOneTimes) {
  core::test::LogCapture log;
  client_->answer = nullptr;
  Timed<MouseClickAction> action(&sleeps_, "missing", geometry::Point{-1, -1},
                                 MBT_LEFT, kMouseButtonDown, 1, 0u);
  action.set_retry_wait_ms(0);
  EXPECT_FALSE(action.PerformAction(client_));
  // One first attempt plus the five default retries of an action built for a control.
  EXPECT_EQ(client_->requests().size(), 6u);
  // The lookup comes before any input, so a control that is not found leaves the mouse untouched.
  EXPECT_TRUE(events_.Get().empty());
  EXPECT_TRUE(Logged(log, 
      "Control location lookup failed for id missing. No control found."));
}

// The toolbar's 34 pixels turn the page point (100,50) into the device point (100,84). The move is
// posted before the button counts as held, so it carries 0x0, while the press itself carries the
// left button's flag, 0x10.
TEST_F(BrowserActionsTest, ClickGlidesPressesAndSettles) {
  ASSERT_TRUE(Perform<MouseClickAction>(geometry::Point{100, 50}, MBT_LEFT,
                                        kMouseButtonDown, 1, 0u));
  // No position yet: the glide is the final move alone, below the toolbar.
  EXPECT_EQ(events_.Get(),
            (Strings{"move (100,84) 0x0", "down left (100,84) x1 0x10"}));
  // 200 ms after the glide's final move, then 100 ms after the press.
  EXPECT_EQ(sleeps_, (std::vector<unsigned>{200, 100}));

  // Clears the records but not the pointer state: the release below depends on the position the
  // press left behind.
  events_.Clear();
  sleeps_.clear();
  ASSERT_TRUE(Perform<MouseClickAction>(kCurrentMousePosition, MBT_LEFT,
                                        kMouseButtonUp, 1, 0u));
  // The release is at the current device point, with no toolbar added again,
  // and the move after it no longer carries the button.
  EXPECT_EQ(events_.Get(),
            (Strings{"up left (100,84) x1 0x0", "move (100,84) 0x0"}));
  EXPECT_EQ(sleeps_, (std::vector<unsigned>{200, 200, 100}));
}

// SetUp leaves the position unset, so an action that starts from the current position has nothing
// to work with. It must fail with a message and post nothing.
TEST_F(BrowserActionsTest, ActionsAtTheCurrentPositionNeedOne) {
  core::test::LogCapture log;
  EXPECT_FALSE(Perform<MouseClickAction>(kCurrentMousePosition, MBT_LEFT,
                                         kMouseButtonUp, 1, 0u));
  EXPECT_FALSE(Perform<MouseWheelAction>(kCurrentMousePosition,
                                         geometry::Point{0, 120}, 0u));
  EXPECT_FALSE(Perform<MouseMoveAction>(geometry::Point{5, 5},
                                        kMouseMoveRelative, 0u));
  EXPECT_TRUE(events_.Get().empty());
  EXPECT_TRUE(Logged(log, "Cannot mouse up at current mouse position."));
  EXPECT_TRUE(Logged(log, "Cannot MouseWheel at current mouse position."));
  EXPECT_TRUE(Logged(log, "The first mouse move cannot be relative."));
}

// The count follows the distance up to a limit. Moving to (3,4) covers 5 pixels and gives four
// intermediate events plus the final one; 100 pixels gives eleven plus one. Distances of 1 and 0
// give the final move alone, so a move to the same place still posts an event.
TEST_F(BrowserActionsTest, GlideHasAtMostElevenIntermediateEvents) {
  const struct {
    geometry::Point to;
    size_t moves;  // intermediate + final
  } kCases[] = {{{3, 4}, 5}, {{100, 0}, 12}, {{1, 0}, 1}, {{0, 0}, 1}};
  for (const auto& c : kCases) {
    // Needed for each case, since the previous one left the mouse at its own target.
    BrowserActionBase::SetCurrentMousePosition(0, 0);
    events_.Clear();
    sleeps_.clear();
    Timed<MouseMoveAction> move(&sleeps_, c.to, kMouseMoveAbsolute, 0u);
    // Without this the toolbar height would be added to y, and the glides would be longer than the
    // table expects.
    move.set_device_coordinates(true);
    ASSERT_TRUE(move.PerformAction(client_));
    const Strings events = events_.Get();
    EXPECT_EQ(events.size(), c.moves) << c.to.x << "," << c.to.y;
    EXPECT_EQ(events.back(), "move " + At(c.to.x, c.to.y) + " 0x0");
    // 80 ms between intermediate events, 200 ms after the last.
    EXPECT_EQ(sleeps_.size(), c.moves);
    EXPECT_EQ(sleeps_.back(), 200u);
  }
  // The (3,4) glide's steps, rounded to the nearest pixel.
  BrowserActionBase::SetCurrentMousePosition(0, 0);
  events_.Clear();
  Timed<MouseMoveAction> move(&sleeps_, geometry::Point{3, 4},
                              kMouseMoveAbsolute, 0u);
  move.set_device_coordinates(true);
  ASSERT_TRUE(move.PerformAction(client_));
  // Fifths of the way before rounding: (0.6,0.8), (1.2,1.6), (1.8,2.4) and (2.4,3.2), then the
  // exact target.
  EXPECT_EQ(events_.Get(),
            (Strings{"move (1,1) 0x0", "move (1,2) 0x0", "move (2,2) 0x0",
                     "move (2,3) 0x0", "move (3,4) 0x0"}));
}

// The press lands at (10,44), and relative moves add to that device point without adding the
// toolbar again. The flags 0x42 are the held right button, 0x40, plus the script's Shift, 0x2.
// After the release both are gone, and the last move of one pixel is a single event.
TEST_F(BrowserActionsTest, MovesBetweenDownAndUpCarryTheButton) {
  ASSERT_TRUE(Perform<MouseClickAction>(geometry::Point{10, 10}, MBT_RIGHT,
                                        kMouseButtonDown, 1, 0u));
  events_.Clear();
  ASSERT_TRUE(Perform<MouseMoveAction>(geometry::Point{5, 0},
                                       kMouseMoveRelative, 0x2u));
  ASSERT_TRUE(Perform<MouseClickAction>(kCurrentMousePosition, MBT_RIGHT,
                                        kMouseButtonUp, 1, 0u));
  ASSERT_TRUE(Perform<MouseMoveAction>(geometry::Point{0, 1},
                                       kMouseMoveRelative, 0u));
  EXPECT_EQ(events_.Get(),
            (Strings{"move (11,44) 0x42", "move (12,44) 0x42",
                     "move (13,44) 0x42", "move (14,44) 0x42",
                     "move (15,44) 0x42", "up right (15,44) x1 0x0",
                     "move (15,44) 0x0", "move (15,45) 0x0"}));
}

TEST_F(BrowserActionsTest, WheelMovesThereFirstAndPassesDeltasThrough) {
  ASSERT_TRUE(Perform<MouseWheelAction>(geometry::Point{10, 10},
                                        geometry::Point{0, -120}, 0u));
  EXPECT_EQ(events_.Get(),
            (Strings{"move (10,44) 0x0", "wheel (10,44) by (0,-120) 0x0"}));
  // Only the last wait is checked here, because the move before the wheel event records its own.
  EXPECT_EQ(sleeps_.back(), 20u);
}

// A capital letter brings Shift by itself: 'A' without modifiers posts 0x2, and with 0x484 it
// posts 0x6, Shift plus Control. Both cases of a letter share one key code, 65 for 'a' and 'A'. A
// press that types text is a keydown with its character, such as '1' with Shift giving '!';
// shortcuts and system keys are rawkeydown without one.
TEST_F(BrowserActionsTest, KeysCarryTheirModifiersAndTypeTheirCharacter) {
  const struct {
    KeyAction action;
    char character;
    SystemKeyId key;
    unsigned modifiers;
    Strings events;
  } kCases[] = {
      {kKeyActionDown, 'A', kSystemKeyNone, 0, {"keydown 65 'A' 0x2"}},
      {kKeyActionUp, 'A', kSystemKeyNone, 0, {"keyup 65 'A' 0x2"}},
      // A shortcut: control_command is Control here, and types nothing.
      {kKeyActionDown, 'a', kSystemKeyNone, 0x484, {"rawkeydown 65 0x4"}},
      {kKeyActionUp, 'a', kSystemKeyNone, 0x484, {"keyup 65 0x4"}},
      {kKeyActionDown, 's', kSystemKeyNone, 0x404, {"rawkeydown 83 0x4"}},
      {kKeyActionDown, 'x', kSystemKeyNone, 0x408, {"rawkeydown 88 0x8"}},
      {kKeyActionDown, 'A', kSystemKeyNone, 0x484, {"rawkeydown 65 0x6"}},
      {kKeyActionDown, 0, kSystemKeyLeftArrow, 0x40C, {"rawkeydown 37 0xc"}},
      {kKeyActionDown, '1', kSystemKeyNone, 0x2, {"keydown 49 '!' 0x2"}},
      {kKeyActionCharacter, 'a', kSystemKeyNone, 0, {}},
      {kKeyActionDown, 0, kSystemKeyLeftArrow, 0, {"rawkeydown 37 0x0"}},
      {kKeyActionDown, 0, kSystemKeyBackspace, 0, {"rawkeydown 8 0x0"}},
      {kKeyActionUp, 0, kSystemKeyF5, 0x2, {"keyup 116 0x2"}},
      // A character without a key posts nothing.
      {kKeyActionDown, '\x01', kSystemKeyNone, 0, {}},
  };
  for (const auto& c : kCases) {
    events_.Clear();
    sleeps_.clear();
    // The argument's type picks the constructor, system key or character, so the two calls cannot
    // be merged.
    const bool done =
        c.key != kSystemKeyNone
            ? Perform<KeyboardAction>(c.action, c.key, c.modifiers)
            : Perform<KeyboardAction>(c.action, c.character, c.modifiers);
    EXPECT_TRUE(done);
    EXPECT_EQ(events_.Get(), c.events) << c.character << " " << c.key;
    // The 20 ms wait is recorded even in the cases that post no event, and those cases still
    // succeed.
    EXPECT_EQ(sleeps_, (std::vector<unsigned>{20}));
  }
}

TEST_F(BrowserActionsTest, TextWithoutKeysIsInsertedWhole) {
  EXPECT_TRUE(Perform<InsertTextAction>(std::string("\xC3\xBC\xE6\x9D\xB1")));
  // Two characters in five UTF-8 bytes arrive as one event followed by one wait, not as an event
  // per character or byte.
  EXPECT_EQ(events_.Get(), (Strings{"insert \"\xC3\xBC\xE6\x9D\xB1\""}));
  EXPECT_EQ(sleeps_, (std::vector<unsigned>{20}));
}

TEST_F(BrowserActionsTest, EveryInputActionNeedsAMainBrowser) {
  // Takes away the browser that SetUp installed; the client itself stays.
  client_->set_cef_main_browser(nullptr);
  EXPECT_FALSE(Perform<MouseClickAction>(geometry::Point{1, 1}, MBT_LEFT,
                                         kMouseButtonDown, 1, 0u));
  EXPECT_FALSE(Perform<MouseMoveAction>(geometry::Point{1, 1},
                                        kMouseMoveAbsolute, 0u));
  EXPECT_FALSE(Perform<MouseWheelAction>(geometry::Point{1, 1},
                                         geometry::Point{0, 1}, 0u));
  EXPECT_FALSE(Perform<KeyboardAction>(kKeyActionDown, 'a', 0u));
  EXPECT_FALSE(Perform<InsertTextAction>(std::string("\xC3\xBC")));
  EXPECT_TRUE(Perform<SleepAction>(5u));
  // Only the sleep's own 5 ms is recorded, so the failed actions returned without waiting.
  EXPECT_EQ(sleeps_, (std::vector<unsigned>{5}));
}

}  // namespace
}  // namespace tsq_shell::automation
