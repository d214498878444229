/*
 * Exercises deadline arithmetic, the recursive lock, the condition variable and the three thread
 * classes with real threads. Events and atomic flags hold a thread at a known point, so most
 * orderings are forced rather than hoped for. Misuse is judged by its effect and by the exact
 * ERROR lines, which LoggedErrors redirects to a temporary folder and reads back. Threads that
 * delete themselves cannot be joined, so those tests wait for a signal or count from the
 * destructor before the stack objects the thread points to go out of scope.
 */
#include "shell/core/synchronization.h"

#include <pthread.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "shell/core/logging.h"

namespace tsq_shell::core {
namespace {

// Upper bound for waits that should end much sooner; it is reached only when something is broken,
// so a failing test reports instead of hanging.
constexpr int kLongWaitMs = 10000;

// Sends ERROR lines to a temporary file so a test can read back the messages
// the thread classes logged, without their prefixes.
class LoggedErrors {
 public:
  LoggedErrors() {
    // Logging is shut down before it is set up again, so that later lines go to this object's own
    // folder and not to an earlier destination.
    ShutdownLogging();
    std::string pattern = testing::TempDir() + "/tsq_sync_XXXXXX";
    // mkdtemp replaces the X characters inside the string's own buffer, hence data() on a
    // non-const string. On failure folder_ stays empty.
    if (mkdtemp(pattern.data()))
      folder_ = pattern;
    ok_ = InitLogging("browser", ERROR, DefaultLogSizeLimit(), folder_.c_str());
  }
  ~LoggedErrors() {
    // The log is closed before its folder is removed. Logging stays shut down afterwards; the next
    // LoggedErrors starts it again.
    ShutdownLogging();
    std::filesystem::remove_all(folder_);
  }

  bool ok() const { return ok_; }

  std::vector<std::string> Messages() const {
    // Flushing first brings lines that are still buffered into the file that is about to be read.
    FlushLog();
    std::ifstream file(folder_ + "/browser.log");
    std::vector<std::string> messages;
    for (std::string line; std::getline(file, line);) {
      // Cuts after the first "] ", so a line "[prefix] text" becomes "text". A line without that
      // mark is kept whole and shows up in the comparison.
      const size_t end = line.find("] ");
      messages.push_back(end == std::string::npos ? line
                                                  : line.substr(end + 2));
    }
    return messages;
  }

 private:
  std::string folder_;
  bool ok_ = false;
};

// A flag that one thread raises and others wait for.
class Event {
 public:
  void Signal() {
    MutexLock lock(&mutex_);
    signaled_ = true;
    // The broadcast is sent with the lock held, so a woken waiter cannot return from Wait(), and
    // perhaps destroy this Event, before the broadcast is done.
    condition_.SignalAll();
  }
  // True once signalled; false after kLongWaitMs without it.
  bool Wait() {
    MutexLock lock(&mutex_);
    struct timeval now = {};
    gettimeofday(&now, nullptr);
    // One absolute deadline serves all rounds of the loop; a wake without a signal therefore does
    // not extend the total wait.
    const struct timespec deadline = ComputeDeadline(now, kLongWaitMs);
    while (!signaled_) {
      if (!condition_.WaitUntil(&mutex_, deadline))
        break;
    }
    // The flag decides, not the result of the last wait: a signal that arrives just as the time
    // runs out still counts as success.
    return signaled_;
  }
  bool IsSignaled() {
    MutexLock lock(&mutex_);
    return signaled_;
  }

 private:
  Mutex mutex_;
  ConditionVariable condition_;
  bool signaled_ = false;
};

// Records the order of what happened to a thread; outlives the thread.
class Journal {
 public:
  // Callers on several threads append here; the order of entries is the order in which they
  // obtained the lock.
  void Add(const std::string& entry) {
    MutexLock lock(&mutex_);
    entries_.push_back(entry);
  }
  std::vector<std::string> entries() {
    // Returns a copy made under the lock, so the caller can compare it while other threads still
    // add entries.
    MutexLock lock(&mutex_);
    return entries_;
  }

 private:
  Mutex mutex_;
  std::vector<std::string> entries_;
};

// A thread whose body is a function; records its run count and system handle.
class FunctionThread : public Thread {
 public:
  explicit FunctionThread(std::function<void()> body, bool joinable = true)
      : Thread(joinable), body_(std::move(body)) {}

  void Run() override {
    // Stored before the atomic run count is raised. A thread that sees runs() above 0 may
    // therefore read handle_seen() without a lock.
    handle_seen_ = pthread_self();
    ++runs_;
    body_();
  }

