#include "shell/automation/script_recorder.h"

#include <atomic>
#include <cctype>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/cef/engine/test/fake_browser.h"
#include "shell/automation/engine_input_monitor.h"
#include "shell/automation/test/answering_client.h"
#include "shell/cef_objects/process_message_names.h"
#include "shell/core/application_mode.h"
#include "shell/core/test/fake_platform_utils.h"
#include "shell/core/test/log_capture.h"
#include "testing/call_log.h"
#include "testing/wait_until.h"

namespace tsq_shell::automation {
namespace {

using test::AnsweringClient;
using test::LookupAnswer;
using tsq_platform::cef_engine::FakeBrowser;
using tsq_testing::CallLog;
namespace names = cef_objects::messages;

// A monitor that only records that it ran.
class IdleMonitor : public InputMonitor {
 public:
  bool StartMonitoring() override { return true; }
  void StopMonitoring() override {}
};

class TestRecorder : public ScriptRecorder {
 public:
  using ScriptRecorder::ScriptRecorder;
  std::unique_ptr<InputMonitor> CreateInputMonitor() override {
    return std::make_unique<IdleMonitor>();
  }
};

// The controls of the page under test: save_button at (100, 40, 80, 20),
// tool_pen at (0, 40, 20, 20); any other point has none.
CefRefPtr<CefProcessMessage> AnswerFromPoint(const std::string& name,
                                             CefRefPtr<CefListValue> args) {
  if (name != names::kAutomationIdFromPoint)
    return nullptr;
  const int x = args->GetInt(0);
  const int y = args->GetInt(1);
  auto inside = [x, y](int l, int t, int w, int h) {
    return x >= l && x < l + w && y >= t && y < t + h;
  };
  if (inside(100, 40, 80, 20)) {
    return LookupAnswer(names::kAutomationIdLookupCompleted, "save_button",
                        {100, 40, 80, 20});
  }
  if (inside(0, 40, 20, 20)) {
    return LookupAnswer(names::kAutomationIdLookupCompleted, "tool_pen",
                        {0, 40, 20, 20});
  }
  return LookupAnswer(names::kAutomationIdLookupCompleted, "", {0, 0, 0, 0});
}

class ScriptRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_ = new core::test::FakePlatformUtils();
    client_ = new AnsweringClient(nullptr, nullptr, nullptr, platform_, nullptr,
                                  0, kDevMode);
    // A developer toolbar of 34 pixels above the page.
    browser_ = new FakeBrowser(&events_, "http://app.test/");
    client_->set_cef_main_browser(browser_);
    client_->answer = &AnswerFromPoint;
    recorder_ = std::make_unique<TestRecorder>(client_);
    ASSERT_TRUE(recorder_->HandleRecord());
  }
  void TearDown() override {
    recorder_.reset();
    client_->set_cef_main_browser(nullptr);
  }

  void Click(int x, int y, int modifiers = 0, int up_x = -1, int up_y = -1) {
    recorder_->OnMouseInput({x, y}, MBT_LEFT, kMouseButtonDown, modifiers, 0);
    recorder_->OnMouseInput({up_x < 0 ? x : up_x, up_y < 0 ? y : up_y},
                            MBT_LEFT, kMouseButtonUp, modifiers, 0);
  }
  void Key(KeyAction action, char c, int modifiers = 0) {
    recorder_->OnKeyInput(action, c, modifiers, 0);
  }
  void SysKey(KeyAction action, SystemKeyId key, int modifiers = 0) {
    recorder_->OnSystemKeyInput(action, key, modifiers, 0);
  }
  // Stops and returns what reached the clipboard ("" for nothing).
  std::string Stop() {
    recorder_->HandleStop();
    const auto texts = platform_->ClipboardTexts();
    return texts.empty() ? std::string() : texts.back();
  }

  CallLog events_;
  core::test::FakePlatformUtils* platform_ = nullptr;
  CefRefPtr<AnsweringClient> client_;
  CefRefPtr<FakeBrowser> browser_;
  std::unique_ptr<TestRecorder> recorder_;
};

