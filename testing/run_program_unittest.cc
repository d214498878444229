/*
 * Runs real programs through RunProgram and checks what comes back: the exit status, the captured
 * output and the state the child starts with. The children are standard command-line tools, which
 * must be on the PATH. Output and standard error pass through a string and a file in a temporary
 * folder, so the tests share no state and can run in any order.
 */
#include "testing/run_program.h"

#include <signal.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/file_contents.h"
#include "testing/temporary_folder.h"

namespace tsq_testing {
namespace {

TEST(RunProgramTest, GivesTheExitStatusOrMinusOne) {
  struct Case {
    std::vector<std::string> argv;
    int status;
  } cases[] = {
      {{"true"}, 0},
      {{"sh", "-c", "exit 3"}, 3},
      // Ended by a signal, not exited.
      {{"sh", "-c", "kill -TERM $$"}, -1},
      {{"/nonexistent/program"}, -1},
      {{"tsq-no-such-program-on-the-path"}, -1},
  };
  for (const Case& c : cases) {
    // Names the failing case by its last argument, such as "exit 3", since the cases share one
    // expectation line.
    SCOPED_TRACE(c.argv.back());
    EXPECT_EQ(RunProgram(c.argv), c.status);
  }
}

TEST(RunProgramTest, CapturesTheOutputAndRunsWhereAndWithWhatItIsTold) {
  TemporaryFolder folder;
  // Text already in the string must be gone afterwards: RunProgram clears it before it appends.
  std::string output = "left over";
  EXPECT_EQ(RunProgram({"sh", "-c",
                        "pwd; echo \"[$TSQ_A]\" \"[$HOME]\"; echo error >&2"},
                       {.cwd = folder.path(),
                        .environment = std::vector<std::string>{"TSQ_A=one"},
                        .output = &output,
                        .stderr_path = folder.Path("stderr")}),
            0);
  // HOME prints as empty because the given list replaces the whole environment instead of adding
  // to it.
  EXPECT_EQ(output, folder.path() + "\n[one] []\n");
  EXPECT_EQ(ReadFile(folder.Path("stderr")), "error\n");
}

TEST(RunProgramTest, HandsOnTheBlockedSignalsAndDescriptorsAskedFor) {
  // Read by the program itself: a shell may change its own mask.
  const std::vector<std::string> report = {"grep", "-h", "SigBlk",
                                           "/proc/self/status"};
  std::string careless;
  ASSERT_EQ(RunProgram(report, {.output = &careless,
                                .blocked_signals = {SIGUSR1},
                                .null_descriptors = {7}}),
            0);
  // SIGUSR1 is signal 10: bit 9 of the mask.
  EXPECT_EQ(careless, "SigBlk:\t0000000000000200\n");
  // Without the option the child inherits the mask, so this zero holds only while the test process
  // itself blocks no signal.
  std::string plain;
  ASSERT_EQ(RunProgram(report, {.output = &plain}), 0);
  EXPECT_EQ(plain, "SigBlk:\t0000000000000000\n");
  std::string descriptor;
  ASSERT_EQ(RunProgram({"readlink", "/proc/self/fd/7"},
                       {.output = &descriptor, .null_descriptors = {7}}),
            0);
  EXPECT_EQ(descriptor, "/dev/null\n");
}

}  // namespace
}  // namespace tsq_testing
