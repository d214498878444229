/*
 * Exercises the task runner through real /bin/sh children and in-process jobs, then the error
 * wrapping as a table of pure calls. Each runner test launches an LPXTask, lets the reply land in
 * a ReplyRecorder from another queue, and blocks until the expected number of replies is in before
 * it looks at the texts and the error. The texts are optional, so the tests tell an empty stream
 * from one that yielded no text. The wrapping tests need neither a queue nor a child.
 */
#include "updater_client/lpx_async_task_runner.h"

#include <errno.h>
#include <signal.h>

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "updater_client/lpx_registration.h"
#include "updater_client/lpx_serial_queue.h"
#include "updater_client/test/reply_recorder.h"

namespace {

// One reply as a value, so that it can be checked after the runner is gone. A default one has no
// texts and no error.
struct Outcome {
  LPXText out;
  LPXText err;
  LPXErrorPtr error;
};

class LPXAsyncTaskRunnerTest : public testing::Test {
 protected:
  // Runs `script` with /bin/sh (a fixture only: the runner itself never
  // starts a shell) and waits for the one reply.
  Outcome RunScript(const std::string& script) {
    // The null third member means there is no in-process job, which makes the runner start the
    // executable.
    return Run({"/bin/sh", {"-c", script}, nullptr});
  }

  // Launches one task and turns its asynchronous reply into a return value. The recorder is local,
  // so the wait has to come before the return.
  Outcome Run(LPXTask task) {
    lpx_testing::ReplyRecorder<Outcome> replies;
    auto runner = LPXAsyncTaskRunner::Create(std::move(task), queue_);
    runner->LaunchWithReply([&](LPXText out, LPXText err, LPXErrorPtr error) {
      replies.Add({out, err, error});
    });
    // A fatal ASSERT cannot be used in a function that returns a value. Without this check a
    // missing reply would look like a success, because the empty Outcome below carries no error.
    EXPECT_TRUE(replies.WaitFor(1));
    return replies.size() ? replies.at(0) : Outcome();
  }

  std::shared_ptr<LPXSerialQueue> queue_ =
      std::make_shared<LPXSerialQueue>("test replies");
};

TEST_F(LPXAsyncTaskRunnerTest, MoreThanAPipeHoldsOnBothStreamsIsDrained) {
  // Each stream gets well over 1 MiB, interleaved, before the child ends: a
  // runner that read one stream to its end first would hang here.
  const Outcome outcome = RunScript(
      "i=0; while [ $i -lt 40 ]; do"
      "  head -c 40000 /dev/zero | tr '\\0' o;"
      "  head -c 30000 /dev/zero | tr '\\0' e >&2;"
      "  i=$((i+1)); done");
  // Both checks are fatal because the lines after them dereference the texts.
  ASSERT_FALSE(outcome.error);
  ASSERT_TRUE(outcome.out && outcome.err);
  // 40 rounds of 40000 bytes make 1600000, and 40 rounds of 30000 make 1200000, so a lost or
  // repeated chunk changes the length and a mix-up of the streams changes the letters.
  EXPECT_EQ(*outcome.out, std::string(1600000, 'o'));
  EXPECT_EQ(*outcome.err, std::string(1200000, 'e'));
}

// Covers what a finished child can report: its texts are delivered even when it fails, and output
// that is not valid UTF-8 arrives as no text at all, without becoming an error. The valid two-byte
// character in "caf\303\251" comes through unchanged.
TEST_F(LPXAsyncTaskRunnerTest, ExitStatusesSignalsAndTexts) {
  struct Case {
    const char* script;
    LPXText out;
    LPXText err;
    // A child ended by a signal is reported in the same domain as an exit status, with the signal
    // number as the code.
    int64_t status;  // 0: no error
  } cases[] = {
      {"printf 'out'; printf 'err' >&2", "out", "err", 0},
      {"true", "", "", 0},
      {"printf 'partial'; exit 3", "partial", "", 3},
      {"printf 'x' >&2; kill -KILL $$", "", "x", SIGKILL},
      {"kill -TERM $$", "", "", SIGTERM},
      {"printf '\\377\\376'", std::nullopt, "", 0},
      {"printf 'caf\\303\\251' >&2; exit 1", "", "caf\xc3\xa9", 1},
      {"printf '\\355\\240\\200'", std::nullopt, "", 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].script);
    const Outcome outcome = RunScript(cases[i].script);
    // Comparing the optionals directly keeps nullopt and "" apart: "true" must give an empty text,
    // the undecodable output none.
    EXPECT_EQ(outcome.out, cases[i].out);
    EXPECT_EQ(outcome.err, cases[i].err);
    if (cases[i].status == 0) {
      EXPECT_FALSE(outcome.error);
    } else {
      // A failure here ends the whole test, so later cases do not run; the trace above names the
      // case.
      ASSERT_TRUE(outcome.error);
      EXPECT_EQ(outcome.error->domain(), kLPXReturnCodeErrorDomain);
      EXPECT_EQ(outcome.error->code(), cases[i].status);
    }
  }
}

