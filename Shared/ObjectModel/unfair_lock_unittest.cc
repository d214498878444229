/*
 * Checks ownership before, during and after a hold, from the holding thread and from another, with
 * assertion failures recorded so that the test runs on past them.
 */
#include "Shared/ObjectModel/unfair_lock.h"

#include <thread>

#include <gtest/gtest.h>

#include "Shared/ObjectModel/test/recording_assertion_handler.h"

namespace tsq_shared {
namespace {

TEST(UnfairLockTest, KnowsWhichThreadHoldsIt) {
  test::ScopedRecordingAssertions assertions;
  UnfairLock lock;
  EXPECT_FALSE(lock.IsHeldByCurrentThread());
  lock.AssertOwner("NotHeld");
  {
    std::lock_guard<UnfairLock> hold(lock);
    EXPECT_TRUE(lock.IsHeldByCurrentThread());
    lock.AssertOwner("Held");
    // Starts as true, so the expectation below passes only if the other thread really stored
    // false.
    bool other_thread_sees_it_held = true;
    std::thread([&] {
      other_thread_sees_it_held = lock.IsHeldByCurrentThread();
    }).join();
    EXPECT_FALSE(other_thread_sees_it_held);
  }
  EXPECT_FALSE(lock.IsHeldByCurrentThread());
  std::vector<test::AssertionReport> reports = assertions.handler().reports();
  // Only the check made before locking reports.
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ("NotHeld", reports[0].function);
}

}  // namespace
}  // namespace tsq_shared
