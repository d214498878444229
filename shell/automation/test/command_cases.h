// Test support: runs a table of parameter texts through one command class
// and compares the actions it builds, in the text form of DescribeActions.
#ifndef TSQ_SHELL_AUTOMATION_TEST_COMMAND_CASES_H_
#define TSQ_SHELL_AUTOMATION_TEST_COMMAND_CASES_H_

#include <string>

#include <gtest/gtest.h>

#include "shell/automation/test/script_test_support.h"
#include "shell/core/test/log_capture.h"

namespace tsq_shell::automation::test {

struct CommandCase {
  const char* text;           // between the parentheses
  const char* actions;        // DescribeActions; null when the text is refused
  const char* log = nullptr;  // a text the log must hold
};

template <typename Command, size_t N>
void CheckCommandCases(const CommandCase (&cases)[N]) {
  for (size_t i = 0; i < N; ++i) {
    const CommandCase& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": (" << c.text << ")");
    core::test::LogCapture log;
    Command command;
    const bool ok = command.ParseParameters(c.text);
    EXPECT_EQ(ok, c.actions != nullptr);
    // A refused text builds nothing.
    EXPECT_EQ(DescribeActions(command), c.actions ? c.actions : "");
    if (c.log) {
      EXPECT_NE(log.Text().find(c.log), std::string::npos) << log.Text();
    }
  }
}

}  // namespace tsq_shell::automation::test

#endif  // TSQ_SHELL_AUTOMATION_TEST_COMMAND_CASES_H_