TEST_F(ScriptRecorderTest, ClicksBecomeControlClicksToolsClicksAndDrags) {
  Click(120, 50);            // on save_button
  Click(5, 45, 0x82);        // on tool_pen, modifiers dropped
  Click(300, 200, 0x2);      // no control, shift held
  Click(300, 200, 0x4);      // control gives control_command
  Click(10, 100, 0, 60, 100);  // a drag outside any control
  EXPECT_EQ(Stop(),
            "MouseClickControl(left, save_button, 20, 10)\n"
            "SelectTool(tool_pen)\n"
            "MouseClick(left, 300, 166, shift)\n"
            "MouseClick(left, 300, 166, control_command)\n"
            "MouseDrag(left, 10, 66, 60, 66)\n");
}

TEST_F(ScriptRecorderTest, KeysFoldIntoPresses) {
  Key(kKeyActionDown, 'a');
  Key(kKeyActionUp, 'a');
  SysKey(kKeyActionDown, kSystemKeyEnter);
  SysKey(kKeyActionDown, kSystemKeyEnter);  // a repeat
  SysKey(kKeyActionUp, kSystemKeyEnter);
  Key(kKeyActionDown, 'y', 0x82);
  Key(kKeyActionUp, 'y', 0x82);
  Key(kKeyActionDown, 'y', 0x80);
  Key(kKeyActionUp, 'y', 0x80);
  // Modifier keys fold into the keys pressed while they are held.
  SysKey(kKeyActionDown, kSystemKeyShift);
  Key(kKeyActionDown, 'b');
  Key(kKeyActionUp, 'b');
  SysKey(kKeyActionUp, kSystemKeyShift);
  Key(kKeyActionDown, 'z');  // never released
  EXPECT_EQ(Stop(),
            "KeyPress('a')\n"
            "KeyPress(enter)\n"
            "SelectMenuItem(menu_edit|menu_edit_redo)\n"
            "KeyPress('y', control_command)\n"
            "KeyPress('b', shift)\n"
            "KeyDown('z')\n");
}

TEST_F(ScriptRecorderTest, LoneEventsWheelsAndTheToolbar) {
  recorder_->OnMouseInput({130, 55}, MBT_LEFT, kMouseButtonDown, 0, 0);
  recorder_->OnMouseInput({300, 300}, MBT_RIGHT, kMouseButtonDown, 0, 0);
  recorder_->OnMouseInput({300, 20}, MBT_LEFT, kMouseButtonDown, 0, 0);
  recorder_->OnMouseWheelInput({50, 100}, {0, -120}, 0, 0);
  recorder_->OnMouseWheelInput({50, 30}, {0, -120}, 0, 0);  // on the toolbar
  EXPECT_EQ(Stop(),
            "MouseDownOnControl(left, save_button, 30, 15)\n"
            "MouseDown(right, 300, 266)\n"
            "MouseWheel(50, 66, 0, -120)\n");
}

// What was typed while recording (a password, say) reaches the clipboard
// and never the log.
TEST_F(ScriptRecorderTest, TypedTextStaysOutOfTheLog) {
  core::test::LogCapture log;
  Click(120, 50);  // into the field
  const std::string secret = "qx7vz";
  for (char c : secret) {
    Key(kKeyActionDown, c);
    Key(kKeyActionUp, c);
  }
  const std::string script = Stop();
  for (char c : secret)
    EXPECT_NE(script.find(std::string("'") + c + "'"), std::string::npos) << c;
  const std::string text = log.Text();
  EXPECT_NE(text.find("Recorded script of 6 lines sent to the clipboard."),
            std::string::npos)
      << text;
  for (char c : secret) {
    EXPECT_EQ(text.find(std::string("'") + c + "'"), std::string::npos)
        << c << " in " << text;
  }
  EXPECT_EQ(text.find("KeyPress"), std::string::npos) << text;
}

TEST_F(ScriptRecorderTest, AnEmptyRecordingCopiesNothing) {
  EXPECT_EQ(Stop(), "");
  EXPECT_TRUE(platform_->ClipboardTexts().empty());
  recorder_->HandleStop();  // not recording: nothing
}

TEST_F(ScriptRecorderTest, AnUnansweredLookupKeepsTheClickAtItsPoint) {
  client_->answer = nullptr;
  Click(120, 50);
  EXPECT_EQ(Stop(), "MouseClick(left, 120, 16)\n");
}

