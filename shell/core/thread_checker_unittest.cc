/*
 * Exercises binding, detaching and rebinding by asking the same checker from the test's thread and
 * from a short-lived second one. The death test at the end exists only where the debug check is
 * compiled in.
 */
#include "shell/core/thread_checker.h"

#include <thread>

#include "gtest/gtest.h"

namespace tsq_shell::core {
namespace {

// The join must come before the return: it orders the write to the local result and keeps the
// captured references valid. On a detached checker this call also binds it to the short-lived
// thread.
bool CheckOnOtherThread(const ThreadChecker& checker) {
  bool valid = true;
  std::thread other([&] { valid = checker.CalledOnValidThread(); });
  other.join();
  return valid;
}

TEST(ThreadCheckerTest, BindsToTheConstructingThread) {
  ThreadChecker checker;
  EXPECT_TRUE(checker.CalledOnValidThread());
  EXPECT_FALSE(CheckOnOtherThread(checker));
  EXPECT_TRUE(checker.CalledOnValidThread());
}

TEST(ThreadCheckerTest, DetachedCheckerBindsToTheNextCaller) {
  ThreadChecker checker;
  checker.DetachFromThread();
  EXPECT_TRUE(CheckOnOtherThread(checker));
  // Now bound to that other thread, which has ended.
  EXPECT_FALSE(checker.CalledOnValidThread());
  checker.DetachFromThread();
  EXPECT_TRUE(checker.CalledOnValidThread());
  EXPECT_FALSE(CheckOnOtherThread(checker));
}

TEST(ThreadCheckerTest, MacroPassesOnTheBoundThread) {
  ThreadChecker checker;
  TSQ_DCHECK_CALLED_ON_VALID_THREAD(checker);
}

#if TSQ_DCHECK_IS_ON()
TEST(ThreadCheckerDeathTest, MacroAbortsOnAnotherThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ThreadChecker checker;
  // The block runs in the child process, so the second thread is created there. The expected text
  // is a regular expression, which is why the macro argument's parentheses are escaped.
  EXPECT_DEATH(
      {
        std::thread other([&] { TSQ_DCHECK_CALLED_ON_VALID_THREAD(checker); });
        other.join();
      },
      "Check failed: \\(checker\\).CalledOnValidThread\\(\\)");
}
#endif

}  // namespace
}  // namespace tsq_shell::core
