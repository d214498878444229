/*
 * Checks how a structured message becomes a system-log line: its type, subsystem, category and
 * text, and the cases in which nothing is written. Messages go through a logger with a recording
 * sink, whose lines are then compared. The bundle identifier is process-wide and read when a
 * logger is built, so tests that depend on it set it through a scoped object first.
 */
#include "Shared/Logging/rnl_system_logger.h"

#include <gtest/gtest.h>

#include "Shared/Logging/rnl_log_filters.h"
#include "Shared/Logging/rnl_log_message.h"
#include "Shared/ObjectModel/process_info.h"
#include "Shared/ObjectModel/test/recording_system_log_sink.h"

namespace tsq_shared {
namespace {

using test::RecordingSystemLogSink;
using test::SystemLogLine;

// Function and text are optional so that a test can tell a missing value from an empty one.
RNLLogMessagePtr Message(
    uint64_t level,
    std::optional<std::string> function,
    std::optional<std::string> text,
    std::shared_ptr<const RNLLogMetadata> metadata = nullptr) {
  RNLLogMessage::Fields fields;
  fields.level = level;
  fields.function = std::move(function);
  fields.formatted_string = std::move(text);
  fields.log_metadata = std::move(metadata);
  return RNLLogMessage::Make(std::move(fields));
}

// Sets the process's bundle identifier for a test and clears it after.
class ScopedBundleIdentifier {
 public:
  // The initialiser reads the old identifier before the body overwrites it, so the order of the
  // two matters.
  explicit ScopedBundleIdentifier(const std::string& identifier)
      : previous_(MainBundleIdentifier()) {
    SetMainBundleIdentifier(identifier);
  }
  // Puts back the identifier found at construction, so nested scopes unwind correctly and later
  // tests see no trace of this one.
  ~ScopedBundleIdentifier() { SetMainBundleIdentifier(previous_); }

