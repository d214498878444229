/*
 * Checks the port search against real sockets and the stack logger against fake V8 objects. The
 * fakes return whatever their constructors were given, so a test can build invalid, null and
 * oversized frames without running any script. A LogCapture alive during the calls supplies the
 * text and the error count to compare.
 */
#include "shell/core/utils.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cef/cef_v8.h"
#include "shell/core/test/log_capture.h"

namespace tsq_shell::core {
namespace {

TEST(FindAvailablePortTest, GivesAPortThatCanBeBound) {
  int port = FindAvailablePort();
  // A failed search returns -1, so this stops the test before the value is cast to an unsigned
  // 16-bit port.
  ASSERT_GT(port, 0);
  ASSERT_LE(port, 65535);
  int socket_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(socket_fd, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  // The search bound the port on all interfaces, so it must be usable on the loopback address
  // alone as well.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  EXPECT_EQ(0, bind(socket_fd, reinterpret_cast<sockaddr*>(&address),
                    sizeof(address)));
  close(socket_fd);
}

// A frame with fixed answers. The script name and the source URL share one string, so an empty one
// gives the logger no name at all.
class FakeStackFrame : public CefV8StackFrame {
 public:
  FakeStackFrame(bool valid,
                 std::string script,
                 std::string function,
                 int line,
                 int column)
      : valid_(valid),
        script_(std::move(script)),
        function_(std::move(function)),
        line_(line),
        column_(column) {}

  bool IsValid() override { return valid_; }
  CefString GetScriptName() override { return script_; }
  CefString GetScriptNameOrSourceURL() override { return script_; }
  CefString GetFunctionName() override { return function_; }
  int GetLineNumber() override { return line_; }
  int GetColumn() override { return column_; }
  bool IsEval() override { return false; }
  bool IsConstructor() override { return false; }

 private:
  // Private because the object is reference counted: the last Release deletes it, and nothing else
  // should.
  ~FakeStackFrame() override = default;

  bool valid_;
  std::string script_;
  std::string function_;
  int line_;
  int column_;
  IMPLEMENT_REFCOUNTING(FakeStackFrame);
};

// A trace over a given list of frames, whose validity is set separately from that of the frames.
class FakeStackTrace : public CefV8StackTrace {
 public:
  FakeStackTrace(bool valid, std::vector<CefRefPtr<CefV8StackFrame>> frames)
      : valid_(valid), frames_(std::move(frames)) {}

  bool IsValid() override { return valid_; }
  int GetFrameCount() override { return static_cast<int>(frames_.size()); }
  CefRefPtr<CefV8StackFrame> GetFrame(int index) override {
    // at() throws on an index out of range, so a logger that ran past the frame count would fail
    // the test.
    return frames_.at(static_cast<size_t>(index));
  }

 private:
  ~FakeStackTrace() override = default;

  bool valid_;
  std::vector<CefRefPtr<CefV8StackFrame>> frames_;
  IMPLEMENT_REFCOUNTING(FakeStackTrace);
};

TEST(LogJavascriptStackTraceTest, LogsOneLineWithEveryFrame) {
  test::LogCapture log;
  // The rows are a normal frame, one without a script name, an invalid one, a null one, and one
  // whose 6000 characters exceed the 5000-byte line buffer.
  std::vector<CefRefPtr<CefV8StackFrame>> frames = {
      new FakeStackFrame(true, "https://app.example/main.js", "save", 12, 5),
      new FakeStackFrame(true, "", "anonymous", 1, 1),
      new FakeStackFrame(false, "x.js", "f", 2, 2),
      nullptr,
      // Too long for the frame buffer: left out rather than cut.
      new FakeStackFrame(true, std::string(6000, 's'), "long", 3, 3),
  };
  LogJavascriptStackTrace(new FakeStackTrace(true, frames));
  std::string text = log.Text();
  EXPECT_NE(std::string::npos, text.find("shell/core/utils.cc:")) << text;
  // The invalid and the null frame give the same marker line, and the oversized one gives none.
  // The last "\n" comes from the log itself, after the newline that ends the final frame.
  EXPECT_TRUE(
      text.ends_with("] JavaScript Stack\n"
                     "          save (https://app.example/main.js:12:5)\n"
                     "          anonymous (unavailable:1:1)\n"
                     "Invalid stack frame encountered!\n"
                     "Invalid stack frame encountered!\n"
                     "\n"))
      << text;
  EXPECT_EQ(1u, GetLogSeverityCount(ERROR));
}

TEST(LogJavascriptStackTraceTest, LogsNothingWithoutFrames) {
  test::LogCapture log;
  LogJavascriptStackTrace(nullptr);
  LogJavascriptStackTrace(new FakeStackTrace(true, {}));
  // The frame inside is valid, so it is the trace's own invalid state that must keep the log
  // empty.
  LogJavascriptStackTrace(
      new FakeStackTrace(false, {new FakeStackFrame(true, "a.js", "f", 1, 1)}));
  // Outside a script context there is no current stack.
  LogCurrentJavascriptStackTrace();
  EXPECT_EQ(0u, GetLogSeverityCount(ERROR));
}

}  // namespace
}  // namespace tsq_shell::core
