/*
 * Covers the check macro in both build settings: one evaluation when it is on, none when off.
 */
#include "shell/core/check.h"

#include "gtest/gtest.h"

namespace tsq_shell::core {
namespace {

TEST(CheckTest, PassingCheckEvaluatesItsConditionOnceInDebugBuilds) {
  int evaluations = 0;
  TSQ_DCHECK(++evaluations > 0);
  EXPECT_EQ(evaluations, TSQ_DCHECK_IS_ON() ? 1 : 0);
}

#if TSQ_DCHECK_IS_ON()
// Exists only where the macro is active, since otherwise nothing would abort.
TEST(CheckDeathTest, FailingCheckAbortsWithTheConditionAndPosition) {
  const int value = 3;
  EXPECT_DEATH(TSQ_DCHECK(value == 4),
               "check_unittest\\.cc:[0-9]+: Check failed: value == 4");
}
#endif

}  // namespace
}  // namespace tsq_shell::core
