#include "shell/cef_objects/eyedropper_resource_handler.h"

#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "gtest/gtest.h"
#include "platform/cef/engine/test/in_process_engine.h"
#include "shell/core/test/log_capture.h"
#include "shell/resource_handler/test/handler_test_client.h"
#include "shell/resource_handler/test/resource_handler_driver.h"

namespace tsq_shell {
namespace {

using test::DriveRequest;
using test::HandlerAnswer;
using test::MakeRequest;

constexpr char kApi[] = "https://velkor-shell/api/eyedropper";

// Stands in for the user: picks a chosen colour, or cancels, and counts how
// often the picker was shown.
class ScriptedEyedropper : public EyedropperResourceHandler {
 public:
  ScriptedEyedropper(bool picks, eyedropper::RGBColor color)
      : EyedropperResourceHandler(nullptr), picks_(picks), color_(color) {}

  bool GetPixelWrapper(const geometry::Point&,
                       eyedropper::RGBColor& color) override {
    ++shown;
    if (picks_)
      color = color_;
    return picks_;
  }

  std::atomic<int> shown{0};

 private:
  ~ScriptedEyedropper() override = default;

  const bool picks_;
  const eyedropper::RGBColor color_;
};

TEST(EyedropperResourceHandlerTest, AnswersThePickedColourOrItsAbsence) {
  struct Case {
    const char* query;
    bool picks;
    eyedropper::RGBColor color;
    int status;
    int shown;
    const char* body;
  } cases[] = {
      {"?x=10&y=20",
       true,
       {255, 255, 255},
       200,
       1,
       "{\"red\":255, \"green\":255, \"blue\":255}"},
      {"?x=0&y=0",
       true,
       {0, 127, 9},
       200,
       1,
       "{\"red\":0, \"green\":127, \"blue\":9}"},
      // Text that is no number counts as 0 and still shows the picker.
      {"?x=abc&y=5",
       true,
       {1, 2, 3},
       200,
       1,
       "{\"red\":1, \"green\":2, \"blue\":3}"},
      {"?y=5&x=7&extra=1",
       true,
       {4, 5, 6},
       200,
       1,
       "{\"red\":4, \"green\":5, \"blue\":6}"},
      // A cancelled pick.
      {"?x=10&y=20", false, {}, 500, 1, ""},
      // Refused before the picker is shown.
      {"?x=-1&y=5", true, {}, 400, 0, ""},
      {"?x=5&y=-2147483648", true, {}, 400, 0, ""},
      {"?x=5", true, {}, 400, 0, ""},
      {"?x=&y=5", true, {}, 400, 0, ""},
      {"", true, {}, 400, 0, ""},
      {"?", true, {}, 400, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    CefRefPtr<ScriptedEyedropper> handler =
        new ScriptedEyedropper(c.picks, c.color);
    HandlerAnswer answer =
        DriveRequest(handler, MakeRequest(std::string(kApi) + c.query, "GET"));
    EXPECT_EQ(c.status, answer.status);
    EXPECT_EQ(c.body, answer.body);
    EXPECT_EQ(c.shown, handler->shown);
    EXPECT_EQ("text/json", answer.mime_type);
    EXPECT_EQ(std::to_string(answer.body.size()),
              answer.Header("Content-Length"));
  }
}

TEST(EyedropperResourceHandlerTest, EachRequestShowsThePickerOnce) {
  for (int round = 0; round < 2; ++round) {
    CefRefPtr<ScriptedEyedropper> handler =
        new ScriptedEyedropper(true, {round, round, round});
    HandlerAnswer answer = DriveRequest(
        handler, MakeRequest(std::string(kApi) + "?x=1&y=1", "GET"));
    EXPECT_EQ(200, answer.status);
    EXPECT_EQ(1, handler->shown);
  }
}

// Takes DISPLAY out of the environment and puts back what it held, so the
// tests after this one in the same process see the display again.
class ScopedNoDisplay {
 public:
  ScopedNoDisplay() {
    const char* value = getenv("DISPLAY");
    had_value_ = value != nullptr;
    if (had_value_)
      value_ = value;
    unsetenv("DISPLAY");
  }
  ScopedNoDisplay(const ScopedNoDisplay&) = delete;
  ScopedNoDisplay& operator=(const ScopedNoDisplay&) = delete;
  ~ScopedNoDisplay() {
    if (had_value_)
      setenv("DISPLAY", value_.c_str(), 1);
  }

 private:
  bool had_value_ = false;
  std::string value_;
};

// The real picker without a display answers as a failed pick.
TEST(EyedropperResourceHandlerTest, WithoutDisplayAnswers500) {
  ScopedNoDisplay no_display;
  core::test::LogCapture log;
  HandlerAnswer answer =
      DriveRequest(new EyedropperResourceHandler(nullptr),
                   MakeRequest(std::string(kApi) + "?x=1&y=1", "GET"));
  EXPECT_EQ(500, answer.status);
  EXPECT_EQ("", answer.body);
  EXPECT_NE(std::string::npos, log.Text().find("Eyedropper: no display"));
}

// Stands in for a user who takes their time: the pick ends when the test
// says so.
class SlowUser : public EyedropperResourceHandler {
 public:
  SlowUser() : EyedropperResourceHandler(nullptr) {}

  bool GetPixelWrapper(const geometry::Point&,
                       eyedropper::RGBColor& color) override {
    std::unique_lock<std::mutex> lock(mutex_);
    shown_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return decided_; });
    color = {10, 20, 30};
    return true;
  }
  bool shown() {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_;
  }
  void Decide() {
    std::lock_guard<std::mutex> lock(mutex_);
    decided_ = true;
    changed_.notify_all();
  }

