/*
 * Covers the thread assertion with and without a running engine. Without one, each thread id tried
 * passes from two threads; with one, the verdict depends on the calling thread. A failed verdict
 * ends a debug process but comes back as false in release, hence the two preprocessor branches.
 */
#include "shell/core/thread_check.h"

#include <thread>

#include "gtest/gtest.h"
#include "platform/cef/engine/task_environment.h"
#include "shell/core/check.h"

namespace tsq_shell::core {
namespace {

TEST(ThreadCheckTest, WithoutAnEngineEveryThreadPasses) {
  for (cef_thread_id_t id : {TID_UI, TID_IO, TID_FILE_USER_BLOCKING}) {
    EXPECT_TRUE(OnCallbackThread(id)) << id;
    bool on_other_thread = false;
    std::thread([&] { on_other_thread = OnCallbackThread(id); }).join();
    EXPECT_TRUE(on_other_thread) << id;
  }
}

TEST(ThreadCheckTest, AnEngineCallbackPassesOnItsOwnThreadOnly) {
  tsq_platform::cef_engine::TaskEnvironment engine;
  ASSERT_TRUE(engine.started());
  // The test's thread is the engine's UI thread.
  EXPECT_TRUE(OnCallbackThread(TID_UI));
  bool on_io = false;
  ASSERT_TRUE(engine.RunOn(TID_IO, [&] { on_io = OnCallbackThread(TID_IO); }));
  EXPECT_TRUE(on_io);
#if TSQ_DCHECK_IS_ON()
  // The threadsafe style starts the death-test child by running the test binary afresh, since a
  // plain fork is risky while engine threads are running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(OnCallbackThread(TID_IO), "Check failed: on_callback_thread");
  EXPECT_DEATH(ExpectCallbackThread(false), "Check failed: on_callback_thread");
#else
  EXPECT_FALSE(OnCallbackThread(TID_IO));
  EXPECT_FALSE(ExpectCallbackThread(false));
#endif
  EXPECT_TRUE(ExpectCallbackThread(true));
}

}  // namespace
}  // namespace tsq_shell::core
