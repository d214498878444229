#include "shell/core/worker_pool.h"

#include <dirent.h>

#include <atomic>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/wait_until.h"

namespace tsq_shell::core {
namespace {

using tsq_testing::WaitUntil;

// Long enough that no worker retires while a test runs, unless it asks to.
constexpr int kStayMs = 3600 * 1000;

// Counts the pool's thread starts, and refuses them when told to.
struct Starts {
  WorkerPool::Launcher Launcher() {
    return [this](Thread* worker) {
      if (refuse.load())
        return false;
      ++count;
      return worker->Start();
    };
  }

  std::atomic<int> count{0};
  std::atomic<bool> refuse{false};
};

// Waits (bounded) for a task to count `latch` down.
bool Reached(const std::latch& latch) {
  return WaitUntil([&latch] { return latch.try_wait(); });
}

// The threads of this process.
int ProcessThreads() {
  int threads = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] != '.')
        ++threads;
    }
    closedir(tasks);
  }
  return threads;
}

TEST(WorkerPoolTest, SequentialTasksReuseOneWorker) {
  Starts starts;
  WorkerPool pool(8, kStayMs, starts.Launcher());
  std::atomic<int> done{0};
  std::vector<std::thread::id> ran_on(10);
  auto held = std::make_shared<int>(0);
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(pool.Post([&done, &ran_on, i, held] {
      ran_on[i] = std::this_thread::get_id();
      ++done;
    }));
    // The next task comes once the worker waits again, as the next request
    // of a page comes after the answer of the last.
    ASSERT_TRUE(WaitUntil(
        [&] { return done.load() == i + 1 && pool.idle_threads() == 1; }));
    // The waiting worker holds nothing of the task it ran.
    EXPECT_EQ(held.use_count(), 1) << "task " << i;
  }
  EXPECT_EQ(starts.count.load(), 1);
  EXPECT_EQ(pool.threads(), 1);
  for (int i = 1; i < 10; ++i)
    EXPECT_EQ(ran_on[i], ran_on[0]) << "task " << i;
  EXPECT_NE(ran_on[0], std::this_thread::get_id());
}

TEST(WorkerPoolTest, BlockedWorkersLeaveRoomForOthers) {
  Starts starts;
  WorkerPool pool(8, kStayMs, starts.Launcher());
  std::latch release(1);
  std::atomic<int> blocked{0};
  std::atomic<int> finished{0};
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(pool.Post([&] {
      ++blocked;
      release.wait();
      ++finished;
    }));
  }
  ASSERT_TRUE(WaitUntil([&] { return blocked.load() == 5; }));
  std::latch other(1);
  ASSERT_TRUE(pool.Post([&other] { other.count_down(); }));
  EXPECT_TRUE(Reached(other));
  EXPECT_EQ(finished.load(), 0);
  EXPECT_EQ(starts.count.load(), 6);
  release.count_down();
  EXPECT_TRUE(WaitUntil([&] { return finished.load() == 5; }));
}

TEST(WorkerPoolTest, PastTheBoundTasksQueueInOrder) {
  Starts starts;
  WorkerPool pool(2, kStayMs, starts.Launcher());
  std::latch release_first(1);
  std::latch release_second(1);
  std::atomic<int> blocked{0};
  ASSERT_TRUE(pool.Post([&] {
    ++blocked;
    release_first.wait();
  }));
  ASSERT_TRUE(pool.Post([&] {
    ++blocked;
    release_second.wait();
  }));
  ASSERT_TRUE(WaitUntil([&] { return blocked.load() == 2; }));
  std::mutex order_lock;
  std::vector<int> order;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(pool.Post([&order_lock, &order, i] {
      std::lock_guard<std::mutex> lock(order_lock);
      order.push_back(i);
    }));
  }
  EXPECT_EQ(pool.queued_tasks(), 20);
  EXPECT_EQ(starts.count.load(), 2);
  // Past the bound no start is tried, so a refused one changes nothing.
  starts.refuse = true;
  ASSERT_TRUE(pool.Post([&order_lock, &order] {
    std::lock_guard<std::mutex> lock(order_lock);
    order.push_back(20);
  }));
  // One worker frees up and takes the whole queue, oldest first, while the
  // other is still blocked.
  release_first.count_down();
  ASSERT_TRUE(WaitUntil([&] { return pool.queued_tasks() == 0; }));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(order_lock);
    return order.size() == 21;
  }));
  for (int i = 0; i < 21; ++i)
    EXPECT_EQ(order[i], i) << "position " << i;
  EXPECT_EQ(blocked.load(), 2);
  release_second.count_down();
  EXPECT_TRUE(WaitUntil([&] { return pool.idle_threads() == 2; }));
  EXPECT_EQ(starts.count.load(), 2);
}

