/*
 * Registers recording loggers and filters with a multiplexer and compares what reaches a shared
 * journal with what should have been delivered, refused or queued. The fixture's multiplexer has
 * no system logger; the tests of system loggers, capture switches and the shared instance do not
 * use the fixture. Queued loggers run after the log call returns, so most tests drain in two
 * steps: WaitForLogging() moves the hand-offs to the loggers' queues, then Barrier() on a logger's
 * queue lets it finish. In the reverse order, Barrier() could return before the hand-off had
 * arrived.
 */
#include "Shared/Logging/rnl_log_multiplexer.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "Shared/Logging/rnl_log_filters.h"
#include "Shared/Logging/rnl_system_logger.h"
#include "Shared/Logging/test/recording_loggers.h"
#include "Shared/ObjectModel/test/recording_system_log_sink.h"

namespace tsq_shared {
namespace {

using test::DeliveryJournal;
using test::RecordingAsyncLogger;
using test::RecordingFilter;
using test::RecordingSyncLogger;

// The one mode that makes a log call wait is 2. Other values only queue the message, so 0 serves
// as the non-waiting mode here.
constexpr int64_t kWait = RNLAsyncLogger::kDispatchModeWait;
constexpr int64_t kNoWait = 0;

// Sets no function and no metadata, so RNLSystemLoggerFormatter returns the text without a prefix
// and the system-logger tests below can compare plain texts.
RNLLogMessagePtr Message(const std::string& text,
                         uint64_t level = kRNLLogLevelInfo) {
  RNLLogMessage::Fields fields;
  fields.level = level;
  fields.formatted_string = text;
  return RNLLogMessage::Make(std::move(fields));
}

class RNLLogMultiplexerTest : public testing::Test {
 protected:
  // Declared before the multiplexer, so it is destroyed after it.
  std::shared_ptr<DeliveryJournal> journal_ =
      std::make_shared<DeliveryJournal>();
  // A null system logger leaves the synchronous set empty, so a test sees only the loggers it adds
  // itself.
  RNLLogMultiplexer multiplexer_{nullptr};
};

// Sends twenty messages rather than one so that a change of order shows up as well as a lost or
// doubled delivery.
TEST_F(RNLLogMultiplexerTest, DeliversToEveryKindOfLoggerInOrder) {
  auto sync_a = std::make_shared<RecordingSyncLogger>("sync-a", journal_);
  auto sync_b = std::make_shared<RecordingSyncLogger>("sync-b", journal_);
  auto queued =
      std::make_shared<RecordingAsyncLogger>("queued", journal_, kNoWait);
  auto waiting =
      std::make_shared<RecordingAsyncLogger>("waiting", journal_, kWait);
  multiplexer_.AddSyncLogger(sync_a);
  multiplexer_.AddSyncLogger(sync_b);
  multiplexer_.AddAsyncLogger(queued);
  multiplexer_.AddAsyncLogger(waiting);

  for (int i = 0; i < 20; ++i)
    multiplexer_.LogWithMessage(Message("m" + std::to_string(i)));
  multiplexer_.LogWithMessage(nullptr);  // Ignored.

  // The synchronous and waiting loggers have had every message already.
  std::map<std::string, std::vector<std::string>> by_logger;
  // Grouped by logger because deliveries to different loggers may interleave; only the order
  // within one logger is fixed. The "queued" logger may have received some messages by now, but
  // how many depends on timing, so its list is not checked yet.
  for (const auto& delivery : journal_->deliveries()) {
    by_logger[delivery.logger].push_back(
        delivery.message->formatted_string().value_or(""));
  }
  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i)
    expected.push_back("m" + std::to_string(i));
  EXPECT_EQ(expected, by_logger["sync-a"]);
  EXPECT_EQ(expected, by_logger["sync-b"]);
  EXPECT_EQ(expected, by_logger["waiting"]);