TEST_F(ScriptRecorderTest, KeysArriveWhileAClickIsLookedUp) {
  std::atomic<bool> looking{false};
  std::atomic<bool> release{false};
  client_->answer = [&](const std::string& name,
                        CefRefPtr<CefListValue> args) {
    looking = true;
    tsq_testing::WaitUntil([&] { return release.load(); });
    return AnswerFromPoint(name, args);
  };
  std::thread monitor([&] {
    recorder_->OnMouseInput({120, 50}, MBT_LEFT, kMouseButtonDown, 0, 0);
  });
  ASSERT_TRUE(tsq_testing::WaitUntil([&] { return looking.load(); }));
  // The key is recorded at once although the lookup has not been answered,
  // and after the click, which arrived first.
  Key(kKeyActionDown, 'q');
  EXPECT_EQ(recorder_->entries().size(), 2u);
  release = true;
  monitor.join();
  EXPECT_EQ(Stop(),
            "MouseDownOnControl(left, save_button, 20, 10)\n"
            "KeyDown('q')\n");
}

// Clicks reach the recorder only after their lookup, on another thread than
// keys: a key typed right after a click may be delivered before the click's
// release. The script keeps the order of the events' times.
TEST_F(ScriptRecorderTest, TheScriptFollowsTheEventsTimesNotTheirArrival) {
  recorder_->OnMouseInput({120, 50}, MBT_LEFT, kMouseButtonDown, 0, 10);
  recorder_->OnKeyInput(kKeyActionDown, 'q', 0, 30);
  recorder_->OnMouseInput({120, 50}, MBT_LEFT, kMouseButtonUp, 0, 20);
  recorder_->OnKeyInput(kKeyActionUp, 'q', 0, 40);
  // Events of one time keep the order they arrived in.
  recorder_->OnKeyInput(kKeyActionDown, 'r', 0, 50);
  recorder_->OnKeyInput(kKeyActionUp, 'r', 0, 50);
  EXPECT_EQ(Stop(),
            "MouseClickControl(left, save_button, 20, 10)\n"
            "KeyPress('q')\n"
            "KeyPress('r')\n");
}

// A UI thread that has not come to its tasks yet: they wait for the test.
class HeldUiThread {
 public:
  void Post(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(lock_);
    tasks_.push_back(std::move(task));
  }
  void RunAll() {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> lock(lock_);
      tasks.swap(tasks_);
    }
    for (auto& task : tasks)
      task();
  }

 private:
  std::mutex lock_;
  std::vector<std::function<void()>> tasks_;
};

// The engine's monitor of the fake browser, posting to a held UI thread.
class HeldUiMonitor : public EngineInputMonitor {
 public:
  HeldUiMonitor(scoped_refptr<cef_objects::AutomationHost> client,
                InputReceiver* receiver,
                HeldUiThread* ui)
      : EngineInputMonitor(std::move(client), receiver), ui_(ui) {}
  ~HeldUiMonitor() override { StopMonitoring(); }

 protected:
  void PostToUiThread(std::function<void()> task) override {
    ui_->Post(std::move(task));
  }

 private:
  HeldUiThread* const ui_;
};

class EngineRecorder : public ScriptRecorder {
 public:
  EngineRecorder(scoped_refptr<cef_objects::AutomationHost> client,
                 HeldUiThread* ui)
      : ScriptRecorder(client), client_(client), ui_(ui) {}
  std::unique_ptr<InputMonitor> CreateInputMonitor() override {
    auto monitor = std::make_unique<HeldUiMonitor>(client_, this, ui_);
    monitor_ = monitor.get();
    return monitor;
  }
  // The monitor of the recording; it lives until the stop returns.
  HeldUiMonitor* monitor() const { return monitor_; }

 private:
  scoped_refptr<cef_objects::AutomationHost> client_;
  HeldUiThread* const ui_;
  HeldUiMonitor* monitor_ = nullptr;
};

CefObservedInputEvent Observed(CefObservedInputEvent::Type type, int x, int y) {
  CefObservedInputEvent event;
  event.type = type;
  event.x = x;
  event.y = y;
  return event;
}

