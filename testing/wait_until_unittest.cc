#include "testing/wait_until.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "gtest/gtest.h"

namespace tsq_testing {
namespace {

using std::chrono::milliseconds;

TEST(WaitUntilTest, TrueAtOnceAsksOnce) {
  int calls = 0;
  EXPECT_TRUE(WaitUntil([&] {
    ++calls;
    return true;
  }));
  EXPECT_EQ(calls, 1);
}

TEST(WaitUntilTest, SeesAnotherThreadsEffect) {
  std::atomic<bool> done{false};
  std::thread setter([&] { done = true; });
  EXPECT_TRUE(WaitUntil([&] { return done.load(); }));
  setter.join();
}

TEST(WaitUntilTest, GivesUpAfterTheDeadline) {
  int calls = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(WaitUntil(
      [&] {
        ++calls;
        return false;
      },
      milliseconds(20), milliseconds(1)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(20));
  // Asked at the start and once more after the deadline at least.
  EXPECT_GE(calls, 2);
}

TEST(WaitUntilTest, AsksOnceMoreAfterTheDeadline) {
  // The pause outlasts the deadline, so the second asking comes after it;
  // a condition that turned true during that pause must still count.
  int calls = 0;
  EXPECT_TRUE(WaitUntil([&] { return ++calls == 3; }, milliseconds(10),
                        milliseconds(50)));
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace tsq_testing