  // The queued one drains once the hand-offs have passed the logging queue
  // and its own queue has caught up.
  multiplexer_.WaitForLogging();
  queued->OperationQueue()->Barrier();
  // The journal still holds the deliveries counted above, so the map is rebuilt from nothing;
  // otherwise "sync-a" and the others would be listed twice.
  by_logger.clear();
  for (const auto& delivery : journal_->deliveries()) {
    by_logger[delivery.logger].push_back(
        delivery.message->formatted_string().value_or(""));
    // The queue label tells where a logger ran: an asynchronous logger on its own queue, which
    // carries its name, and a synchronous one on the calling thread, outside a queue.
    if (delivery.logger == "queued" || delivery.logger == "waiting")
      EXPECT_EQ(delivery.logger, delivery.queue_label);
    else
      EXPECT_EQ("", delivery.queue_label);
  }
  EXPECT_EQ(expected, by_logger["queued"]);
}

// One refusal outweighs the filter that allows everything. The same three loggers stay registered
// throughout, so the second message shows that only the filter had held the first one back.
TEST_F(RNLLogMultiplexerTest, ARefusingMultiplexerFilterStopsEveryLogger) {
  auto refusing = std::make_shared<RecordingFilter>(false);
  multiplexer_.AddLogFilter(std::make_shared<RNLLogNoFilter>());
  multiplexer_.AddLogFilter(refusing);
  auto sync = std::make_shared<RecordingSyncLogger>("sync", journal_);
  auto queued =
      std::make_shared<RecordingAsyncLogger>("queued", journal_, kNoWait);
  auto waiting =
      std::make_shared<RecordingAsyncLogger>("waiting", journal_, kWait);
  multiplexer_.AddSyncLogger(sync);
  multiplexer_.AddAsyncLogger(queued);
  multiplexer_.AddAsyncLogger(waiting);

  multiplexer_.LogWithMessage(Message("dropped"));
  multiplexer_.WaitForLogging();
  queued->OperationQueue()->Barrier();
  EXPECT_TRUE(journal_->deliveries().empty());
  // Asked once for the message, not once for each of the three loggers.
  EXPECT_EQ(1, refusing->asked());

  multiplexer_.RemoveLogFilter(refusing);
  multiplexer_.LogWithMessage(Message("passed"));
  multiplexer_.WaitForLogging();
  queued->OperationQueue()->Barrier();
  // One delivery of "passed" for each of the three loggers; "dropped" was not kept for later.
  EXPECT_EQ(3u, journal_->deliveries().size());
}

// With the minimum at 3, the info message (2) is refused by both loggers and the error message (3)
// reaches each of them once, which gives two "error" texts.
TEST_F(RNLLogMultiplexerTest, LoggerFiltersChooseTheirMessages) {
  auto errors_only =
      std::make_shared<RNLLogMinimumLevelFilter>(kRNLLogLevelError);
  auto sync =
      std::make_shared<RecordingSyncLogger>("sync", journal_, errors_only);
  // A waiting logger whose filter refuses is queued instead, and its filter
  // refuses again on its queue.
  auto waiting = std::make_shared<RecordingAsyncLogger>(
      "waiting", journal_, kWait, true, errors_only);
  multiplexer_.AddSyncLogger(sync);
  multiplexer_.AddAsyncLogger(waiting);

  multiplexer_.LogWithMessage(Message("info", kRNLLogLevelInfo));
  multiplexer_.LogWithMessage(Message("error", kRNLLogLevelError));
  // The error message was delivered to the waiting logger before its call returned, but the
  // refused info message went the queued way. Draining gives a wrong delivery of it the chance to
  // appear before the check.
  multiplexer_.WaitForLogging();
  waiting->OperationQueue()->Barrier();
  EXPECT_EQ((std::vector<std::string>{"error", "error"}), journal_->Texts());
}

TEST_F(RNLLogMultiplexerTest, QueuedLoggersAskTheirFilterAgainOnTheirQueue) {
  auto filter = std::make_shared<RecordingFilter>(true);
  auto queued = std::make_shared<RecordingAsyncLogger>("queued", journal_,
                                                       kNoWait, true, filter);
  multiplexer_.AddAsyncLogger(queued);
  // Hold the logger's queue so the hand-off waits there while the filter
  // changes its mind.
  std::promise<void> release;
  // A std::future can only be moved. The shared one can be copied into the task, which then holds
  // its own handle to the state it waits on.
  std::shared_future<void> released = release.get_future().share();
  queued->OperationQueue()->Async([released] { released.wait(); });
  multiplexer_.LogWithMessage(Message("late"));
  // Must come before set_allow(false): it ensures that the hand-off is already behind the blocked
  // task, so the filter gave its first answer while it still allowed. It does not wait for the
  // logger's own queue, which is blocked here and would never drain.
  multiplexer_.WaitForLogging();
  filter->set_allow(false);
  release.set_value();
  queued->OperationQueue()->Barrier();
  EXPECT_TRUE(journal_->deliveries().empty());
  // The first question came with the log call and was answered yes; the second came on the
  // logger's queue and was answered no, which is the answer that counted.
  EXPECT_EQ(2, filter->asked());
}

TEST_F(RNLLogMultiplexerTest, WaitingLoggersRunBeforeTheCallReturns) {
  // The queued logger's queue is held, so only the waiting logger can have
  // been called when the log call returns.
  auto waiting =
      std::make_shared<RecordingAsyncLogger>("waiting", journal_, kWait);
  // Mode 1 is neither 0 nor the waiting mode, which shows that a value other than 2 is simply
  // queued.
  auto queued = std::make_shared<RecordingAsyncLogger>("queued", journal_, 1);
  multiplexer_.AddAsyncLogger(waiting);
  multiplexer_.AddAsyncLogger(queued);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  queued->OperationQueue()->Async([released] { released.wait(); });

  multiplexer_.LogWithMessage(Message("now"));
  std::vector<test::Delivery> deliveries = journal_->deliveries();
  // If this fails, the test returns without set_value(). The destructor of `release` then makes
  // the shared future ready, so the held task still ends and the queue can finish.
  ASSERT_EQ(1u, deliveries.size());
  EXPECT_EQ("waiting", deliveries[0].logger);

  release.set_value();
  // Waits for the second delivery through the journal rather than by draining the two queues.
  EXPECT_TRUE(journal_->WaitForCount(2));
  EXPECT_EQ("queued", journal_->deliveries()[1].logger);
}

// Covers both modes, because a waiting logger without a queue must not make the log call wait for
// something that cannot run. The synchronous logger shows that the message itself got through.
TEST_F(RNLLogMultiplexerTest, AsyncLoggersWithoutAQueueAreNeverCalled) {
  auto no_queue_wait = std::make_shared<RecordingAsyncLogger>(
      "no-queue-wait", journal_, kWait, /*has_queue=*/false);
  auto no_queue = std::make_shared<RecordingAsyncLogger>(
      "no-queue", journal_, kNoWait, /*has_queue=*/false);
  auto sync = std::make_shared<RecordingSyncLogger>("sync", journal_);
  multiplexer_.AddAsyncLogger(no_queue_wait);
  multiplexer_.AddAsyncLogger(no_queue);
  multiplexer_.AddSyncLogger(sync);
  multiplexer_.LogWithMessage(Message("x"));
  // Enough without a Barrier(), since neither asynchronous logger has a queue to drain.
  multiplexer_.WaitForLogging();
  std::vector<test::Delivery> deliveries = journal_->deliveries();
  ASSERT_EQ(1u, deliveries.size());
  EXPECT_EQ("sync", deliveries[0].logger);
}

// Two messages end in a single delivery: "one" reaches `a` once although it was added twice, and
// "two" finds no logger after `a` is removed.
TEST_F(RNLLogMultiplexerTest, AddingAndRemovingChangesOnlyWhatItNames) {
  auto a = std::make_shared<RecordingSyncLogger>("a", journal_);
  auto b = std::make_shared<RecordingSyncLogger>("b", journal_);
  multiplexer_.AddSyncLogger(a);
  multiplexer_.AddSyncLogger(a);     // Already there: delivered once.
  multiplexer_.RemoveSyncLogger(b);  // Never added: nothing changes.
  // Null arguments are ignored, so the later log calls do not meet an empty entry in a set.
  multiplexer_.AddSyncLogger(nullptr);
  multiplexer_.RemoveSyncLogger(nullptr);
  multiplexer_.AddLogFilter(nullptr);
  multiplexer_.RemoveAsyncLogger(
      std::make_shared<RecordingAsyncLogger>("c", journal_, kNoWait));
  multiplexer_.LogWithMessage(Message("one"));
  multiplexer_.RemoveSyncLogger(a);
  multiplexer_.LogWithMessage(Message("two"));
  ASSERT_EQ(1u, journal_->deliveries().size());
  EXPECT_EQ("a", journal_->deliveries()[0].logger);
}

// A logger that, on its first message, removes another logger from the
// multiplexer it is part of.
class RemovingLogger : public RNLSyncLogger {
 public:
  RemovingLogger(RNLLogMultiplexer* multiplexer,
                 std::shared_ptr<RNLSyncLogger> victim)
      : multiplexer_(multiplexer), victim_(std::move(victim)) {}
  // Calls back into the multiplexer in the middle of its log call. Dropping the reference
  // afterwards makes later messages do nothing. `victim_` has no lock, so this logger is for tests
  // that log from one thread.
  void LogWithMessage(const RNLLogMessagePtr&) override {
    if (victim_)
      multiplexer_->RemoveSyncLogger(victim_);
    victim_.reset();
  }
  std::shared_ptr<const RNLLogFilter> Filter() const override {
    return nullptr;
  }

