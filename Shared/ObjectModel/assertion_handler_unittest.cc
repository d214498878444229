/*
 * Checks which handler a report reaches as overrides come and go, and what the default handler
 * does. Recording and throwing handlers stand in for the real one, and each test leaves the
 * process-wide and thread pointers as it found them. The aborting case runs in a child process.
 */
#include "Shared/ObjectModel/assertion_handler.h"

#include <thread>

#include <gtest/gtest.h>

#include "Shared/ObjectModel/test/recording_assertion_handler.h"
#include "Shared/ObjectModel/test/recording_system_log_sink.h"

namespace tsq_shared {
namespace {

using test::RecordingAssertionHandler;
using test::ThrowingAssertionHandler;

TEST(AssertionHandlerTest, ThreadOverrideWinsOverTheProcessHandler) {
  RecordingAssertionHandler process_handler;
  RecordingAssertionHandler thread_handler;
  AssertionHandler* previous = SetProcessAssertionHandler(&process_handler);
  {
    ScopedThreadAssertionHandler scope(&thread_handler);
    ReportAssertionFailure("f", "file", 3, "on this thread");
    // Another thread has no override and reaches the process handler.
    std::thread([] {
      ReportAssertionFailure("g", "file", 4, "elsewhere");
    }).join();
  }
  ReportAssertionFailure("h", "file", 5, "after the scope");
  // Must come before the function returns: the process pointer refers to a local, which would
  // otherwise dangle for later tests.
  SetProcessAssertionHandler(previous);

  // ASSERT rather than EXPECT, so that an empty list ends the test before the indexing below.
  ASSERT_EQ(1u, thread_handler.reports().size());
  EXPECT_EQ("f", thread_handler.reports()[0].function);
  EXPECT_EQ("file", thread_handler.reports()[0].file);
  EXPECT_EQ(3u, thread_handler.reports()[0].line);
  EXPECT_EQ("on this thread", thread_handler.reports()[0].description);
  // The order is fixed because the other thread is joined before the last report is made.
  EXPECT_EQ((std::vector<std::string>{"elsewhere", "after the scope"}),
            process_handler.descriptions());
}

TEST(AssertionHandlerTest, ScopesNestAndRestore) {
  RecordingAssertionHandler outer;
  ThrowingAssertionHandler inner;
  ScopedThreadAssertionHandler outer_scope(&outer);
  {
    ScopedThreadAssertionHandler inner_scope(&inner);
    EXPECT_EQ(&inner, CurrentAssertionHandler());
    try {
      ReportAssertionFailure("f", "file", 1, "thrown");
      ADD_FAILURE() << "the handler did not throw";
    } catch (const NamedException& e) {
      EXPECT_EQ(ThrowingAssertionHandler::kName, e.name());
      EXPECT_EQ("thrown", e.reason());
    }
  }
  // The exception was caught inside the inner scope, whose destructor then put the outer override
  // back.
  EXPECT_EQ(&outer, CurrentAssertionHandler());
}

TEST(AssertionHandlerDeathTest, DefaultHandlerReportsAndAborts) {
  // The threadsafe style runs the test binary again for the child instead of carrying on from a
  // bare fork, which matters if other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        // The child's system-log line goes to a recording sink, not the
        // machine's log.
        test::ScopedRecordingSystemLog log;
        SetProcessAssertionHandler(nullptr);
        ReportAssertionFailure("Fn", "lib/file", 12, "broken assumption");
      },
      "Assertion failure in Fn, lib/file:12\nbroken assumption");
}

}  // namespace
}  // namespace tsq_shared
