#include "testing/scoped_environment.h"

#include <gtest/gtest.h>

namespace tsq_testing {
namespace {

const char kSet[] = "TSQ_SCOPED_ENVIRONMENT_TEST_SET";
const char kUnset[] = "TSQ_SCOPED_ENVIRONMENT_TEST_UNSET";

TEST(ScopedEnvironmentTest, PutsEveryVariableBackAsItWas) {
  setenv(kSet, "before", 1);
  unsetenv(kUnset);
  {
    ScopedEnvironment environment(kSet, "during");
    environment.Set(kUnset, "new");
    // A second change of one variable still ends with the first value.
    environment.Set(kSet, nullptr);
    EXPECT_EQ(nullptr, getenv(kSet));
    EXPECT_STREQ("new", getenv(kUnset));
  }
  EXPECT_STREQ("before", getenv(kSet));
  EXPECT_EQ(nullptr, getenv(kUnset));
  unsetenv(kSet);
}

}  // namespace
}  // namespace tsq_testing