 private:
  const std::string previous_;
};

TEST(RNLSystemLoggerFormatterTest, PrefixesTheFunctionWhenThereIsOne) {
  RNLSystemLoggerFormatter formatter;
  EXPECT_EQ("f: x", formatter.FormattedLogMessage(*Message(3, "f", "x")));
  EXPECT_EQ("x", formatter.FormattedLogMessage(*Message(3, "", "x")));
  EXPECT_EQ("x", formatter.FormattedLogMessage(*Message(3, std::nullopt, "x")));
  // A missing text counts as empty but the prefix stays, so the result is not empty and the logger
  // would write it.
  EXPECT_EQ("f: ",
            formatter.FormattedLogMessage(*Message(3, "f", std::nullopt)));
}

TEST(RNLSystemLoggerTest, WritesEachLevelAsItsTypeUnderItsSubsystem) {
  // Has to stand before the logger, which copies the identifier in its constructor and would not
  // notice a later change.
  ScopedBundleIdentifier bundle("com.vantor.Tessary");
  RecordingSystemLogSink sink;
  RNLSystemLogger logger(nullptr, nullptr, &sink);
  // For a level that is not written, the last three fields are only fillers and are not compared.
  // Levels 0 and 5 lie just outside the known range of 1 to 4.
  struct Case {
    uint64_t level;
    std::shared_ptr<const RNLLogMetadata> metadata;
    bool written;
    SystemLogType type;
    const char* subsystem;
    const char* category;
  } const kCases[] = {
      {1, nullptr, true, SystemLogType::kDebug, "com.vantor.Tessary", ""},
      {2, RNLLogMetadata::MetadataWithComponent("net"), true,
       SystemLogType::kInfo, "com.vantor.Tessary.net", ""},
      {3,
       RNLLogMetadata::MetadataWithObfuscatedOrunIDComponentCategoryCause(
           std::nullopt, "net", "http", nullptr),
       true, SystemLogType::kError, "com.vantor.Tessary.net", "http"},
      {4, RNLLogMetadata::MetadataWithComponent(""), true,
       SystemLogType::kFault, "", ""},
      {4,
       RNLLogMetadata::MetadataWithObfuscatedOrunIDComponentCategoryCause(
           std::nullopt, std::nullopt, "cat", nullptr),
       true, SystemLogType::kFault, "com.vantor.Tessary", "cat"},
      {0, nullptr, false, SystemLogType::kDebug, "", ""},
      {5, nullptr, false, SystemLogType::kDebug, "", ""},
  };
  for (const Case& c : kCases) {
    // Each case starts with an empty sink, so the single line found belongs to that case.
    sink.Clear();
    logger.LogWithMessage(Message(c.level, "fn", "text", c.metadata));
    std::vector<SystemLogLine> lines = sink.lines();
    if (!c.written) {
      EXPECT_TRUE(lines.empty()) << "level " << c.level;
      continue;
    }
    ASSERT_EQ(1u, lines.size()) << "level " << c.level;
    EXPECT_EQ(c.type, lines[0].type) << "level " << c.level;
    EXPECT_EQ(c.subsystem, lines[0].subsystem) << "level " << c.level;
    EXPECT_EQ(c.category, lines[0].category) << "level " << c.level;
    EXPECT_EQ("fn: text", lines[0].text) << "level " << c.level;
  }
}

// The component is joined to the identifier with a dot even if the identifier is empty, hence
// ".net" rather than "net".
TEST(RNLSystemLoggerTest, WithoutABundleIdentifierTheSubsystemIsEmpty) {
  ScopedBundleIdentifier bundle("");
  RecordingSystemLogSink sink;
  RNLSystemLogger logger(nullptr, nullptr, &sink);
  logger.LogWithMessage(Message(3, "", "no bundle"));
  logger.LogWithMessage(
      Message(3, "", "net", RNLLogMetadata::MetadataWithComponent("net")));
  std::vector<SystemLogLine> lines = sink.lines();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("", lines[0].subsystem);
  EXPECT_EQ(".net", lines[1].subsystem);
}

// Five calls leave one line: two have neither function nor text, one is a null message, and the
// debug message meets a disabled type. Only "info" passes.
TEST(RNLSystemLoggerTest, SkipsEmptyTextsAndDisabledTypes) {
  RecordingSystemLogSink sink;
  RNLSystemLogger logger(nullptr, nullptr, &sink);
  logger.LogWithMessage(Message(3, "", ""));
  logger.LogWithMessage(Message(3, std::nullopt, std::nullopt));
  logger.LogWithMessage(nullptr);
  sink.SetTypeEnabled(SystemLogType::kDebug, false);
  logger.LogWithMessage(Message(1, "", "debug"));
  logger.LogWithMessage(Message(2, "", "info"));
  std::vector<SystemLogLine> lines = sink.lines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("info", lines[0].text);
}

// A formatter of the test's own, to see that the logger uses it.
class UpperFormatter : public RNLLogFormatter {
 public:
  // Ignores the function, so its output differs from the default formatter's in the missing prefix
  // as well as in the case.
  std::string FormattedLogMessage(const RNLLogMessage& message) override {
    std::string text = message.formatted_string().value_or("");
    for (char& c : text)
      c = static_cast<char>(toupper(c));
    return text;
  }
};

TEST(RNLSystemLoggerTest, UsesItsFormatterAndReportsItsFilter) {
  RecordingSystemLogSink sink;
  auto filter = std::make_shared<RNLLogNoFilter>();
  RNLSystemLogger logger(filter, std::make_shared<UpperFormatter>(), &sink);
  EXPECT_EQ(filter, logger.Filter());
  logger.LogWithMessage(Message(4, "f", "loud"));
  ASSERT_EQ(1u, sink.lines().size());
  // "LOUD" and not "f: LOUD": the given formatter builds the whole text and the logger adds
  // nothing to it.
  EXPECT_EQ("LOUD", sink.lines()[0].text);
}

TEST(RNLSystemLoggerTest, WritesToTheDefaultSinkWhenGivenNone) {
  // Must be in place before the message is logged, because a logger without a sink asks for the
  // default one at that moment.
  test::ScopedRecordingSystemLog system_log;
  RNLSystemLogger logger(nullptr);
  logger.LogWithMessage(Message(3, "", "to the default"));
  ASSERT_EQ(1u, system_log.sink().lines().size());
  EXPECT_EQ("to the default", system_log.sink().lines()[0].text);
}

}  // namespace
}  // namespace tsq_shared
