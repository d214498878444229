/*
 * Drives the monitor through a fake browser host and compares what reaches the receiver as lines
 * of text. The tests pass events to the host's Observe; key and wheel calls are made before it
 * returns, because InlineMonitor runs UI tasks on the spot, while clicks cross to the monitor's
 * own thread and have to be waited for. RecordingReceiver is therefore written from more than one
 * thread and locks its lists. The fixture drops the monitor before the browser it observes.
 */
#include "shell/automation/engine_input_monitor.h"

#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/cef/engine/test/fake_browser.h"
#include "shell/automation/test/answering_client.h"
#include "shell/core/application_mode.h"
#include "shell/core/test/log_capture.h"
#include "testing/call_log.h"
#include "testing/wait_until.h"

namespace tsq_shell::automation {
namespace {

using test::AnsweringClient;
using tsq_platform::cef_engine::At;
using tsq_platform::cef_engine::FakeBrowser;
using tsq_platform::cef_engine::Hex;
using tsq_testing::CallLog;
using Strings = std::vector<std::string>;
using Event = CefObservedInputEvent;

// Every call as text, with the thread it came on ("monitor" or "ui").
class RecordingReceiver : public InputReceiver {
 public:
  void OnMouseInput(geometry::Point p,
                    cef_mouse_button_type_t button,
                    MouseClickType type,
                    int modifiers,
                    int time_ms) override {
    // A nonzero type reads as up. Button 2 released at (30,40) with modifiers 0x2 becomes "mouse 2
    // up (30,40) 0x2".
    Add("mouse " + std::to_string(button) + (type ? " up " : " down ") +
            At(p.x, p.y) + " " + Hex(modifiers),
        time_ms);
  }
  void OnMouseWheelInput(geometry::Point p,
                         geometry::Point delta,
                         int modifiers,
                         int time_ms) override {
    Add("wheel " + At(p.x, p.y) + " by " + At(delta.x, delta.y) + " " +
            Hex(modifiers),
        time_ms);
  }
  void OnKeyInput(KeyAction action,
                  char c,
                  int modifiers,
                  int time_ms) override {
    Add(std::string(action ? "key up '" : "key down '") + c + "' " +
            Hex(modifiers),
        time_ms);
  }
  void OnSystemKeyInput(KeyAction action,
                        SystemKeyId key,
                        int modifiers,
                        int time_ms) override {
    Add(std::string(action ? "syskey up " : "syskey down ") +
            std::to_string(key) + " " + Hex(modifiers),
        time_ms);
  }
  Strings calls() {
    // The lock covers the copy, so a test can poll the result while the monitor's thread is still
    // adding calls.
    std::lock_guard<std::mutex> lock(lock_);
    return calls_;
  }
  // The time each call carried, by call.
  std::map<std::string, int> times() {
    std::lock_guard<std::mutex> lock(lock_);
    return times_;
  }

 private:
  void Add(const std::string& call, int time_ms) {
    std::lock_guard<std::mutex> lock(lock_);
    calls_.push_back(call);
    // A repeated text overwrites its earlier time, so a test that reads times() needs a different
    // text for each event. Keeping the time out of the text lets calls() be compared exactly,
    // whatever the timing.
    times_[call] = time_ms;
  }
  std::mutex lock_;
  Strings calls_;
  std::map<std::string, int> times_;
};

// UI-thread deliveries run at once, on the reporting thread.
class InlineMonitor : public EngineInputMonitor {
 public:
  using EngineInputMonitor::EngineInputMonitor;
  // The base destructor stops too, but by then PostToUiThread no longer reaches the override
  // below, and keys reported during the stop would be posted through the client instead.
  ~InlineMonitor() override { StopMonitoring(); }

 protected:
  // This relies on DeliverOnUiThread letting go of the gate's lock before it posts; the task locks
  // it again on the same thread.
  void PostToUiThread(std::function<void()> task) override { task(); }
};

class EngineInputMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client_ = new AnsweringClient(nullptr, nullptr, nullptr, nullptr, nullptr,
                                  0, kDevMode);
    browser_ = new FakeBrowser(&events_, "http://app.test/");
    client_->set_cef_main_browser(browser_);
    monitor_ = std::make_unique<InlineMonitor>(client_, &receiver_);
  }
  void TearDown() override {
    monitor_.reset();
    client_->set_cef_main_browser(nullptr);
  }

  // Serves for wheels as well, with the deltas set by the caller. Button 0 is the left one.
  static Event Mouse(Event::Type type, int x, int y, int button = 0,
                     uint32_t modifiers = 0) {
    Event e;
    e.type = type;
    e.x = x;
    e.y = y;
    e.button = button;
    e.modifiers = modifiers;
    return e;
  }
  // The code picks out system keys and the text gives the character. A code of 0 leaves the
  // decision to the text alone.
  static Event Key(Event::Type type, int code, const std::string& key,
                   uint32_t modifiers = 0, bool repeat = false) {
    Event e;
    e.type = type;
    e.windows_key_code = code;
    e.key = key;
    e.modifiers = modifiers;
    e.repeat = repeat;
    return e;
  }

  CallLog events_;
  CefRefPtr<AnsweringClient> client_;
  CefRefPtr<FakeBrowser> browser_;
  RecordingReceiver receiver_;
  std::unique_ptr<InlineMonitor> monitor_;
};

