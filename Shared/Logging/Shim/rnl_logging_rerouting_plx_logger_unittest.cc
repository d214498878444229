/*
 * Checks the rerouting logger from the toolbox call to the message that arrives. The fixture tests
 * use a multiplexer of their own whose one recording logger writes to a journal, so they leave the
 * shared loggers alone. The RNLAppSwitch tests do replace the shared toolbox logger; they save it
 * first with ScopedSharedPLXLogger and read the results from a recorder on the shared multiplexer.
 */
#include "Shared/Logging/Shim/rnl_logging_rerouting_plx_logger.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "Shared/Logging/rnl_log_filters.h"
#include "Shared/Logging/rnl_log_multiplexer.h"
#include "Shared/Logging/test/recording_loggers.h"
#include "Shared/ObjectModel/test/recording_assertion_handler.h"
#include "Shared/ObjectModel/test/recording_system_log_sink.h"
#include "Shared/toolbox_logger/plx_log_filters.h"
#include "Shared/toolbox_logger/plx_log_formatters.h"
#include "Shared/toolbox_logger/plx_log_writers.h"
#include "testing/temporary_folder.h"

namespace tsq_shared {
namespace {

using test::DeliveryJournal;
using test::RecordingSyncLogger;

// A multiplexer of the test's own with one recording logger.
class RNLLoggingReroutingPLXLoggerTest : public testing::Test {
 protected:
  // The journal and the multiplexer have default member initializers, so both exist before this
  // body connects them.
  RNLLoggingReroutingPLXLoggerTest() {
    multiplexer_->AddSyncLogger(
        std::make_shared<RecordingSyncLogger>("rerouted", journal_));
  }

  // A copy of what has been delivered so far, in delivery order. Call it again after more logging,
  // since an earlier result does not grow.
  std::vector<RNLLogMessagePtr> Messages() const {
    std::vector<RNLLogMessagePtr> messages;
    for (const auto& delivery : journal_->deliveries())
      messages.push_back(delivery.message);
    return messages;
  }