TEST(WorkerPoolTest, ARefusedStartDropsTheTaskUnrun) {
  Starts starts;
  starts.refuse = true;
  WorkerPool pool(4, kStayMs, starts.Launcher());
  auto held = std::make_shared<int>(0);
  std::atomic<bool> ran{false};
  EXPECT_FALSE(pool.Post([held, &ran] { ran = true; }));
  // The task and what it held are gone by the time Post returns.
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_FALSE(ran.load());
  EXPECT_EQ(pool.threads(), 0);
  EXPECT_EQ(pool.queued_tasks(), 0);

  // With a worker busy, a refused start still fails the post rather than
  // queueing behind work that may block for long.
  starts.refuse = false;
  std::latch release(1);
  std::atomic<bool> running{false};
  ASSERT_TRUE(pool.Post([&] {
    running = true;
    release.wait();
  }));
  ASSERT_TRUE(WaitUntil([&] { return running.load(); }));
  starts.refuse = true;
  EXPECT_FALSE(pool.Post([] {}));
  EXPECT_EQ(pool.queued_tasks(), 0);
  release.count_down();
  ASSERT_TRUE(WaitUntil([&] { return pool.idle_threads() == 1; }));
  // An idle worker needs no start.
  std::latch other(1);
  EXPECT_TRUE(pool.Post([&other] { other.count_down(); }));
  EXPECT_TRUE(Reached(other));
}

TEST(WorkerPoolTest, IdleWorkersRetire) {
  Starts starts;
  WorkerPool pool(4, 20, starts.Launcher());
  std::latch first(1);
  ASSERT_TRUE(pool.Post([&first] { first.count_down(); }));
  ASSERT_TRUE(Reached(first));
  ASSERT_TRUE(WaitUntil([&] { return pool.threads() == 0; }));
  std::latch second(1);
  ASSERT_TRUE(pool.Post([&second] { second.count_down(); }));
  ASSERT_TRUE(Reached(second));
  EXPECT_EQ(starts.count.load(), 2);
}

// Many posters against few workers that retire at once when idle: every
// task runs exactly once, whichever way a post and a retiring worker meet.
TEST(WorkerPoolTest, ConcurrentPostsAllRun) {
  struct Case {
    int max_threads;
    int idle_ms;
  };
  const Case cases[] = {{1, 0}, {4, 0}, {4, kStayMs}, {64, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "max_threads " << c.max_threads
                                    << ", idle_ms " << c.idle_ms);
    Starts starts;
    std::atomic<int> runs{0};
    {
      WorkerPool pool(c.max_threads, c.idle_ms, starts.Launcher());
      std::vector<std::thread> posters;
      std::atomic<int> refused{0};
      for (int p = 0; p < 6; ++p) {
        posters.emplace_back([&] {
          for (int i = 0; i < 300; ++i) {
            if (!pool.Post([&runs] { ++runs; }))
              ++refused;
          }
        });
      }
      for (std::thread& poster : posters)
        poster.join();
      EXPECT_EQ(refused.load(), 0);
      EXPECT_TRUE(WaitUntil([&] { return runs.load() == 1800; }));
      EXPECT_LE(pool.threads(), c.max_threads);
    }
    EXPECT_EQ(runs.load(), 1800);
    EXPECT_GE(starts.count.load(), 1);
    if (c.idle_ms == kStayMs) {
      EXPECT_LE(starts.count.load(), c.max_threads);
    }
  }
}

TEST(WorkerPoolTest, EndingThePoolEndsItsIdleWorkers) {
  const int threads_before = ProcessThreads();
  {
    WorkerPool pool(4, kStayMs);
    std::latch all_running(3);
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(pool.Post([&all_running] { all_running.arrive_and_wait(); }));
    ASSERT_TRUE(WaitUntil([&] { return pool.idle_threads() == 3; }));
  }
  EXPECT_TRUE(WaitUntil([&] { return ProcessThreads() <= threads_before; }));
}

TEST(WorkerPoolTest, EndingThePoolLeavesBusyWorkersToFinishTheQueue) {
  const int threads_before = ProcessThreads();
  std::latch release(1);
  std::atomic<bool> running{false};
  std::atomic<int> finished{0};
  {
    WorkerPool pool(1, kStayMs);
    ASSERT_TRUE(pool.Post([&] {
      running = true;
      release.wait();
      ++finished;
    }));
    ASSERT_TRUE(WaitUntil([&] { return running.load(); }));
    ASSERT_TRUE(pool.Post([&finished] { ++finished; }));
    EXPECT_EQ(pool.queued_tasks(), 1);
    // The pool ends while its work is blocked, without waiting for it.
  }
  EXPECT_EQ(finished.load(), 0);
  release.count_down();
  EXPECT_TRUE(WaitUntil([&] { return finished.load() == 2; }));
  EXPECT_TRUE(WaitUntil([&] { return ProcessThreads() <= threads_before; }));
}

}  // namespace
}  // namespace tsq_shell::core
