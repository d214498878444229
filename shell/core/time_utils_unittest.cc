/*
 * Checks the time helpers against each other and the real clock, so the assertions use bounds
 * instead of exact values.
 */
#include "shell/core/time_utils.h"

#include <cstdint>
#include <ctime>

#include "gtest/gtest.h"

namespace tsq_shell::core {
namespace {

TEST(TimeUtilsTest, CurrentTimeAgreesWithTheClock) {
  struct tm now = {};
  const int64_t before_ms = GetTimeInMilliseconds();
  EXPECT_EQ(GetCurrentTimeStruct(&now), &now);
  const int64_t after_ms = GetTimeInMilliseconds();
  EXPECT_EQ(GetCurrentTimeStruct(nullptr), nullptr);

  // mktime may normalise the struct it is given, so it works on a copy and the original stays as
  // filled for the later checks.
  struct tm copy = now;
  const int64_t seconds = static_cast<int64_t>(mktime(&copy));
  // Clock readings on both sides bracket the call; a second of slack each way absorbs the rounding
  // to whole seconds.
  EXPECT_GE(seconds, before_ms / 1000 - 1);
  EXPECT_LE(seconds, after_ms / 1000 + 1);
  EXPECT_GE(now.tm_mon, 0);
  EXPECT_LE(now.tm_mon, 11);

  const struct tm by_value = GetCurrentTimeStruct();
  EXPECT_GE(by_value.tm_year, now.tm_year);
}

TEST(TimeUtilsTest, SleepWaitsAtLeastTheGivenTime) {
  const int64_t start = GetTimeInMilliseconds();
  Sleep(20);
  EXPECT_GE(GetTimeInMilliseconds() - start, 20);
  Sleep(0);
}

}  // namespace
}  // namespace tsq_shell::core
