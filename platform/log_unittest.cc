/*
 * Checks that a line reaches the sink, with its level, root-relative path and line number, only
 * while one is installed, and goes to stderr before and after.
 */
#include "platform/log.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace tsq_platform {
namespace {

struct Line {
  LogLevel level;
  std::string file;
  int line;
  std::string message;
};

// A sink is a plain function pointer and carries no state, so what it receives is kept in a static
// list.
std::vector<Line>& Received() {
  static std::vector<Line> lines;
  return lines;
}

void Collect(LogLevel level,
             const char* file,
             int line,
             const std::string& message) {
  Received().push_back({level, file, line, message});
}

TEST(PlatformLogTest, LinesGoToTheSinkWhileOneIsInstalledElseToStderr) {
  Received().clear();
  testing::internal::CaptureStderr();
  TSQ_PLATFORM_LOG(kError, "before the sink");
  SetLogSink(&Collect);
  // The macro takes __LINE__ where it is expanded, so the logging statement must stay directly
  // below this one.
  const int logged_at = __LINE__ + 1;
  TSQ_PLATFORM_LOG(kWarning, std::string("through the sink"));
  SetLogSink(nullptr);
  TSQ_PLATFORM_LOG(kInfo, "after the sink");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "before the sink\nafter the sink\n");
  ASSERT_EQ(Received().size(), 1u);
  EXPECT_EQ(Received()[0].level, LogLevel::kWarning);
  EXPECT_EQ(Received()[0].file, "platform/log_unittest.cc");
  EXPECT_EQ(Received()[0].line, logged_at);
  EXPECT_EQ(Received()[0].message, "through the sink");
}

}  // namespace
}  // namespace tsq_platform
