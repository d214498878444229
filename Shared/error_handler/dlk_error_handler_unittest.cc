/*
 * Sends log messages through the real logging path at several levels and checks what arrives at
 * the callback, the count, the assertion handler and the system log. The handler is shared by the
 * whole process, so what one test installs would still be there in the next; the fixture clears
 * the callback and the count around its tests. Reports go through one helper that registers the
 * handler first, so these tests need no order among themselves. The case that needs an
 * unregistered handler runs in a child process instead.
 */
#include "Shared/error_handler/dlk_error_handler.h"

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "Shared/Logging/rnl_log_internal.h"
#include "Shared/Logging/rnl_log_multiplexer.h"
#include "Shared/Logging/test/recording_loggers.h"
#include "Shared/ObjectModel/test/recording_assertion_handler.h"
#include "Shared/ObjectModel/test/recording_system_log_sink.h"

namespace tsq_shared {
namespace {

using test::ScopedRecordingAssertions;
using test::ScopedRecordingSystemLog;

// Reports an error the way the libraries do.
RNLLogMessagePtr ReportError(uint64_t level, const char* text) {
  // Register() adds the handler once per process, so calling it before every report does no harm
  // and lets a test run alone or in any order.
  DLKErrorHandler::Register();
  // The argument fills the placeholder: "fault" gives the text "fault, right?" while the raw
  // format stays "%s, right?". The difference shows which of the two strings a callback used.
  return RNLLogInternal(level, "Shared/Lib/Source/Thing", "Thing::Do", 77,
                        nullptr, {}, "%s, right?", {text});
}

// Leaves the shared handler without a callback and with a zero count before
// and after each test, and keeps its faults out of the machine's log.
class DLKErrorHandlerTest : public testing::Test {
 protected:
  DLKErrorHandlerTest() { DLKErrorHandler::ResetAfterTest(); }
  // The tests' callbacks capture locals of the test body by reference, so none may stay installed
  // for a later test's faults.
  ~DLKErrorHandlerTest() override { DLKErrorHandler::ResetAfterTest(); }