  int runs() const { return runs_; }
  pthread_t handle_seen() const { return handle_seen_; }

 private:
  std::function<void()> body_;
  std::atomic<int> runs_ = 0;
  pthread_t handle_seen_ = {};
};

// ---- Deadlines -------------------------------------------------------------

TEST(ComputeDeadlineTest, CarriesNanosecondsIntoSeconds) {
  struct Case {
    time_t seconds;
    suseconds_t microseconds;
    int ms;
    time_t deadline_seconds;
    long deadline_nanoseconds;
  };
  // Traced: 12.6 s plus 1500 ms is 14.1 s, so 14 and 100000000. Adding 400 ms lands exactly on 13
  // s, where the nanoseconds must become 0 and not 1000000000. An hour, 3600000 ms, is 3.6e12 ns
  // and would overflow a 32-bit product. A wait of -5 counts as 0 and leaves 250 microseconds, or
  // 250000 ns.
  const Case kCases[] = {
      {12, 600000, 1500, 14, 100000000},
      {12, 600000, 400, 13, 0},
      {12, 600000, 0, 12, 600000000},
      {12, 999999, 999, 13, 998999000},
      {12, 0, 3600000, 3612, 0},
      {12, 250, -5, 12, 250000},
      {1700000000, 1, 1, 1700000000, 1001000},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(testing::Message() << "case " << i);
    struct timeval now = {};
    now.tv_sec = c.seconds;
    now.tv_usec = c.microseconds;
    const struct timespec deadline = ComputeDeadline(now, c.ms);
    EXPECT_EQ(deadline.tv_sec, c.deadline_seconds);
    EXPECT_EQ(deadline.tv_nsec, c.deadline_nanoseconds);
  }
}

// ---- Mutex and ConditionVariable -------------------------------------------

TEST(MutexTest, IsRecursiveAndExcludesOtherThreads) {
  Mutex mutex;
  mutex.Lock();
  mutex.Lock();
  std::atomic<bool> other_locked = false;
  std::thread other([&] {
    mutex.Lock();
    other_locked = true;
    mutex.Unlock();
  });
  // Undoes one of two locks. A lock that was not counted would be free here and could let the
  // other thread in.
  mutex.Unlock();
  // Still held once: the other thread cannot have it yet.
  EXPECT_FALSE(other_locked);
  // The second unlock must come before the join, otherwise the other thread would wait for the
  // lock and this one for the thread.
  mutex.Unlock();
  other.join();
  EXPECT_TRUE(other_locked);
}

TEST(MutexTest, GuardsACounterAcrossThreads) {
  Mutex mutex;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        MutexLock lock(&mutex);
        // Nested on purpose: the inner guard's unlock must leave the outer one in force. The
        // counter is a plain long, so lost exclusion would show as a total below 80000.
        MutexLock again(&mutex);
        ++counter;
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(counter, 4 * 20000);
}

TEST(ConditionVariableTest, TimedWaitReportsTimeOut) {
  Mutex mutex;
  ConditionVariable condition;
  // The guard takes the lock exactly once, as the waits require. Nobody signals, and for 0 ms the
  // deadline is already reached at the call.
  MutexLock lock(&mutex);
  EXPECT_FALSE(condition.WaitWithTimeout(&mutex, 30));
  EXPECT_FALSE(condition.WaitWithTimeout(&mutex, 0));
}

TEST(ConditionVariableTest, TimedWaitReportsSignal) {
  for (bool signal_all : {false, true}) {
    SCOPED_TRACE(signal_all ? "SignalAll" : "SignalOne");
    Mutex mutex;
    ConditionVariable condition;
    bool ready = false;
    MutexLock lock(&mutex);
    // The signaller can take the lock only once this thread waits.
    std::thread signaller([&] {
      MutexLock inner(&mutex);
      ready = true;
      if (signal_all)
        condition.SignalAll();
      else
        condition.SignalOne();
    });
    bool woken = true;
    // Testing ready as well as the result covers a wake without a signal; the loop then waits
    // again. It gives up only on time-out or error.
    while (!ready && woken)
      woken = condition.WaitWithTimeout(&mutex, kLongWaitMs);
    EXPECT_TRUE(woken);
    EXPECT_TRUE(ready);
    // The signaller needs the lock to finish if the wait gave up early, so it is released around
    // the join. It is taken again because the guard unlocks once more at the end of the scope.
    mutex.Unlock();
    signaller.join();
    mutex.Lock();
  }
}

TEST(ConditionVariableTest, SignalAllWakesEveryWaiter) {
  constexpr int kWaiters = 6;
  Mutex mutex;
  ConditionVariable condition;
  bool go = false;
  int waiting = 0;
  int woken = 0;
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      MutexLock lock(&mutex);
      // Counted under the lock, which the waiter gives up only inside Wait(). Whoever reads the
      // full count under the same lock knows that all waiters are already waiting.
      ++waiting;
      while (!go)
        condition.Wait(&mutex);
      ++woken;
    });
  }
  for (;;) {
    // Taken anew in each round and released at its end, which gives the waiters their chance to
    // enter. The break also releases it before the joins below.
    MutexLock lock(&mutex);
    if (waiting == kWaiters) {
      go = true;
      condition.SignalAll();
      break;
    }
  }
  for (std::thread& waiter : waiters)
    waiter.join();
  EXPECT_EQ(woken, kWaiters);
}