 private:
  // Not owned; the multiplexer must outlive the log calls that reach this logger.
  RNLLogMultiplexer* const multiplexer_;
  std::shared_ptr<RNLSyncLogger> victim_;
};

TEST_F(RNLLogMultiplexerTest, ARunningLogCallKeepsTheSetsItStartedWith) {
  auto victim = std::make_shared<RecordingSyncLogger>("victim", journal_);
  multiplexer_.AddSyncLogger(
      std::make_shared<RemovingLogger>(&multiplexer_, victim));
  // Added after the remover, so the removal happens before the victim's turn in the same call. The
  // other way round, the victim would have its message before being removed and the test would
  // show nothing.
  multiplexer_.AddSyncLogger(victim);
  multiplexer_.LogWithMessage(Message("first"));
  multiplexer_.LogWithMessage(Message("second"));
  // The victim was removed during the first call, which still reached it.
  EXPECT_EQ((std::vector<std::string>{"first"}), journal_->Texts());
}

TEST(RNLLogMultiplexerSystemLoggerTest, ASecondSystemLoggerReplacesTheFirst) {
  // The loggers keep plain pointers to the sinks. The sinks are declared before the multiplexer
  // and so outlive it.
  test::RecordingSystemLogSink first_sink;
  test::RecordingSystemLogSink second_sink;
  test::RecordingSystemLogSink third_sink;
  RNLLogMultiplexer multiplexer(
      std::make_shared<RNLSystemLogger>(nullptr, nullptr, &first_sink));
  multiplexer.LogWithMessage(Message("to the first"));
  // Takes the place of the logger given to the constructor, so the first sink gets nothing more.
  multiplexer.AddSyncLogger(
      std::make_shared<RNLSystemLogger>(nullptr, nullptr, &second_sink));
  multiplexer.LogWithMessage(Message("to the second"));
  // The multiplexer's own system logger is already gone, so this one joins the second instead of
  // replacing it, and the last message is written to two sinks.
  multiplexer.AddSyncLogger(
      std::make_shared<RNLSystemLogger>(nullptr, nullptr, &third_sink));
  multiplexer.LogWithMessage(Message("to both later ones"));

  auto texts = [](const test::RecordingSystemLogSink& sink) {
    std::vector<std::string> texts;
    for (const auto& line : sink.lines())
      texts.push_back(line.text);
    return texts;
  };
  EXPECT_EQ((std::vector<std::string>{"to the first"}), texts(first_sink));
  EXPECT_EQ((std::vector<std::string>{"to the second", "to both later ones"}),
            texts(second_sink));
  EXPECT_EQ((std::vector<std::string>{"to both later ones"}),
            texts(third_sink));
}

TEST(RNLLogMultiplexerSystemLoggerTest,
     DefaultMultiplexerFiltersByTheDefaultLevel) {
  // Catches what goes to the default sink, which a system logger without a sink of its own looks
  // up at each message.
  test::ScopedRecordingSystemLog system_log;
  RNLLogMultiplexer multiplexer;
  uint64_t threshold = RNLDefaultMinimumLogLevelFilter::DefaultLevel();
  // The minimum is inclusive: one below it is refused, the level itself passes. The second line
  // can appear only if the threshold is one of the levels 1 to 4, since the system logger writes
  // no others.
  multiplexer.LogWithMessage(Message("below", threshold - 1));
  multiplexer.LogWithMessage(Message("at", threshold));
  std::vector<test::SystemLogLine> lines = system_log.sink().lines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("at", lines[0].text);
}

TEST(RNLLogMultiplexerSwitchesTest, StartOnOnOffAndCanBeSetFromAnyThread) {
  RNLLogMultiplexer multiplexer(nullptr);
  EXPECT_TRUE(multiplexer.CaptureCallStack());
  EXPECT_TRUE(multiplexer.CaptureCallStackAddresses());
  EXPECT_FALSE(multiplexer.CaptureCallStackForErrorsAndAbove());
  std::thread setter([&] {
    multiplexer.SetCaptureCallStack(false);
    multiplexer.SetCaptureCallStackAddresses(false);
    multiplexer.SetCaptureCallStackForErrorsAndAbove(true);
  });
  // The join orders the setter's writes before the reads below, so the new values are certain to
  // be seen.
  setter.join();
  EXPECT_FALSE(multiplexer.CaptureCallStack());
  EXPECT_FALSE(multiplexer.CaptureCallStackAddresses());
  EXPECT_TRUE(multiplexer.CaptureCallStackForErrorsAndAbove());
}

TEST(RNLLogMultiplexerSharedTest, IsOneObjectForTheProcess) {
  EXPECT_EQ(RNLLogMultiplexer::SharedInstance(),
            RNLLogMultiplexer::SharedInstance());
  // Written by the thread and read only after its join. Comparing the pointers compares the
  // objects' addresses, so equality means one object.
  std::shared_ptr<RNLLogMultiplexer> from_thread;
  std::thread([&] {
    from_thread = RNLLogMultiplexer::SharedInstance();
  }).join();
  EXPECT_EQ(RNLLogMultiplexer::SharedInstance(), from_thread);
}

// Replaces the synchronous set over and over while four threads log, to show that the logger that
// stays and the queued one lose no message and get none twice.
TEST_F(RNLLogMultiplexerTest, ManyThreadsLogWhileLoggersComeAndGo) {
  auto counter = std::make_shared<RecordingSyncLogger>("kept", journal_);
  auto queued =
      std::make_shared<RecordingAsyncLogger>("queued", journal_, kNoWait);
  multiplexer_.AddSyncLogger(counter);
  multiplexer_.AddAsyncLogger(queued);
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    // The extra loggers get a journal of their own, because how many messages they catch depends
    // on timing and would spoil the count.
    auto extra_journal = std::make_shared<DeliveryJournal>();
    while (!stop) {
      auto extra =
          std::make_shared<RecordingSyncLogger>("extra", extra_journal);
      multiplexer_.AddSyncLogger(extra);
      multiplexer_.RemoveSyncLogger(extra);
    }
  });
  std::vector<std::thread> loggers;
  for (int t = 0; t < 4; ++t) {
    loggers.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
        multiplexer_.LogWithMessage(Message("x"));
    });
  }
  for (auto& thread : loggers)
    thread.join();
  // Set only after the logging threads have ended, so the loop keeps changing the set for as long
  // as they log.
  stop = true;
  churn.join();
  multiplexer_.WaitForLogging();
  queued->OperationQueue()->Barrier();
  // 4 threads times 200 messages gives 800, delivered to both "kept" and "queued": 1600.
  EXPECT_EQ(1600u, journal_->deliveries().size());
}

}  // namespace
}  // namespace tsq_shared