 private:
  ~SlowUser() override = default;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool shown_ = false;
  bool decided_ = false;
};

// Through the engine the request stays open while the user picks, and the
// page's other requests are answered meanwhile.
TEST(EyedropperResourceHandlerEngineTest, RequestWaitsForTheUser) {
  tsq_platform::cef_engine::InProcessEngine engine;
  ASSERT_TRUE(engine.started());
  engine.SetNetworkResponse("https://app.example/", 200, "text/html",
                            "<html></html>");
  CefRefPtr<SlowUser> user = new SlowUser();
  CefRefPtr<CefBrowser> browser = engine.CreateBrowser(
      new test::HandlerTestClient([&](CefRefPtr<CefRequest> request) {
        if (request->GetURL().ToString().find("x=1") != std::string::npos)
          return CefRefPtr<CefResourceHandler>(user);
        return CefRefPtr<CefResourceHandler>(new ScriptedEyedropper(false, {}));
      }),
      "https://app.example/");
  ASSERT_TRUE(browser);
  auto page = engine.page(browser);
  tsq_platform::cef_engine::FetchRequest request;
  request.url = std::string(kApi) + "?x=1&y=1";
  tsq_platform::cef_engine::PendingFetch pending = page.StartFetch(request);
  // Bounded, and the UI thread keeps running meanwhile.
  EXPECT_TRUE(engine.RunUntil([&] { return user->shown(); }));
  EXPECT_FALSE(pending.done());
  // A cancelled pick of another request is answered while the first waits.
  auto other = page.Fetch(std::string(kApi) + "?x=2&y=2");
  EXPECT_EQ(500, other.status);
  EXPECT_FALSE(pending.done());
  user->Decide();
  auto answer = pending.Wait();
  ASSERT_TRUE(answer.completed);
  EXPECT_EQ(200, answer.status);
  EXPECT_EQ("{\"red\":10, \"green\":20, \"blue\":30}", answer.body);
  EXPECT_EQ("text/json", answer.mime_type);
}

}  // namespace
}  // namespace tsq_shell