// ---- Thread ----------------------------------------------------------------

TEST(ThreadTest, StartTwiceRunsOnce) {
  LoggedErrors errors;
  ASSERT_TRUE(errors.ok());
  FunctionThread thread([] {});
  EXPECT_EQ(thread.state(), Thread::NOT_STARTED);
  EXPECT_TRUE(thread.joinable());
  ASSERT_TRUE(thread.Start());
  EXPECT_EQ(thread.state(), Thread::STARTED);
  EXPECT_FALSE(thread.Start());
  EXPECT_TRUE(thread.Join());
  EXPECT_EQ(thread.state(), Thread::JOINED);
  EXPECT_EQ(thread.runs(), 1);
  EXPECT_EQ(errors.Messages(),
            std::vector<std::string>{"Thread Start() called for thread that is "
                                     "not in a NOT_STARTED state."});
}

// Joining before the start and joining twice give the same message, since neither finds the state
// STARTED. The log is read after the inner scope, so a line from the destructor would also be
// caught.
TEST(ThreadTest, JoinMisuseIsRefused) {
  LoggedErrors errors;
  ASSERT_TRUE(errors.ok());
  const std::string kNotStarted =
      "Thread Join() call made to thread that was not started.";
  {
    FunctionThread thread([] {});
    EXPECT_FALSE(thread.Join());  // before Start
    ASSERT_TRUE(thread.Start());
    EXPECT_TRUE(thread.Join());
    EXPECT_FALSE(thread.Join());  // a second time
    EXPECT_FALSE(thread.Start());
  }
  EXPECT_EQ(errors.Messages(),
            (std::vector<std::string>{
                kNotStarted, kNotStarted,
                "Thread Start() called for thread that is not in a "
                "NOT_STARTED state."}));
}

TEST(ThreadTest, DetachedThreadRefusesJoinAndDeletesItself) {
  LoggedErrors errors;
  ASSERT_TRUE(errors.ok());
  Event release;
  Event destroyed;
  class Detached : public FunctionThread {
   public:
    Detached(Event* release, Event* destroyed)
        : FunctionThread([release] { release->Wait(); }, false),
          destroyed_(destroyed) {}
    ~Detached() override { destroyed_->Signal(); }

   private:
    Event* destroyed_;
  };
  // Owned by its own thread once started.
  auto* thread = new Detached(&release, &destroyed);
  EXPECT_FALSE(thread->joinable());
  ASSERT_TRUE(thread->Start());
  // The body is held on release, so the object is still alive here.
  EXPECT_FALSE(thread->Join());
  // From here on the object may vanish at any moment, so the pointer is not used again.
  release.Signal();
  EXPECT_TRUE(destroyed.Wait());
  EXPECT_EQ(errors.Messages(),
            std::vector<std::string>{
                "Thread Join() call made to thread that is not joinable."});
}

TEST(ThreadTest, ManyShortDetachedThreadsEachDeleteThemselvesOnce) {
  // A detached thread may end and delete itself before Start() returns; the
  // sanitizers would report Start() touching the object after that.
  constexpr int kThreads = 200;
  Mutex mutex;
  ConditionVariable all_gone;
  int destroyed = 0;
  class Quick : public Thread {
   public:
    Quick(Mutex* mutex, ConditionVariable* all_gone, int* destroyed)
        : Thread(false),
          mutex_(mutex),
          all_gone_(all_gone),
          destroyed_(destroyed) {}
    ~Quick() override {
      // The count and the broadcast share the lock with the waiting test, so no destruction can
      // slip in between its check of the count and its wait.
      MutexLock lock(mutex_);
      ++*destroyed_;
      all_gone_->SignalAll();
    }
    void Run() override {}

   private:
    Mutex* mutex_;
    ConditionVariable* all_gone_;
    int* destroyed_;
  };
  for (int i = 0; i < kThreads; ++i)
    ASSERT_TRUE((new Quick(&mutex, &all_gone, &destroyed))->Start());
  MutexLock lock(&mutex);
  bool woken = true;
  // Threads that ended before the lock was taken are already in the count. The time limit starts
  // afresh after each wake, so it bounds the gap between destructions, not the total.
  while (destroyed < kThreads && woken)
    woken = all_gone.WaitWithTimeout(&mutex, kLongWaitMs);
  EXPECT_EQ(destroyed, kThreads);
}