TEST_F(LPXAsyncTaskRunnerTest, AMissingExecutableIsALaunchErrorWithoutTexts) {
  const Outcome outcome = Run({"/nonexistent/tool", {"--x"}, nullptr});
  // No child ran, so there are no texts, not even empty ones.
  EXPECT_FALSE(outcome.out);
  EXPECT_FALSE(outcome.err);
  ASSERT_TRUE(outcome.error);
  EXPECT_TRUE(outcome.error->Is(kLPXPosixErrorDomain, ENOENT));
  ASSERT_TRUE(outcome.error->StringValue(kLPXFilePathErrorKey));
  EXPECT_EQ(*outcome.error->StringValue(kLPXFilePathErrorKey),
            "/nonexistent/tool");
  // Never looked up in PATH: a bare name is not found.
  const Outcome bare = Run({"sh", {"-c", "true"}, nullptr});
  ASSERT_TRUE(bare.error);
  EXPECT_EQ(bare.error->domain(), kLPXPosixErrorDomain);
}

TEST_F(LPXAsyncTaskRunnerTest, ASecondLaunchIsRefused) {
  // Both launches reply to the same recorder, which therefore waits for two outcomes.
  lpx_testing::ReplyRecorder<Outcome> replies;
  auto runner =
      LPXAsyncTaskRunner::Create({"/bin/sh", {"-c", "echo once"}, nullptr},
                                 queue_);
  auto record = [&](LPXText out, LPXText err, LPXErrorPtr error) {
    replies.Add({out, err, error});
  };
  runner->LaunchWithReply(record);
  runner->LaunchWithReply(record);
  ASSERT_TRUE(replies.WaitFor(2));
  int refused = 0;
  // The refusal may arrive before or after the child's own reply, so the loop sorts the two by
  // their error and not by position.
  for (size_t i = 0; i < 2; ++i) {
    const Outcome outcome = replies.at(i);
    if (!outcome.error) {
      EXPECT_EQ(outcome.out, "once\n");
      continue;
    }
    ++refused;
    EXPECT_TRUE(outcome.error->Is(kLPXRegistrationInternalErrorDomain,
                                  kLPXLaunchedTwice));
    EXPECT_EQ(*outcome.error->StringValue(kLPXFilePathErrorKey), "/bin/sh");
    // The refusal describes the task by its arguments joined with line ends: "-c" and "echo once"
    // become "-c\necho once".
    EXPECT_EQ(*outcome.error->StringValue(kLPXDebugDescriptionErrorKey),
              "-c\necho once");
    EXPECT_FALSE(outcome.out);
  }
  // Exactly one refusal means the other launch succeeded, so the second call did not disturb the
  // first.
  EXPECT_EQ(refused, 1);
}