TEST_F(EngineInputMonitorTest, ClicksReachTheReceiverPromptly) {
  ASSERT_TRUE(monitor_->StartMonitoring());
  ASSERT_TRUE(browser_->host()->Observe(Mouse(Event::kMouseDown, 0, 0)));
  // One click is handed over without waiting for another event.
  ASSERT_TRUE(tsq_testing::WaitUntil(
      [&] { return receiver_.calls().size() == 1u; }));
  browser_->host()->Observe(Mouse(Event::kMouseUp, 30, 40, 2, 0x2));
  browser_->host()->Observe(Mouse(Event::kMouseDown, 1, 1, -1));  // back
  browser_->host()->Observe(Mouse(Event::kMouseDown, 5, 6, 1));
  // Three calls and not four, since button -1 lies outside left to right. Had it passed, it would
  // stand third and the comparison below would fail.
  ASSERT_TRUE(tsq_testing::WaitUntil(
      [&] { return receiver_.calls().size() == 3u; }));
  EXPECT_EQ(receiver_.calls(),
            (Strings{"mouse 0 down (0,0) 0x0", "mouse 2 up (30,40) 0x2",
                     "mouse 1 down (5,6) 0x0"}));
}

TEST_F(EngineInputMonitorTest, KeysAndWheelsAreMappedForTheRecorder) {
  core::test::LogCapture log;
  ASSERT_TRUE(monitor_->StartMonitoring());
  Event wheel = Mouse(Event::kWheel, 10, 20);
  wheel.delta_y = -120;
  const Event kEvents[] = {
      Key(Event::kKeyDown, 16, "Shift", 0x2),   // modifier only: left out
      Key(Event::kKeyDown, 65, "A", 0x2),       // shift+a: 'A' without shift
      Key(Event::kKeyDown, 65, "A", 0x2, true),  // a repeat: left out
      Key(Event::kKeyUp, 67, "c", 0x80),        // command+c keeps command
      Key(Event::kKeyDown, 13, "Enter"),        // system key enter (14)
      Key(Event::kKeyDown, 37, "ArrowLeft"),    // left arrow (7)
      Key(Event::kKeyDown, 0, "\xc3\xa9"),      // several bytes: logged
      wheel,
  };
  for (const Event& e : kEvents)
    ASSERT_TRUE(browser_->host()->Observe(e));
  // Five of the eight events arrive; the bare shift, the repeat and the two-byte character do not.
  // No wait is needed, as none of them is a button event and so none goes through the queue.
  EXPECT_EQ(receiver_.calls(),
            (Strings{"key down 'A' 0x0", "key up 'c' 0x80",
                     "syskey down 14 0x0", "syskey down 7 0x0",
                     "wheel (10,20) by (0,-120) 0x0"}));
  EXPECT_NE(log.Text().find("Unrecognized character encountered while "
                            "recording"),
            std::string::npos);
}

// Clicks and keys reach the receiver by different threads; their times give
// the order the engine reported them in, whatever times the page gave them
// (a new document starts its clock again).
TEST_F(EngineInputMonitorTest, TimesFollowTheOrderOfTheReports) {
  ASSERT_TRUE(monitor_->StartMonitoring());
  Event events[] = {
      Mouse(Event::kMouseDown, 1, 2),
      Key(Event::kKeyDown, 81, "q"),
      Key(Event::kKeyUp, 81, "q"),
      Mouse(Event::kMouseUp, 1, 2),
  };
  // Sorted by these times the mouse up (3) would come before the mouse down (5000), and the two
  // key events would tie at 10. The monitor does not read them, so the checks below hold only if
  // it makes its own.
  const double kPageTimes[] = {5000, 10, 10, 3};
  for (size_t i = 0; i < std::size(events); ++i) {
    events[i].time_ms = kPageTimes[i];
    ASSERT_TRUE(browser_->host()->Observe(events[i]));
  }
  // The order of calls() is left unchecked, because the keys may arrive before the first click has
  // left the queue.
  ASSERT_TRUE(tsq_testing::WaitUntil(
      [&] { return receiver_.calls().size() == 4u; }));
  // The lookups need the exact text of each call: operator[] gives 0 for one that is not there.
  std::map<std::string, int> times = receiver_.times();
  EXPECT_LT(times["mouse 0 down (1,2) 0x0"], times["key down 'q' 0x0"]);
  EXPECT_LT(times["key down 'q' 0x0"], times["key up 'q' 0x0"]);
  EXPECT_LT(times["key up 'q' 0x0"], times["mouse 0 up (1,2) 0x0"]);
}

TEST_F(EngineInputMonitorTest, StoppingEndsEveryDelivery) {
  ASSERT_TRUE(monitor_->StartMonitoring());
  monitor_->StopMonitoring();
  // With the observer removed the host has nobody to report to, which Observe is expected to tell
  // by returning false.
  EXPECT_FALSE(browser_->host()->Observe(Mouse(Event::kMouseDown, 1, 1)));
  EXPECT_TRUE(receiver_.calls().empty());
}

TEST_F(EngineInputMonitorTest, NoBrowserOrNoEngineSupportMeansNoMonitor) {
  // The browser has a host, but one that takes no observer, so the start fails after the monitor's
  // thread has begun. The stop that follows has no observer to remove and ends just the thread.
  browser_->host()->observing = false;
  EXPECT_FALSE(monitor_->StartMonitoring());
  monitor_->StopMonitoring();
  client_->set_cef_main_browser(nullptr);
  InlineMonitor without_browser(client_, &receiver_);
  // Here the start fails earlier, before a thread exists, because the client has no browser to
  // take a host from.
  EXPECT_FALSE(without_browser.StartMonitoring());
}

}  // namespace
}  // namespace tsq_shell::automation