TEST(ThreadTest, JoinableThreadDestroyedWithoutJoinIsLogged) {
  LoggedErrors errors;
  ASSERT_TRUE(errors.ok());
  pthread_t system_thread;
  {
    FunctionThread thread([] {});
    ASSERT_TRUE(thread.Start());
    // Reap the system thread behind the object's back, so the object can be
    // destroyed safely while it still believes the thread is running.
    while (thread.runs() == 0)
      std::this_thread::yield();
    system_thread = thread.handle_seen();
    // A direct system join leaves the object's state at STARTED, which is what its destructor
    // complains about. It also ensures that the thread no longer uses the object when the scope
    // ends.
    ASSERT_EQ(pthread_join(system_thread, nullptr), 0);
  }
  {
    // This object and the joined one below must add no error line; the single expected message
    // belongs to the first block.
    FunctionThread never_started([] {});
  }
  {
    FunctionThread joined([] {});
    ASSERT_TRUE(joined.Start());
    ASSERT_TRUE(joined.Join());
  }
  EXPECT_EQ(errors.Messages(),
            std::vector<std::string>{
                "Joinable thread destroyed without a call to join()."});
}

TEST(ThreadTest, PostRunFollowsRunOnTheSameThread) {
  Journal journal;
  class Ordered : public Thread {
   public:
    explicit Ordered(Journal* journal) : journal_(journal) {}
    void Run() override {
      run_thread_ = std::this_thread::get_id();
      journal_->Add("run");
    }
    void PostRun() override {
      EXPECT_EQ(std::this_thread::get_id(), run_thread_);
      journal_->Add("post-run");
    }
    // Written by the new thread and read by the test only after Join(), which makes a plain member
    // sufficient.
    std::thread::id run_thread_;

   private:
    Journal* journal_;
  };
  Ordered thread(&journal);
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(thread.Join());
  EXPECT_NE(thread.run_thread_, std::this_thread::get_id());
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"run", "post-run"}));
}

// ---- StoppableThread -------------------------------------------------------

class Looper : public StoppableThread {
 public:
  void Run() override {
    while (!stop_requested()) {
      loops_.fetch_add(1);
      Sleep(1);
    }
    // Set as the last act of the body, so a test that finds it true after Stop() knows that Stop()
    // waited for the end.
    run_ended_ = true;
  }

  std::atomic<int> loops_ = 0;
  std::atomic<bool> run_ended_ = false;

