// Test support: sends the process's log lines to a file of its own for the
// life of the object, so a test can read back what the code under test logged.
#ifndef TSQ_SHELL_CORE_TEST_LOG_CAPTURE_H_
#define TSQ_SHELL_CORE_TEST_LOG_CAPTURE_H_

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "shell/core/logging.h"

namespace tsq_shell::core::test {

// Starts logging at INFO into a fresh temporary folder and stops it again when
// destroyed. Only one may exist at a time, since the logger is process-wide.
// Used on the test's own thread.
class LogCapture {
 public:
  LogCapture() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/tsq_log_capture_XXXXXX";
    if (mkdtemp(pattern.data()))
      folder_ = pattern;
    EXPECT_FALSE(folder_.empty()) << "no temporary folder for the log";
    EXPECT_TRUE(
        InitLogging("browser", INFO, DefaultLogSizeLimit(), folder_.c_str()))
        << "another logger is active";
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture() {
    ShutdownLogging();
    if (!folder_.empty()) {
      unlink(Path().c_str());
      rmdir(folder_.c_str());
    }
  }

  // Everything logged so far, lines ended by "\n".
  std::string Text() const {
    FlushLog();
    std::ifstream file(Path());
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

 private:
  std::string Path() const { return folder_ + "/browser.log"; }

  std::string folder_;
};

}  // namespace tsq_shell::core::test

#endif  // TSQ_SHELL_CORE_TEST_LOG_CAPTURE_H_
