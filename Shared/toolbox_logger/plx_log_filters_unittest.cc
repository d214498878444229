/*
 * Checks the filters' decisions level by level, the reading of the verbose switch, and the pairing
 * of attach and detach. Tests whose result depends on the switch's source fix the environment
 * variable first, since a value there overrides the user defaults. The defaults are local objects
 * declared before the filter that uses them, so they outlive it as the filter requires. A filter
 * that has been attached must be detached before its scope ends, unless the test is about the
 * assertion failure this causes.
 */
#include "Shared/toolbox_logger/plx_log_filters.h"

#include <gtest/gtest.h>

#include "Shared/ObjectModel/test/recording_assertion_handler.h"
#include "Shared/ObjectModel/user_defaults.h"
#include "testing/scoped_environment.h"

namespace tsq_shared {
namespace {

using tsq_testing::ScopedEnvironment;

// Rows with a value are paired with defaults that say the opposite, so they pass only if the
// environment decides. The number of twenty digits does not fit and is held at the limit, which is
// not 0 and so counts as on. "0x1" reads as 0 because reading stops at the x, and the empty string
// is present but has no digits, so both are off.
TEST(IsVerboseLoggingEnabledTest, EnvironmentDecidesWhenItHasTheSwitch) {
  InProcessUserDefaults on;
  on.SetBool(kPLXVerboseLoggingKey, true);
  InProcessUserDefaults off;
  struct Case {
    const char* value;  // Null: not in the environment.
    const UserDefaults* defaults;
    bool enabled;
  } const kCases[] = {
      {"YES", &off, true},       {"yes", &off, true},
      {"y", &off, true},         {"True", &off, true},
      {"t", &off, true},         {"  true\n", &off, true},
      {"1", &off, true},         {"-3", &off, true},
      {" 12abc", &off, true},    {"99999999999999999999", &off, true},
      {"0", &on, false},         {"no", &on, false},
      {"false", &on, false},     {"", &on, false},
      {"maybe", &on, false},     {"0x1", &on, false},
      {nullptr, &on, true},      {nullptr, &off, false},
      {nullptr, nullptr, false},
  };
  for (const Case& c : kCases) {
    // Made inside the loop so that each case runs under its own value.
    ScopedEnvironment environment(kPLXVerboseLoggingKey, c.value);
    EXPECT_EQ(c.enabled, IsVerboseLoggingEnabled(c.defaults))
        << (c.value ? c.value : "(unset)");
  }
}

TEST(PLXLogLevelFilterTest, DropsDebugAndKeepsInfoOnlyWhenVerbose) {
  InProcessUserDefaults defaults;
  PLXLogLevelFilter filter(&defaults);
  for (bool verbose : {false, true}) {
    // Sets the flag directly, so neither the environment nor the defaults affect this test.
    filter.set_verbose_logging_enabled(verbose);
    EXPECT_TRUE(filter.FilterAllowsMessage("x", 0));
    EXPECT_FALSE(filter.FilterAllowsMessage("x", 1));
    EXPECT_EQ(verbose, filter.FilterAllowsMessage("x", 2));
    EXPECT_TRUE(filter.FilterAllowsMessage("x", 3));
    EXPECT_TRUE(filter.FilterAllowsMessage("x", 4));
    // A level above 4 is kept here, whereas the filters built on a set of levels refuse it.
    EXPECT_TRUE(filter.FilterAllowsMessage("x", 7));
  }
}

TEST(PLXLogLevelFilterTest, FollowsTheUserDefaultsOnlyWhileAttached) {
  // Takes the switch out of the environment; a value there would decide in place of the defaults.
  ScopedEnvironment environment(kPLXVerboseLoggingKey, nullptr);
  InProcessUserDefaults defaults;
  defaults.SetBool(kPLXVerboseLoggingKey, true);
  PLXLogLevelFilter filter(&defaults);
  // At creation only the environment counts.
  EXPECT_FALSE(filter.verbose_logging_enabled());

  filter.DidAttachToLogger();  // Reads the defaults at once.
  EXPECT_TRUE(filter.IsObservingUserDefaults());
  EXPECT_TRUE(filter.verbose_logging_enabled());
  defaults.SetBool(kPLXVerboseLoggingKey, false);
  // The change arrived through the observation, without another attach.
  EXPECT_FALSE(filter.verbose_logging_enabled());
  filter.DidAttachToLogger();  // Already observing: nothing changes.
  defaults.SetBool(kPLXVerboseLoggingKey, true);
  EXPECT_TRUE(filter.verbose_logging_enabled());

  // One detach is enough after two attaches, because the second attach added no observation.
  filter.WillDetachFromLogger();
  EXPECT_FALSE(filter.IsObservingUserDefaults());
  defaults.SetBool(kPLXVerboseLoggingKey, false);
  // The defaults now say false, but the flag keeps the last value it had while attached.
  EXPECT_TRUE(filter.verbose_logging_enabled());
}

TEST(PLXLogLevelFilterTest, EnvironmentWinsOverTheUserDefaults) {
  // "no" starts with neither Y nor T and has no leading digits, so it reads as 0 and turns the
  // switch off against the defaults' true.
  ScopedEnvironment environment(kPLXVerboseLoggingKey, "no");
  InProcessUserDefaults defaults;
  defaults.SetBool(kPLXVerboseLoggingKey, true);
  PLXLogLevelFilter filter(&defaults);
  filter.DidAttachToLogger();
  EXPECT_FALSE(filter.verbose_logging_enabled());
  // Without this the destructor would report an assertion failure.
  filter.WillDetachFromLogger();
}

TEST(PLXLogLevelFilterTest, DestroyedWhileObservingIsReported) {
  test::ScopedRecordingAssertions assertions;
  InProcessUserDefaults defaults;
  {
    // The inner scope makes the destructor run while the recording is active and the defaults
    // still exist.
    PLXLogLevelFilter filter(&defaults);
    filter.DidAttachToLogger();
  }
  std::vector<std::string> reports = assertions.descriptions();
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ(
      "The user defaults instance is still retained, which means there was a "
      "missing `willDetachFromLogger` call. It is important to balance the "
      "`didAttachToLogger` call with a `willDetachFromLogger` call because "
      "those methods register/unregister the `PLXLogLevelFilter` instance as "
      "an observer of the user defaults instance.",
      reports[0]);
  // The observation ended with the filter: changes reach nothing.
  defaults.SetBool(kPLXVerboseLoggingKey, true);

  {
    PLXLogLevelFilter balanced(&defaults);
    balanced.DidAttachToLogger();
    balanced.WillDetachFromLogger();
  }
  // The count is still 1, so the balanced filter added no report.
  EXPECT_EQ(1u, assertions.descriptions().size());
}

TEST(PLXLogLevelFilterTest, AThrowingHandlerCannotEscapeTheDestructor) {
  test::ThrowingAssertionHandler throwing;
  ScopedThreadAssertionHandler scope(&throwing);
  InProcessUserDefaults defaults;
  {
    // Destructors are noexcept by default, so an exception leaving this one would end the program.
    // Getting past the scope is the check.
    PLXLogLevelFilter filter(&defaults);
    filter.DidAttachToLogger();
  }
  // Shows that the observation ended even though the report threw: an observer left behind would
  // be called here with a destroyed filter.
  defaults.SetBool(kPLXVerboseLoggingKey, true);
}

TEST(PLXLogAllowedLevelFilterTest, CreationChecksTheLevels) {
  struct Case {
    std::optional<std::set<int32_t>> levels;
    bool created;
  } const kCases[] = {
      {std::set<int32_t>{2, 5}, false},
      {std::set<int32_t>{}, false},
      {std::nullopt, false},
      {std::set<int32_t>{-1, 2}, false},
      {std::set<int32_t>{0, 4}, true},
      {std::set<int32_t>{3}, true},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    EXPECT_EQ(kCases[i].created,
              PLXLogAllowedLevelFilter::Create(kCases[i].levels) != nullptr)
        << "case " << i;
  }
  auto filter = PLXLogAllowedLevelFilter::Create(std::set<int32_t>{1, 3});
  ASSERT_TRUE(filter);
  std::vector<bool> allowed;
  // Starts at -1, so the result's positions are one ahead of the levels: the true values at
  // positions 2 and 4 stand for levels 1 and 3.
  for (int32_t level = -1; level <= 5; ++level)
    allowed.push_back(filter->FilterAllowsMessage("x", level));
  EXPECT_EQ((std::vector<bool>{false, false, true, false, true, false, false}),
            allowed);
  // The default constructor takes 0 to 4, so 5 is still refused.
  PLXLogAllowedLevelFilter all;
  EXPECT_TRUE(all.FilterAllowsMessage("x", 0));
  EXPECT_TRUE(all.FilterAllowsMessage("x", 4));
  EXPECT_FALSE(all.FilterAllowsMessage("x", 5));
}

TEST(PLXLogAllowedLevelFilterTest, MinimumAndMaximumLevelRanges) {
  // The two ends are treated differently: a minimum of -2 is clamped to 0 and gives a filter, but
  // a maximum of 5 gives none. A minimum of 5 and a maximum of -1 leave no level, so they give
  // none either.
  struct Case {
    const char* name;
    std::shared_ptr<PLXLogFilter> filter;
    std::vector<bool> allowed;  // Levels 0 to 5; empty: no filter.
  } const kCases[] = {
      {"minimum 3",
       PLXLogMininumLevelFilter::Create(3),
       {false, false, false, true, true, false}},
      {"minimum 0",
       PLXLogMininumLevelFilter::Create(0),
       {true, true, true, true, true, false}},
      {"minimum -2",
       PLXLogMininumLevelFilter::Create(-2),
       {true, true, true, true, true, false}},
      {"minimum 5", PLXLogMininumLevelFilter::Create(5), {}},
      {"maximum 2",
       PLXLogMaximumLevelFilter::Create(2),
       {true, true, true, false, false, false}},
      {"maximum 4",
       PLXLogMaximumLevelFilter::Create(4),
       {true, true, true, true, true, false}},
      {"maximum 5", PLXLogMaximumLevelFilter::Create(5), {}},
      {"maximum -1", PLXLogMaximumLevelFilter::Create(-1), {}},
  };
  for (const Case& c : kCases) {
    if (c.allowed.empty()) {
      EXPECT_EQ(nullptr, c.filter) << c.name;
      continue;
    }
    // Has to stop the test on failure, because the loop below calls through the pointer.
    ASSERT_TRUE(c.filter) << c.name;
    std::vector<bool> allowed;
    for (int32_t level = 0; level <= 5; ++level)
      allowed.push_back(c.filter->FilterAllowsMessage("x", level));
    EXPECT_EQ(c.allowed, allowed) << c.name;
  }
  // This filter has no range check, so even a negative level is kept.
  EXPECT_TRUE(PLXLogNoFilter().FilterAllowsMessage("x", -7));
}

}  // namespace
}  // namespace tsq_shared