  std::shared_ptr<DeliveryJournal> journal_ =
      std::make_shared<DeliveryJournal>();
  std::shared_ptr<RNLLogMultiplexer> multiplexer_ =
      std::make_shared<RNLLogMultiplexer>(nullptr);
};

TEST_F(RNLLoggingReroutingPLXLoggerTest, EveryCallBecomesOneStructuredMessage) {
  auto logger = RNLLoggingReroutingPLXLogger::Create(multiplexer_, nullptr);
  ASSERT_TRUE(logger);
  // The arguments fill the format in order: 3 goes to %d and the string 7 to %@. The message must
  // carry both the raw format and the finished text.
  logger->LogFuncInfo("Load", "loaded %d of %@", 3, std::string("7"));
  std::vector<RNLLogMessagePtr> messages = Messages();
  ASSERT_EQ(1u, messages.size());
  const RNLLogMessage& message = *messages[0];
  EXPECT_EQ(kRNLLogLevelInfo, message.level());
  EXPECT_EQ("loaded %d of %@", message.format());
  EXPECT_EQ("loaded 3 of 7", message.formatted_string());
  // A toolbox call passes a function name but no file or line, so the file stays unset and the
  // line is 0.
  EXPECT_EQ(std::nullopt, message.file());
  EXPECT_EQ("Load", message.function());
  EXPECT_EQ(0u, message.line());
  EXPECT_EQ(nullptr, message.callstack());
  EXPECT_EQ(nullptr, message.safe_parameters());
  EXPECT_EQ(nullptr, message.log_metadata());

  logger->LogError("no function");
  ASSERT_EQ(2u, Messages().size());
  // A null function leaves the field unset; it does not become an empty string.
  EXPECT_EQ(std::nullopt, Messages()[1]->function());
}

TEST_F(RNLLoggingReroutingPLXLoggerTest, LevelsAboveErrorAndZeroBecomeFaults) {
  auto logger = RNLLoggingReroutingPLXLogger::Create(multiplexer_, nullptr);
  // Each row gives the toolbox level and the level the message must have. Levels 1 to 3 keep their
  // number; 0, 4, 5 and -1 all arrive as 4.
  const struct {
    int32_t level;
    uint64_t structured;
  } kCases[] = {{0, 4}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 4}, {-1, 4}};
  FormatArgs none;
  // Calls LogInternalFunc directly, because the named logging methods would not let the test
  // choose levels such as 5 or -1.
  for (const auto& c : kCases)
    logger->LogInternalFunc(nullptr, "x", &none, c.level);
  std::vector<RNLLogMessagePtr> messages = Messages();
  ASSERT_EQ(std::size(kCases), messages.size());
  // Messages are matched to rows by position, which is why the count is asserted first: a missing
  // message would make the index run past the end.
  for (size_t i = 0; i < std::size(kCases); ++i) {
    EXPECT_EQ(kCases[i].structured, messages[i]->level())
        << "level " << kCases[i].level;
  }
}

TEST_F(RNLLoggingReroutingPLXLoggerTest, OnlyTheMultiplexerFiltersDecide) {
  // With a minimum of 3, debug (1) and info (2) are dropped by the multiplexer and error (3)
  // passes. The logger itself has sent all three.
  multiplexer_->AddLogFilter(std::make_shared<RNLLogMinimumLevelFilter>(3));
  auto logger = RNLLoggingReroutingPLXLogger::Create(multiplexer_, nullptr);
  logger->LogDebug("debug");
  logger->LogInfo("info");
  logger->LogError("error");
  ASSERT_EQ(1u, Messages().size());
  EXPECT_EQ("error", Messages()[0]->formatted_string());
}

TEST_F(RNLLoggingReroutingPLXLoggerTest, CallStacksFollowTheStackTraceFilter) {
  // A null filter in a row means the Create overload with the default filter, not a logger without
  // a filter. The rows vary one condition at a time: info fails the default minimum of error, the
  // fourth row has the switch off even though level 4 passes, and the last lets level 1 through
  // with a filter that allows everything.
  struct Case {
    const char* name;
    std::shared_ptr<PLXLogFilter> filter;
    bool capture;
    bool by_addresses;
    int32_t level;
    const char* expected;  // The call stack's class, or "".
  } const kCases[] = {
      {"default filter, error", nullptr, true, true, 3,
       "RNLLogAddressCallstack"},
      {"default filter, assert by symbols", nullptr, true, false, 4,
       "RNLLogSymbolCallstack"},
      {"default filter, info", nullptr, true, true, 2, ""},
      {"switch off", nullptr, false, true, 4, ""},
      {"filter for everything, debug", std::make_shared<PLXLogNoFilter>(), true,
       true, 1, "RNLLogAddressCallstack"},
  };
  for (const Case& c : kCases) {
    multiplexer_->SetCaptureCallStack(c.capture);
    multiplexer_->SetCaptureCallStackAddresses(c.by_addresses);
    auto logger =
        c.filter ? RNLLoggingReroutingPLXLogger::Create(multiplexer_, c.filter)
                 : RNLLoggingReroutingPLXLogger::Create(multiplexer_);
    FormatArgs none;
    logger->LogInternalFunc(nullptr, "x", &none, c.level);
    // The journal keeps the messages of earlier rows too, so this row's message is the last one.
    RNLLogMessagePtr message = Messages().back();
    std::string name =
        message->callstack() ? message->callstack()->ClassName() : "";
    EXPECT_EQ(c.expected, name) << c.name;
  }
  // Without a stack-trace filter there are no call stacks at all.
  multiplexer_->SetCaptureCallStack(true);
  RNLLoggingReroutingPLXLogger::Create(multiplexer_, nullptr)->LogAssert("x");
  EXPECT_EQ(nullptr, Messages().back()->callstack());
}

TEST_F(RNLLoggingReroutingPLXLoggerTest,
       PartsAreNeverUsedAndSettingThemIsReported) {
  test::ScopedRecordingAssertions assertions;
  auto logger = RNLLoggingReroutingPLXLogger::Create(multiplexer_);
  EXPECT_EQ(nullptr, logger->Writer());
  EXPECT_EQ(nullptr, logger->Formatter());
  EXPECT_EQ(nullptr, logger->Filter());
  // The null calls come first, so that the empty list of reports can be checked before the real
  // parts add theirs.
  logger->SetWriter(nullptr);
  logger->SetFormatter(nullptr);
  logger->SetFilter(nullptr);
  EXPECT_TRUE(assertions.descriptions().empty());

  logger->SetWriter(PLXFileHandleLogWriter::StandardOutput());
  logger->SetFormatter(std::make_shared<PLXLogBasicFormatter>());
  logger->SetFilter(std::make_shared<PLXLogNoFilter>());
  // One report for each setter, in the order of the calls above.
  EXPECT_EQ(
      (std::vector<std::string>{
          "PLXLogWriter won't be used by RNLLoggingReroutingPLXLogger.",
          "PLXLogFormatter won't be used by RNLLoggingReroutingPLXLogger.",
          "PLXLogFilter won't be used by RNLLoggingReroutingPLXLogger."}),
      assertions.descriptions());
  // The reports carry the fixed path string of the source file and not __FILE__, so the expected
  // text does not depend on where the code is built.
  for (const auto& report : assertions.handler().reports()) {
    EXPECT_EQ("Shared/Logging/Shim/Classes/RNLLoggingReroutingPLXLogger",
              report.file);
  }
  // The writer was reported and then dropped, not stored.
  EXPECT_EQ(nullptr, logger->Writer());
}

TEST(RNLLoggingReroutingPLXLoggerCreateTest, NeedsAMultiplexer) {
  // The overload with one argument passes the null on to the one with two, where the check is
  // made.
  EXPECT_EQ(nullptr, RNLLoggingReroutingPLXLogger::Create(nullptr));
  EXPECT_EQ(nullptr, RNLLoggingReroutingPLXLogger::Create(
                         nullptr, std::make_shared<PLXLogNoFilter>()));
}

// Puts the shared toolbox logger back as it was.
class ScopedSharedPLXLogger {
 public:
  // Create it before the switch: it saves whatever logger is shared at that moment.
  ScopedSharedPLXLogger() : saved_(PLXLogger::SharedLogger()) {}
  // Runs also when a failed ASSERT leaves the test early, so later tests do not log through this
  // test's logger.
  ~ScopedSharedPLXLogger() { PLXLogger::SetSharedLogger(saved_); }

