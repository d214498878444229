/*
 * Checks the ready-made log filters by feeding them hand-built messages and reading their answers.
 * One table covers the filters whose answer depends on the message and their constructor arguments
 * alone, and a second test counts how often the logical filters ask their sub-filters. The
 * remaining tests concern the default level, which is cached for the whole process. Their fixture
 * therefore clears that cache around each test, and a test that wants a new level must change the
 * environment and clear the cache before it sends a message.
 */
#include "Shared/Logging/rnl_log_filters.h"

#include <gtest/gtest.h>

#include "Shared/Logging/rnl_log_message.h"
#include "Shared/Logging/test/recording_loggers.h"
#include "testing/scoped_environment.h"

namespace tsq_shared {
namespace {

using test::RecordingFilter;

// Sets just the level and the optional metadata. The message's constructor adds the thread name
// and queue label, which these filters do not look at.
RNLLogMessage MessageAt(
    uint64_t level,
    std::shared_ptr<const RNLLogMetadata> metadata = nullptr) {
  RNLLogMessage::Fields fields;
  fields.level = level;
  fields.log_metadata = std::move(metadata);
  return RNLLogMessage(std::move(fields));
}

// Levels 2 and 3 against a minimum of 3 pin the bound as inclusive: 2 is refused and 3 passes.
TEST(RNLLogFiltersTest, EachFilterAllowsWhatItShould) {
  auto net = RNLLogMetadata::MetadataWithComponent("net");
  auto ui = RNLLogMetadata::MetadataWithComponent("ui");
  // Metadata that exists but has no component, a separate refusal path from the null metadata that
  // MessageAt gives by default.
  auto no_component = RNLLogMetadata::MetadataWithObfuscatedOrunID("id");
  // These two hold no state, so several rows can share them as sub-filters with fixed answers.
  auto allow = std::make_shared<RNLLogNoFilter>();
  auto refuse = std::make_shared<RNLLogDropAllFilter>();
  struct Case {
    const char* name;
    std::shared_ptr<const RNLLogFilter> filter;
    RNLLogMessage message;
    bool allowed;
  } const kCases[] = {
      {"no filter", allow, MessageAt(0), true},
      {"drop all", refuse, MessageAt(4), false},
      {"minimum 3, level 2", std::make_shared<RNLLogMinimumLevelFilter>(3),
       MessageAt(2), false},
      {"minimum 3, level 3", std::make_shared<RNLLogMinimumLevelFilter>(3),
       MessageAt(3), true},
      {"minimum 0, level 0", std::make_shared<RNLLogMinimumLevelFilter>(0),
       MessageAt(0), true},
      {"minimum 0, level 5", std::make_shared<RNLLogMinimumLevelFilter>(0),
       MessageAt(5), true},
      {"component match", std::make_shared<RNLLogComponentFilter>("net"),
       MessageAt(1, net), true},
      {"component mismatch", std::make_shared<RNLLogComponentFilter>("net"),
       MessageAt(1, ui), false},
      {"no metadata", std::make_shared<RNLLogComponentFilter>("net"),
       MessageAt(1), false},
      {"metadata without component",
       std::make_shared<RNLLogComponentFilter>("net"),
       MessageAt(1, no_component), false},
      {"or, empty", std::make_shared<RNLLogLogicalOrFilter>(RNLLogFilters{}),
       MessageAt(4), false},
      {"or, one allows",
       std::make_shared<RNLLogLogicalOrFilter>(RNLLogFilters{refuse, allow}),
       MessageAt(1), true},
      {"or, none allows",
       std::make_shared<RNLLogLogicalOrFilter>(RNLLogFilters{refuse, refuse}),
       MessageAt(1), false},
      {"and, empty", std::make_shared<RNLLogLogicalAndFilter>(RNLLogFilters{}),
       MessageAt(4), false},
      {"and, all allow",
       std::make_shared<RNLLogLogicalAndFilter>(RNLLogFilters{allow, allow}),
       MessageAt(1), true},
      {"and, one refuses",
       std::make_shared<RNLLogLogicalAndFilter>(RNLLogFilters{allow, refuse}),
       MessageAt(1), false},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.allowed, c.filter->AllowLogMessage(c.message)) << c.name;
}

// The recorders keep counting across both halves. The "or" over {no, yes, after} asks no and yes
// once each and leaves after at 0.
TEST(RNLLogFiltersTest, LogicalFiltersStopAtTheFirstAnswerThatDecides) {
  auto yes = std::make_shared<RecordingFilter>(true);
  auto no = std::make_shared<RecordingFilter>(false);
  auto after = std::make_shared<RecordingFilter>(true);
  RNLLogMessage message = MessageAt(1);
  EXPECT_TRUE(RNLLogLogicalOrFilter({no, yes, after}).AllowLogMessage(message));
  EXPECT_EQ(1, no->asked());
  EXPECT_EQ(1, yes->asked());
  EXPECT_EQ(0, after->asked());
  EXPECT_FALSE(
      RNLLogLogicalAndFilter({yes, no, after}).AllowLogMessage(message));
  // One question from the "or" plus one from the "and", which goes past yes and stops at no.
  EXPECT_EQ(2, yes->asked());
  EXPECT_EQ(2, no->asked());
  EXPECT_EQ(0, after->asked());
}

// Puts the default level back to be read afresh after the test, from the
// environment as the test found it.
class RNLDefaultMinimumLogLevelFilterTest : public testing::Test {
 protected:
  // A test run earlier in the same process may already have fixed the level.
  RNLDefaultMinimumLogLevelFilterTest() {
    RNLDefaultMinimumLogLevelFilter::ResetDefaultLevelForTesting();
  }
  // Runs once the test body's locals are gone, so the scoped environment has ended before the
  // level is forgotten.
  ~RNLDefaultMinimumLogLevelFilterTest() override {
    RNLDefaultMinimumLogLevelFilter::ResetDefaultLevelForTesting();
  }
};

// The "INFO" row shows that the mode is matched with its case: it gives 3 like an unset variable,
// so level 2 is refused.
TEST_F(RNLDefaultMinimumLogLevelFilterTest, LevelComesFromTheActivityMode) {
  struct Case {
    const char* mode;           // Null: unset.
    std::vector<bool> allowed;  // For levels 1 to 4.
  } const kCases[] = {
      {"debug", {true, true, true, true}},
      {"info", {false, true, true, true}},
      {nullptr, {false, false, true, true}},
      {"INFO", {false, false, true, true}},
      {"", {false, false, true, true}},
      {"disable", {false, false, true, true}},
  };
  for (const Case& c : kCases) {
    tsq_testing::ScopedEnvironment environment("OS_ACTIVITY_MODE", c.mode);
    // Without this, the second row would still use the level 1 that "debug" left behind, and would
    // wrongly allow level 1 under "info".
    RNLDefaultMinimumLogLevelFilter::ResetDefaultLevelForTesting();
    RNLDefaultMinimumLogLevelFilter filter;
    for (uint64_t level = 1; level <= 4; ++level) {
      EXPECT_EQ(c.allowed[level - 1], filter.AllowLogMessage(MessageAt(level)))
          << (c.mode ? c.mode : "(unset)") << ", level " << level;
    }
  }
}

TEST_F(RNLDefaultMinimumLogLevelFilterTest, LevelIsFixedAtTheFirstMessage) {
  tsq_testing::ScopedEnvironment environment("OS_ACTIVITY_MODE", "info");
  RNLDefaultMinimumLogLevelFilter filter;
  EXPECT_TRUE(filter.AllowLogMessage(MessageAt(2)));
  environment.Set("OS_ACTIVITY_MODE", "debug");
  // A new filter object does not read "debug" either: the level stays 2, so 1 is refused. This
  // shows that the cache belongs to the process and not to the filter.
  EXPECT_FALSE(RNLDefaultMinimumLogLevelFilter().AllowLogMessage(MessageAt(1)));
  environment.Set("OS_ACTIVITY_MODE", nullptr);
  // Reading the now unset variable would give 3 and refuse this message.
  EXPECT_TRUE(filter.AllowLogMessage(MessageAt(2)));
  EXPECT_EQ(kRNLLogLevelInfo, RNLDefaultMinimumLogLevelFilter::DefaultLevel());
}

}  // namespace
}  // namespace tsq_shared