CefObservedInputEvent ObservedKey(CefObservedInputEvent::Type type,
                                  int code,
                                  const std::string& key) {
  CefObservedInputEvent event;
  event.type = type;
  event.windows_key_code = code;
  event.key = key;
  return event;
}

// Each character of |text| typed as one key with no modifier.
std::vector<CefObservedInputEvent> Typed(const std::string& text) {
  std::vector<CefObservedInputEvent> events;
  for (char c : text) {
    const std::string key(1, c);
    const int code = std::toupper(static_cast<unsigned char>(c));
    events.push_back(ObservedKey(CefObservedInputEvent::kKeyDown, code, key));
    events.push_back(ObservedKey(CefObservedInputEvent::kKeyUp, code, key));
  }
  return events;
}

// A stop that comes right after the user's last events: the keys still wait
// for the UI thread, a click's release waits behind its press's lookup.
// Every event before the stop is in the script; nothing after it.
TEST_F(ScriptRecorderTest, AStopKeepsEveryEventBeforeIt) {
  using E = CefObservedInputEvent;
  auto concat = [](std::vector<std::vector<E>> parts) {
    std::vector<E> all;
    for (auto& part : parts)
      all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  const std::vector<E> kClick = {Observed(E::kMouseDown, 120, 50),
                                 Observed(E::kMouseUp, 120, 50)};
  const std::vector<E> kEnter = {ObservedKey(E::kKeyDown, 13, "Enter"),
                                 ObservedKey(E::kKeyUp, 13, "Enter")};
  struct Case {
    const char* name;
    std::vector<E> events;
    // The press's lookup is answered only once the stop has been asked.
    bool hold_lookup;
    const char* script;
  };
  const Case kCases[] = {
      {"keys only", concat({Typed("zq7vx9kpw3"), kEnter}), false,
       "KeyPress('z')\nKeyPress('q')\nKeyPress('7')\nKeyPress('v')\n"
       "KeyPress('x')\nKeyPress('9')\nKeyPress('k')\nKeyPress('p')\n"
       "KeyPress('w')\nKeyPress('3')\nKeyPress(enter)\n"},
      {"a click whose release is queued", kClick, true,
       "MouseClickControl(left, save_button, 20, 10)\n"},
      {"mixed", concat({kClick, Typed("ok"), kEnter}), true,
       "MouseClickControl(left, save_button, 20, 10)\nKeyPress('o')\n"
       "KeyPress('k')\nKeyPress(enter)\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    HeldUiThread ui;
    auto recorder = std::make_unique<EngineRecorder>(client_, &ui);
    std::atomic<bool> looking{false};
    std::atomic<bool> answer{!c.hold_lookup};
    client_->answer = [&](const std::string& name,
                          CefRefPtr<CefListValue> args) {
      looking = true;
      tsq_testing::WaitUntil([&] { return answer.load(); });
      return AnswerFromPoint(name, args);
    };
    const size_t copies = platform_->ClipboardTexts().size();
    ASSERT_TRUE(recorder->HandleRecord());
    for (const E& event : c.events)
      ASSERT_TRUE(browser_->host()->Observe(event));
    if (c.hold_lookup) {
      ASSERT_TRUE(tsq_testing::WaitUntil([&] { return looking.load(); }));
    }
    std::thread stop([&] { recorder->HandleStop(); });
    if (c.hold_lookup) {
      EXPECT_TRUE(tsq_testing::WaitUntil(
          [&] { return recorder->monitor()->stop_requested(); }));
    }
    answer = true;
    stop.join();
    client_->answer = &AnswerFromPoint;
    // After the stop: the engine's reports and the UI thread's late tasks
    // add nothing.
    EXPECT_FALSE(browser_->host()->Observe(ObservedKey(E::kKeyDown, 'A', "a")));
    ui.RunAll();
    const auto texts = platform_->ClipboardTexts();
    EXPECT_EQ(texts.size(), copies + 1);
    EXPECT_EQ(texts.size() > copies ? texts.back() : "", c.script);
    EXPECT_TRUE(recorder->entries().empty());
  }
}

}  // namespace
}  // namespace tsq_shell::automation