 private:
  const std::shared_ptr<PLXLogger> saved_;
};

TEST(RNLAppSwitchTest, ToolboxLoggingReachesTheSharedMultiplexer) {
  test::ScopedRecordingSystemLog system_log;
  test::ScopedCaptureSwitches no_stacks(false, false);
  ScopedSharedPLXLogger keep;
  test::ScopedSharedMultiplexerRecorder recorder;
  RNLAppSwitchFromPLXLoggerToRNLLogger();
  PLXLogger::SharedLogger()->LogError("error %d", 1);
  PLXLogger::SharedLogger()->LogAssert("assert %d", 2);
  std::vector<RNLLogMessagePtr> messages = recorder.messages();
  ASSERT_EQ(2u, messages.size());
  EXPECT_EQ(kRNLLogLevelError, messages[0]->level());
  EXPECT_EQ("error 1", messages[0]->formatted_string());
  // An assert has toolbox level 4, which is outside 1 to 3 and so arrives as a fault.
  EXPECT_EQ(kRNLLogLevelFault, messages[1]->level());
  EXPECT_EQ("assert 2", messages[1]->formatted_string());
}

TEST(RNLAppSwitchTest, WithAStackTraceFilterOfTheCallersChoice) {
  test::ScopedRecordingSystemLog system_log;
  test::ScopedCaptureSwitches stacks(true, true);
  ScopedSharedPLXLogger keep;
  test::ScopedSharedMultiplexerRecorder recorder;
  // A maximum of 1 is the reverse of the default choice: the debug message gets a call stack and
  // the error does not. Both messages still arrive, because this filter has no say in delivery.
  RNLAppSwitchFromPLXLoggerToRNLLoggerWithStackTraceFilter(
      PLXLogMaximumLevelFilter::Create(1));
  PLXLogger::SharedLogger()->LogDebug("with stack");
  PLXLogger::SharedLogger()->LogError("without");
  std::vector<RNLLogMessagePtr> messages = recorder.messages();
  ASSERT_EQ(2u, messages.size());
  EXPECT_TRUE(messages[0]->callstack());
  EXPECT_FALSE(messages[1]->callstack());
}

TEST(RNLAppSwitchTest, SharedLoggingMovesToAPathToTheMultiplexerAndBack) {
  test::ScopedRecordingSystemLog system_log;
  test::ScopedCaptureSwitches no_stacks(false, false);
  ScopedSharedPLXLogger keep;
  test::ScopedSharedMultiplexerRecorder recorder;
  tsq_testing::TemporaryFolder folder("tsq_reroute");
  // Held by the test for its whole length, so the same file logger can be made shared again after
  // the switch.
  std::shared_ptr<PLXLogger> to_file =
      PLXLogger::StandardLoggerWithPath(folder.Path("shared.log"));
  ASSERT_TRUE(to_file);
  // Opens the file anew on each call, and so reads what has been written up to then.
  auto file_text = [&] {
    std::ifstream file(folder.Path("shared.log"));
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  };

  PLXLogger::SetSharedLogger(to_file);
  PLXLogger::SharedLogger()->LogError("first to the file");
  RNLAppSwitchFromPLXLoggerToRNLLogger();
  PLXLogger::SharedLogger()->LogError("to the multiplexer");
  PLXLogger::SetSharedLogger(to_file);
  PLXLogger::SharedLogger()->LogError("back to the file");

  std::string text = file_text();
  EXPECT_NE(std::string::npos, text.find("first to the file\n")) << text;
  EXPECT_NE(std::string::npos, text.find("back to the file\n")) << text;
  // The message logged between the two switches must be missing from the file and be the only one
  // at the multiplexer. Together the checks show that shared logging went to one place at a time.
  EXPECT_EQ(std::string::npos, text.find("to the multiplexer")) << text;
  std::vector<RNLLogMessagePtr> messages = recorder.messages();
  ASSERT_EQ(1u, messages.size());
  EXPECT_EQ("to the multiplexer", messages[0]->formatted_string());
}

}  // namespace
}  // namespace tsq_shared