  // Members are built before the constructor body and destroyed after the destructor body, so the
  // recording is in place during both resets.
  ScopedRecordingSystemLog system_log_;
  test::ScopedCaptureSwitches no_stacks_{false, false};
};

// A plain TEST under a suite name of its own, because GoogleTest does not allow TEST and TEST_F in
// the same suite.
TEST(DLKErrorHandlerUnregisteredTest,
     FaultsReachOnlyTheSystemLogBeforeRegister) {
  // In a process of its own, where nothing has registered the handler yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style starts the test program anew for the child, so registrations made in the
  // parent are not inherited. Variables and expectations of the child do not reach the parent
  // either, which is why all conditions are folded into the exit code: 0 when they hold, 1
  // otherwise.
  EXPECT_EXIT(
      {
        ScopedRecordingSystemLog system_log;
        int calls = 0;
        DLKErrorHandler::SharedInstance()->set_error_handler_block(
            [&](const DLKErrorDescription&) { ++calls; });
        RNLLogInternal(kRNLLogLevelFault, "f", "g", 1, nullptr, {}, "fault");
        bool ok = calls == 0 &&
                  DLKErrorHandler::SharedInstance()->error_count() == 0 &&
                  system_log.sink().lines().size() == 1 &&
                  system_log.sink().lines()[0].text == "g: fault";
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(DLKErrorHandlerTest, OnlyFaultsReachTheCallbackWithEveryField) {
  std::vector<DLKErrorDescription> seen;
  DLKErrorHandler::RegisterErrorHandlerBlock(
      [&](const DLKErrorDescription& description) {
        seen.push_back(description);
      });
  ReportError(kRNLLogLevelDebug, "debug");
  ReportError(kRNLLogLevelInfo, "info");
  ReportError(kRNLLogLevelError, "error");
  // The three lower levels are stopped by the handler's filter, so neither the callback nor the
  // count sees them.
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(0, DLKErrorHandler::SharedInstance()->error_count());

  ReportError(kRNLLogLevelFault, "fault");
  // Must stop the test on failure, since the lines below index the first element.
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ("Shared/Lib/Source/Thing", seen[0].file_path);
  EXPECT_EQ("Thing::Do", seen[0].function_name);
  EXPECT_EQ(77u, seen[0].line_number);
  EXPECT_EQ("%s, right?", seen[0].raw_format_string);
  EXPECT_EQ("fault, right?", seen[0].error_message);
  EXPECT_EQ(1, DLKErrorHandler::SharedInstance()->error_count());
  // The fault reached the system log too.
  std::vector<test::SystemLogLine> lines = system_log_.sink().lines();
  // back() on an empty vector is undefined, so this check has to end the test. The last line is
  // used because the earlier messages may have left lines of their own.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(SystemLogType::kFault, lines.back().type);
  EXPECT_EQ("Thing::Do: fault, right?", lines.back().text);
}

TEST_F(DLKErrorHandlerTest, DefaultCallbackReportsAnAssertionWithTheRawFormat) {
  ScopedRecordingAssertions assertions;
  // The fixture left no callback installed, so this fault goes to the default one.
  ReportError(kRNLLogLevelFault, "broken");
  std::vector<test::AssertionReport> reports = assertions.handler().reports();
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ("iPhone/DLKCore/Libraries/Util/ErrorHandler/DLKErrorHandler",
            reports[0].file);
  EXPECT_EQ("DLKErrorHandler::DefaultErrorHandlerBlock", reports[0].function);
  // Only the last part of the path is shown: "Shared/Lib/Source/Thing" becomes "Thing". The
  // argument "broken" appears nowhere, because the default callback prints the raw format.
  EXPECT_EQ(
      "\n\n\n   <<< ERROR!    <(\xE2\x80\xA2\xCC\x80_\xE2\x80\xA2\xCC\x81)>    "
      "ERROR! >>>\n\n   in Thing\n   in Thing::Do\n   Line 77 says:\n\n"
      "   %s, right?\n\n\n",
      reports[0].description);
  EXPECT_EQ(1, DLKErrorHandler::SharedInstance()->error_count());
}

TEST_F(DLKErrorHandlerTest, AThrowingAssertionHandlerLeavesTheHandlerUsable) {
  test::ThrowingAssertionHandler throwing;
  {
    ScopedThreadAssertionHandler scope(&throwing);
    // The exception passes from the default callback through the logging call to the reporter, so
    // the lock has to be released while the stack unwinds.
    EXPECT_THROW(ReportError(kRNLLogLevelFault, "stops"), NamedException);
  }
  // The handler's lock was released by the exception: another thread can
  // report at once.
  int calls = 0;
  DLKErrorHandler::RegisterErrorHandlerBlock(
      [&](const DLKErrorDescription&) { ++calls; });
  // The report has to come from a second thread: the lock is recursive, so this thread could take
  // it again even if it were still held. A lock left held would make join() hang. The join also
  // orders the write to `calls` before the read below.
  std::thread([] { ReportError(kRNLLogLevelFault, "again"); }).join();
  EXPECT_EQ(1, calls);
}

TEST_F(DLKErrorHandlerTest, TheCallbackIsInstalledOnce) {
  std::vector<std::string> first;
  DLKErrorHandler::RegisterErrorHandlerBlock(
      [&](const DLKErrorDescription& description) {
        first.push_back(description.error_message);
      });
  bool second_called = false;
  DLKErrorHandler::RegisterErrorHandlerBlock(
      [&](const DLKErrorDescription&) { second_called = true; });
  DLKErrorHandler::RegisterErrorHandlerBlock(nullptr);
  ReportError(kRNLLogLevelFault, "later");
  EXPECT_FALSE(second_called);
  // Both refused registrations are themselves errors and go to the first callback, in order,
  // before the ordinary fault. That makes three errors in the count.
  EXPECT_EQ((std::vector<std::string>{"An ErrorHandlerBlock was already set!.",
                                      "|errorHandlerBlock| cannot be nil!.",
                                      "later, right?"}),
            first);
  EXPECT_EQ(3, DLKErrorHandler::SharedInstance()->error_count());
}

TEST_F(DLKErrorHandlerTest, AMissingCallbackIsReportedThroughTheDefault) {
  ScopedRecordingAssertions assertions;
  DLKErrorHandler::RegisterErrorHandlerBlock(nullptr);
  ASSERT_EQ(1u, assertions.handler().reports().size());
  // The default callback wraps the message in its decorated text, so the test searches for it
  // instead of comparing the whole description.
  EXPECT_NE(std::string::npos,
            assertions.handler().reports()[0].description.find(
                "|errorHandlerBlock| cannot be nil!."));
  // Falling back to the default does not install it: the getter still answers an empty callback.
  EXPECT_FALSE(DLKErrorHandler::SharedInstance()->error_handler_block());
}

TEST_F(DLKErrorHandlerTest, ACallbackMayReportAnErrorItself) {
  int depth = 0;
  std::vector<std::string> seen;
  DLKErrorHandler::RegisterErrorHandlerBlock(
      [&](const DLKErrorDescription& description) {
        seen.push_back(description.error_message);
        // Only the first call sees depth 0 and reports again; the nested call sees 1 and stops.
        // Without the condition the callback would recurse without end.
        if (depth++ == 0)
          ReportError(kRNLLogLevelFault, "nested");
      });
  ReportError(kRNLLogLevelFault, "outer");
  // Each message is stored before the nested report is made, so the outer one comes first.
  EXPECT_EQ((std::vector<std::string>{"outer, right?", "nested, right?"}),
            seen);
  EXPECT_EQ(2, DLKErrorHandler::SharedInstance()->error_count());
}

TEST_F(DLKErrorHandlerTest, ErrorCountInBlockCountsAndRestoresTheCallback) {
  int installed_calls = 0;
  DLKErrorHandler::RegisterErrorHandlerBlock(
      [&](const DLKErrorDescription&) { ++installed_calls; });
  // Three messages are logged but only two are faults, so the answer is 2.
  EXPECT_EQ(2, DLKErrorHandler::ErrorCountInBlock([] {
              ReportError(kRNLLogLevelFault, "one");
              ReportError(kRNLLogLevelError, "not counted");
              ReportError(kRNLLogLevelFault, "two");
            }));
  // The installed callback was set aside while the block ran, so it saw neither fault. The next
  // report shows that it is back.
  EXPECT_EQ(0, installed_calls);
  ReportError(kRNLLogLevelFault, "after");
  EXPECT_EQ(1, installed_calls);

  // Also when the block ends by an exception.
  EXPECT_THROW(DLKErrorHandler::ErrorCountInBlock(
                   [] { throw std::runtime_error("block failed"); }),
               std::runtime_error);
  ReportError(kRNLLogLevelFault, "after the exception");
  EXPECT_EQ(2, installed_calls);
}

TEST_F(DLKErrorHandlerTest, AssertBlockHelpersThrowWhenTheBlockSurprises) {
  auto reports = [] { ReportError(kRNLLogLevelFault, "x"); };
  auto quiet = [] {};
  EXPECT_NO_THROW(DLKErrorHandler::AssertBlockReportsError(reports));
  EXPECT_NO_THROW(DLKErrorHandler::AssertBlockDoesNotReportError(quiet));
  try {
    DLKErrorHandler::AssertBlockReportsError(quiet);
    // Reached only when the call above fails to throw; without it a missing exception would pass
    // unnoticed.
    ADD_FAILURE() << "no exception";
  } catch (const NamedException& e) {
    EXPECT_EQ("Assertion Failed!", e.name());
    EXPECT_EQ(
        "\n\n     <(\xE2\x80\xA2\xCC\x80_\xE2\x80\xA2\xCC\x81)>     Expected "
        "block to report an error!\n\n",
        e.reason());
  }
  try {
    DLKErrorHandler::AssertBlockDoesNotReportError(reports);
    ADD_FAILURE() << "no exception";
  } catch (const NamedException& e) {
    EXPECT_EQ("Assertion Failed!", e.name());
    EXPECT_EQ(
        "\n\n     <(\xE2\x80\xA2\xCC\x80_\xE2\x80\xA2\xCC\x81)>     Expected "
        "block to report no errors!\n\n",
        e.reason());
  }
}

TEST_F(DLKErrorHandlerTest, ResetAfterTestClearsCallbackAndCount) {
  // An empty callback keeps the fault below from ending as an assertion failure through the
  // default one.
  DLKErrorHandler::RegisterErrorHandlerBlock([](const DLKErrorDescription&) {});
  ReportError(kRNLLogLevelFault, "x");
  EXPECT_EQ(1, DLKErrorHandler::SharedInstance()->error_count());
  DLKErrorHandler::ResetAfterTest();
  EXPECT_EQ(0, DLKErrorHandler::SharedInstance()->error_count());
  EXPECT_FALSE(DLKErrorHandler::SharedInstance()->error_handler_block());
}

TEST_F(DLKErrorHandlerTest, RegisterAddsTheHandlerOnce) {
  int calls = 0;
  DLKErrorHandler::RegisterErrorHandlerBlock(
      [&](const DLKErrorDescription&) { ++calls; });
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([] { DLKErrorHandler::Register(); });
  for (auto& thread : threads)
    thread.join();
  // A handler added twice would receive this single fault twice and make the number of calls 2.
  ReportError(kRNLLogLevelFault, "once");
  EXPECT_EQ(1, calls);
}

}  // namespace
}  // namespace tsq_shared