 private:
  static void Sleep(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

TEST(StoppableThreadTest, StopJoinsOnce) {
  LoggedErrors errors;
  ASSERT_TRUE(errors.ok());
  Looper thread;
  EXPECT_FALSE(thread.stop_requested());
  ASSERT_TRUE(thread.Start());
  // Waits for a first round, so that Stop() meets a loop that is really running.
  while (thread.loops_ == 0)
    std::this_thread::yield();
  thread.Stop();
  // Stop() returned only after the body ended: it joined.
  EXPECT_TRUE(thread.run_ended_);
  EXPECT_EQ(thread.state(), Thread::JOINED);
  EXPECT_TRUE(thread.stop_requested());
  // A second Stop() does not join again (a second Join would log an error).
  thread.Stop();
  EXPECT_EQ(thread.state(), Thread::JOINED);
  EXPECT_TRUE(errors.Messages().empty());
}

// The flag may be raised before the body makes its first check or shortly after. Both orders must
// end the loop, and Stop() must still join.
TEST(StoppableThreadTest, StopBeforeTheLoopStartsEndsItAtOnce) {
  Looper thread;
  ASSERT_TRUE(thread.Start());
  thread.Stop();
  EXPECT_TRUE(thread.run_ended_);
}

// ---- AbandonableThread -----------------------------------------------------

// Its body waits for release (when given); it records run end and deletion.
class Worker : public AbandonableThread {
 public:
  Worker(Journal* journal, Event* release, Event* destroyed)
      : journal_(journal), release_(release), destroyed_(destroyed) {}
  ~Worker() override {
    // Written before the signal, so a test that has waited for destroyed finds this entry in the
    // journal.
    journal_->Add("destroyed");
    destroyed_->Signal();
  }
  void Run() override {
    if (release_)
      release_->Wait();
    journal_->Add("run ended");
  }

 private:
  Journal* journal_;
  Event* release_;
  Event* destroyed_;
};

// The second wait, with 0 ms, shows that the end of the work is remembered as a state and not
// merely signalled once.
TEST(AbandonableThreadTest, FinishedWorkIsSeenAtOnce) {
  Journal journal;
  Event destroyed;
  auto* worker = new Worker(&journal, nullptr, &destroyed);
  EXPECT_FALSE(worker->joinable());
  ASSERT_TRUE(worker->Start());
  EXPECT_TRUE(worker->WaitWithTimeout(kLongWaitMs));
  // Finished before this call: still true, and the object still alive.
  EXPECT_TRUE(worker->WaitWithTimeout(0));
  EXPECT_FALSE(destroyed.IsSignaled());
  worker->SafeToDelete();
  EXPECT_TRUE(destroyed.Wait());
  EXPECT_EQ(journal.entries(),
            (std::vector<std::string>{"run ended", "destroyed"}));
}

TEST(AbandonableThreadTest, TimedOutWorkDeletesItselfAfterBothSidesAreDone) {
  Journal journal;
  Event release;
  Event destroyed;
  auto* worker = new Worker(&journal, &release, &destroyed);
  ASSERT_TRUE(worker->Start());
  EXPECT_FALSE(worker->WaitWithTimeout(50));
  // Noted before the release is signalled, which fixes the order of all three entries: the body
  // cannot end earlier.
  journal.Add("safe to delete");
  worker->SafeToDelete();
  // The owner has let go; the body is still running, so nothing is deleted.
  EXPECT_FALSE(destroyed.IsSignaled());
  release.Signal();
  EXPECT_TRUE(destroyed.Wait());
  EXPECT_EQ(
      journal.entries(),
      (std::vector<std::string>{"safe to delete", "run ended", "destroyed"}));
}

TEST(AbandonableThreadTest, WorkEndingFirstWaitsForTheOwner) {
  Journal journal;
  Event destroyed;
  auto* worker = new Worker(&journal, nullptr, &destroyed);
  ASSERT_TRUE(worker->Start());
  // Once the body has ended and the thread has reported it, the worker must
  // stay alive until the owner lets it go.
  ASSERT_TRUE(worker->WaitWithTimeout(30000));
  // The exact list matters: a "destroyed" entry here would mean that the thread did not wait for
  // SafeToDelete().
  EXPECT_EQ(journal.entries(), std::vector<std::string>{"run ended"});
  EXPECT_FALSE(destroyed.IsSignaled());
  worker->SafeToDelete();
  EXPECT_TRUE(destroyed.Wait());
}

// Odd workers are held back and waits last 0, 1 or 2 ms, so six combinations repeat: worker 1 is
// held and waited for 1 ms, worker 4 runs freely with the same wait.
TEST(AbandonableThreadTest, ManyWorkersRaceTheirOwners) {
  constexpr int kWorkers = 64;
  Journal journal;
  // Workers keep raw pointers to these events. Holding each by unique_ptr keeps its address fixed
  // when the vector grows.
  std::vector<std::unique_ptr<Event>> destroyed;
  std::vector<std::unique_ptr<Event>> releases;
  for (int i = 0; i < kWorkers; ++i) {
    destroyed.push_back(std::make_unique<Event>());
    releases.push_back(std::make_unique<Event>());
    // Every other worker finishes at once; the rest wait for release.
    auto* worker = new Worker(&journal, i % 2 ? releases.back().get() : nullptr,
                              destroyed.back().get());
    ASSERT_TRUE(worker->Start());
    // The result is ignored because both outcomes are valid; what counts is that each worker is
    // destroyed in the end.
    worker->WaitWithTimeout(i % 3);
    worker->SafeToDelete();
  }
  // Sent after all owners have let go, so for the held workers the end of the body always comes
  // last.
  for (auto& release : releases)
    release->Signal();
  // Also keeps the journal and the events alive until each worker has reported its destruction.
  for (auto& event : destroyed)
    EXPECT_TRUE(event->Wait());
}

}  // namespace
}  // namespace tsq_shell::core