TEST_F(LPXAsyncTaskRunnerTest, AJobInThisProcessReportsLikeAChild) {
  // An empty executable with a function as the third member runs the function instead of a child.
  // Its return value plays the exit status, so 1 becomes code 1 in the return-code domain.
  const Outcome failed = Run({"", {}, [](std::string* out, std::string* err) {
                                *out = "o";
                                *err = "bad entry\n";
                                return 1;
                              }});
  ASSERT_TRUE(failed.error);
  EXPECT_TRUE(failed.error->Is(kLPXReturnCodeErrorDomain, 1));
  EXPECT_EQ(failed.err, "bad entry\n");
  const Outcome done =
      Run({"", {}, [](std::string*, std::string*) { return 0; }});
  EXPECT_FALSE(done.error);
  // A job that writes nothing yields an empty text, just as a silent child does.
  EXPECT_EQ(done.out, "");
}

TEST(LPXErrorWrappingTest, Table) {
  const auto already = LPXError::Make(kLPXRegistrationErrorDomain, 4,
                                      {{kLPXDebugDescriptionErrorKey, "d"}});
  const auto internal =
      LPXError::Make(kLPXRegistrationInternalErrorDomain, kLPXLaunchedTwice);
  const auto status = LPXError::Make(kLPXReturnCodeErrorDomain, 7);
  const auto missing = LPXError::Make(kLPXPosixErrorDomain, ENOENT,
                                      {{kLPXFilePathErrorKey, "/x/lmadmin"}});
  const auto not_dir = LPXError::Make(kLPXPosixErrorDomain, ENOTDIR);
  const auto denied = LPXError::Make(kLPXPosixErrorDomain, EACCES,
                                     {{kLPXURLErrorKey, "file:///x"}});
  struct Case {
    LPXErrorPtr error;
    // The two library domains pass through untouched; the others get a new domain and code.
    const char* domain;  // null: the same object comes back
    int64_t code;
  } cases[] = {
      {already, nullptr, 0},
      {internal, nullptr, 0},
      {status, kLPXRegistrationErrorDomain, kLPXNonZeroExit},
      {missing, kLPXRegistrationErrorDomain, kLPXFileNotFound},
      {not_dir, kLPXRegistrationErrorDomain, kLPXFileNotFound},
      {denied, kLPXRegistrationInternalErrorDomain, kLPXInternalFailure},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    const LPXErrorPtr wrapped =
        LPXRegistration::WrapError(cases[i].error, "out", std::nullopt);
    if (cases[i].domain == nullptr) {
      // This compares pointers, so an equal copy would fail.
      EXPECT_EQ(wrapped, cases[i].error);
      continue;
    }
    ASSERT_TRUE(wrapped);
    EXPECT_TRUE(wrapped->Is(cases[i].domain, cases[i].code));
    EXPECT_EQ(wrapped->ErrorValue(kLPXUnderlyingErrorKey), cases[i].error);
    EXPECT_EQ(*wrapped->StringValue(kLPXStdoutKey), "out");
    // A text that is not there is not made up.
    EXPECT_FALSE(wrapped->StringValue(kLPXStderrKey));
  }
  // The wrapped error's own code is now kLPXNonZeroExit, so the child's status 7 survives only
  // under this key and in the underlying error.
  EXPECT_EQ(*LPXRegistration::WrapError(status, "", "")
                 ->NumberValue(kLPXReturnCodeKey),
            7);
  // The path and URL are lifted from the inner error, so a caller can read them without unwrapping
  // it.
  EXPECT_EQ(*LPXRegistration::WrapError(missing, "", "")
                 ->StringValue(kLPXFilePathErrorKey),
            "/x/lmadmin");
  EXPECT_EQ(*LPXRegistration::WrapError(denied, "", "")
                 ->StringValue(kLPXURLErrorKey),
            "file:///x");
  EXPECT_FALSE(LPXRegistration::WrapError(nullptr, "", ""));
}

}  // namespace
