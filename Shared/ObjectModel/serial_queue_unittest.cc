/*
 * Exercises the serial queue from several sides: ordering under concurrent senders, what a task
 * can learn about its queue, nested and throwing synchronous calls, and both ways of destroying a
 * queue. Tasks write to locals of the test, so a test waits through Barrier, Sync, a future or the
 * destructor before it reads the results. Promises hold tasks back where the order matters, so
 * nothing relies on sleeping.
 */
#include "Shared/ObjectModel/serial_queue.h"

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Shared/ObjectModel/process_info.h"

namespace tsq_shared {
namespace {

TEST(SerialQueueTest, RunsTasksOneAtATimeInQueueOrder) {
  SerialQueue queue("order");
  std::vector<int> seen;  // Touched only by the queue's tasks.
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  // Several threads queue at once; each thread's tasks keep their order.
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        // The value encodes sender and position: 3042 is item 42 of sender 3. It is captured by
        // copy because i changes before the task runs.
        queue.Async([&, value = t * 1000 + i] {
          if (running.fetch_add(1) != 0)
            overlapped = true;
          seen.push_back(value);
          running.fetch_sub(1);
        });
      }
    });
  }
  for (auto& sender : senders)
    sender.join();
  // The senders are joined first, so all 400 tasks are queued ahead of the barrier. Once it
  // returns, this thread can read the vector without a lock.
  queue.Barrier();
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(400u, seen.size());
  // Starts at -1 so that item 0 passes the strict comparison. Only the order within one sender is
  // checked, as senders may interleave freely.
  int last[4] = {-1, -1, -1, -1};
  for (int value : seen) {
    int t = value / 1000;
    EXPECT_LT(last[t], value % 1000);
    last[t] = value % 1000;
  }
}

TEST(SerialQueueTest, TasksSeeTheQueueLabelAndThreadName) {
  SerialQueue queue("RNLLogMultiplexer");
  EXPECT_EQ("", SerialQueue::CurrentLabel());
  EXPECT_FALSE(queue.IsCurrent());
  std::string label;
  std::string thread_name;
  bool current = false;
  queue.Sync([&] {
    label = SerialQueue::CurrentLabel();
    thread_name = CurrentThreadName();
    current = queue.IsCurrent();
  });
  EXPECT_EQ("RNLLogMultiplexer", label);
  EXPECT_EQ("RNLLogMultiplex", thread_name);  // Linux keeps 15 bytes.
  EXPECT_TRUE(current);
}

TEST(SerialQueueTest, SyncFromTheQueueItselfRunsInPlace) {
  SerialQueue queue("nested");
  std::vector<int> steps;
  queue.Sync([&] {
    steps.push_back(1);
    // Queued instead of run in place, this would wait for the task that is itself waiting, and the
    // test would hang.
    queue.Sync([&] { steps.push_back(2); });
    steps.push_back(3);
  });
  EXPECT_EQ((std::vector<int>{1, 2, 3}), steps);
}

TEST(SerialQueueTest, SyncWaitsForEarlierTasksAndPassesExceptionsBack) {
  SerialQueue queue("sync");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first_done{false};
  // Blocks until the releaser thread fires, so this task can still be unfinished when Sync queues
  // behind it.
  queue.Async([&] {
    released.wait();
    first_done = true;
  });
  std::thread releaser([&] { release.set_value(); });
  bool saw_first = false;
  queue.Sync([&] { saw_first = first_done; });
  releaser.join();
  EXPECT_TRUE(saw_first);
  EXPECT_THROW(queue.Sync([] { throw std::runtime_error("task failed"); }),
               std::runtime_error);
  // The queue still works after a task threw.
  int value = 0;
  queue.Sync([&] { value = 5; });
  EXPECT_EQ(5, value);
}

TEST(SerialQueueTest, DestroyingRunsWhatIsQueued) {
  std::atomic<int> ran{0};
  {
    // Leaving the inner scope destroys the queue from the test's thread, which waits for the
    // remaining tasks. The count is then final without a Barrier.
    SerialQueue queue("drain");
    for (int i = 0; i < 50; ++i)
      queue.Async([&] { ran.fetch_add(1); });
  }
  EXPECT_EQ(50, ran.load());
}

TEST(SerialQueueTest, AQueueMayBeDestroyedByItsOwnTask) {
  auto* queue = new SerialQueue("self");
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::promise<std::string> done;
  std::future<std::string> finished = done.get_future();
  // The gate keeps this task from deleting the queue until the second task has been queued. After
  // the gate opens, the test must not touch the queue pointer again.
  queue->Async([queue, opened] {
    opened.wait();
    delete queue;
  });
  // Queued before the destruction, so it still runs on the queue's thread.
  queue->Async([&] { done.set_value(SerialQueue::CurrentLabel()); });
  gate.set_value();
  EXPECT_EQ("self", finished.get());
}

}  // namespace
}  // namespace tsq_shared
