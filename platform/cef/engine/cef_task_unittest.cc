/*
 * Tests task posting against a TaskEnvironment, which starts the engine's threads and by default
 * uses a clock that the test moves by hand. The usual pattern is to post, let RunUntilIdle finish
 * what is due, then check what ran; delayed work also needs AdvanceClock. Closures often carry raw
 * pointers to locals of the test, so they must have run before those locals go out of scope.
 * Reference counts are checked to show when a queue lets go of a task.
 */
#include "platform/cef/cef_task.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/cef/engine/task_environment.h"
#include "testing/call_log.h"

namespace {

using tsq_platform::cef_engine::TaskEnvironment;
using tsq_testing::CallLog;

constexpr CefThreadId kAllThreads[] = {TID_UI, TID_FILE_USER_BLOCKING, TID_IO,
                                       TID_RENDERER};

// Reports its deletion through a counter outside the object, because the object itself is gone by
// the time a test looks. The private destructor means that it can be destroyed by releasing
// references but not by a plain delete in a test.
class Counted : public CefBaseRefCounted {
 public:
  explicit Counted(std::atomic<int>* deletions) : deletions_(deletions) {}
  void Touch() { ++touches; }
  int touches = 0;

 private:
  ~Counted() override { ++*deletions_; }
  std::atomic<int>* deletions_;
  IMPLEMENT_REFCOUNTING(Counted);
};

TEST(CefTaskTest, EachThreadRunsItsTasksInPostOrder) {
  TaskEnvironment env;
  ASSERT_TRUE(env.started());
  for (CefThreadId thread : kAllThreads) {
    SCOPED_TRACE(thread);
    CallLog recorder;
    for (int i = 0; i < 50; ++i) {
      ASSERT_TRUE(CefPostTask(
          thread,
          base::BindOnce([](CallLog* r, int n) { r->Add(std::to_string(n)); },
                         &recorder, i)));
    }
    // Must finish before |recorder| leaves scope, since the 50 queued closures point to it.
    ASSERT_TRUE(env.RunUntilIdle());
    std::vector<std::string> expected;
    for (int i = 0; i < 50; ++i)
      expected.push_back(std::to_string(i));
    // Comparing the whole list catches lost and repeated tasks as well as a wrong order.
    EXPECT_EQ(recorder.Get(), expected);
  }
}

TEST(CefTaskTest, CurrentlyOnAnswersForExactlyTheRunningThread) {
  TaskEnvironment env;
  ASSERT_TRUE(env.started());
  EXPECT_TRUE(CefCurrentlyOn(TID_UI)) << "the test thread is the UI thread";
  for (CefThreadId running : kAllThreads) {
    std::vector<bool> answers;
    // |answers| is captured by reference and read right afterwards, so this relies on RunOn having
    // finished the closure when it returns.
    ASSERT_TRUE(env.RunOn(running, [&answers] {
      for (CefThreadId asked : kAllThreads)
        answers.push_back(CefCurrentlyOn(asked));
    }));
    // The answers were pushed in the order of kAllThreads, so index i belongs to kAllThreads[i],
    // and exactly the entry of the running thread should be true.
    for (size_t i = 0; i < answers.size(); ++i) {
      EXPECT_EQ(answers[i], kAllThreads[i] == running)
          << "running on " << running << ", asked " << kAllThreads[i];
    }
  }
  // A thread that is not one of the engine's is none of them.
  bool any = false;
  // Joined at once, so |any| is read only after the thread has ended.
  std::thread([&any] {
    for (CefThreadId asked : kAllThreads)
      any = any || CefCurrentlyOn(asked);
  }).join();
  EXPECT_FALSE(any);
}

TEST(CefTaskTest, DelayedTasksWaitForTheClockAndRunInDueOrder) {
  TaskEnvironment env;
  ASSERT_TRUE(env.started());
  for (CefThreadId thread : {TID_UI, TID_IO}) {
    SCOPED_TRACE(thread);
    CallLog recorder;
    // The name is copied into a std::string that the closure owns; the recorder is passed as a
    // pointer and shared by all tasks.
    auto post = [&recorder](CefThreadId t, const char* name, int64_t ms) {
      return CefPostDelayedTask(
          t,
          base::BindOnce([](CallLog* r, std::string s) { r->Add(s); },
                         &recorder, std::string(name)),
          ms);
    };
    // Posted out of due order on purpose, so that running in post order would fail the test.
    ASSERT_TRUE(post(thread, "b300", 300));
    ASSERT_TRUE(post(thread, "a100", 100));
    ASSERT_TRUE(post(thread, "c300", 300));  // Same due time: after b300.
    ASSERT_TRUE(post(thread, "now", 0));
    ASSERT_TRUE(env.RunUntilIdle());
    EXPECT_EQ(recorder.Get(), std::vector<std::string>{"now"});
    // Delays count from the moment of posting, so the second pass works although the clock has
    // already moved. Taking the start of a pass as 0, this reaches 99, just short of a100.
    env.AdvanceClock(99);
    ASSERT_TRUE(env.RunUntilIdle());
    EXPECT_EQ(recorder.Get().size(), 1u) << "one millisecond early";
    env.AdvanceClock(1);
    ASSERT_TRUE(env.RunUntilIdle());
    EXPECT_EQ(recorder.Get(), (std::vector<std::string>{"now", "a100"}));
    // A task posted now for 0 ms runs before later-due tasks, after
    // earlier-due ones.
    ASSERT_TRUE(post(thread, "late-now", 0));
    // "late-now" was posted at 100 and is due at 100. The clock jumps to 600, which makes all
    // three remaining tasks due together; they still run by due time, and b300 precedes c300
    // because it was posted first.
    env.AdvanceClock(500);
    ASSERT_TRUE(env.RunUntilIdle());
    EXPECT_EQ(recorder.Get(), (std::vector<std::string>{
                                  "now", "a100", "late-now", "b300", "c300"}));
  }
}

TEST(CefTaskTest, NegativeDelayRunsAtOnce) {
  TaskEnvironment env;
  ASSERT_TRUE(env.started());
  bool ran = false;
  // With a hand-moved clock that nobody advances, the task can run only if -5 counts as already
  // due.
  ASSERT_TRUE(CefPostDelayedTask(
      TID_UI, base::BindOnce([](bool* r) { *r = true; }, &ran), -5));
  ASSERT_TRUE(env.RunUntilIdle());
  EXPECT_TRUE(ran);
}

TEST(CefTaskTest, RealClockDelaysRunWithoutAdvancing) {
  TaskEnvironment env(TaskEnvironment::ClockKind::kReal);
  ASSERT_TRUE(env.started());
  std::atomic<bool> ran{false};
  ASSERT_TRUE(CefPostDelayedTask(
      TID_IO, base::BindOnce([](std::atomic<bool>* r) { *r = true; }, &ran),
      20));
  // Waits on the condition and not for idleness, because the 20 ms have to pass on the real clock.
  EXPECT_TRUE(env.RunUntil([&ran] { return ran.load(); }));
}

TEST(CefTaskTest, PostingWithoutAnEngineFailsAndReleasesTheTask) {
  std::atomic<int> deletions{0};
  CefRefPtr<Counted> counted(new Counted(&deletions));
  EXPECT_FALSE(CefCurrentlyOn(TID_UI));
  // The closure holds a second reference to |counted|. A failed post has to destroy the closure,
  // or the HasOneRef check below would fail.
  EXPECT_FALSE(CefPostTask(TID_IO, base::BindOnce(&Counted::Touch, counted)));
  EXPECT_TRUE(counted->HasOneRef());
  {
    TaskEnvironment env;
    ASSERT_TRUE(env.started());
    // Queued but never due: dropped at shutdown, and its reference with it.
    ASSERT_TRUE(CefPostDelayedTask(
        TID_IO, base::BindOnce(&Counted::Touch, counted), 1000));
    // The queue still holds the closure, and with it a reference.
    EXPECT_FALSE(counted->HasOneRef());
  }
  // Leaving the block shut the engine down at time 0, long before the task was due at 1000. Its
  // reference came back and Touch did not run.
  EXPECT_TRUE(counted->HasOneRef());
  EXPECT_EQ(counted->touches, 0);
  // The engine is gone again, so posting fails just as it did before one was started.
  EXPECT_FALSE(CefPostTask(TID_UI, base::BindOnce(&Counted::Touch, counted)));
  counted = nullptr;
  // Exactly one deletion shows that none of the dropped closures released a reference too many or
  // kept one.
  EXPECT_EQ(deletions, 1);
}

TEST(CefTaskTest, OnlyOneEngineRunsAtATime) {
  TaskEnvironment first;
  ASSERT_TRUE(first.started());
  TaskEnvironment second;
  // Starting a second engine is reported through started() and must not disturb the first.
  EXPECT_FALSE(second.started());
  // The first keeps working.
  bool ran = false;
  ASSERT_TRUE(first.RunOn(TID_IO, [&ran] { ran = true; }));
  EXPECT_TRUE(ran);
}

class CountingTask : public CefTask {
 public:
  explicit CountingTask(std::atomic<int>* runs) : runs_(runs) {}
  void Execute() override {
    // Checked inside the task, because the thread it runs on can be seen only from there.
    EXPECT_TRUE(CefCurrentlyOn(TID_FILE_USER_BLOCKING));
    ++*runs_;
  }

 private:
  std::atomic<int>* runs_;
  IMPLEMENT_REFCOUNTING(CountingTask);
};

TEST(CefTaskTest, TaskObjectsRunOnceAndAreReleased) {
  TaskEnvironment env;
  ASSERT_TRUE(env.started());
  std::atomic<int> runs{0};
  CefRefPtr<CefTask> task(new CountingTask(&runs));
  ASSERT_TRUE(CefPostTask(TID_FILE_USER_BLOCKING, task));
  // Adds 10 where the other task adds 1, so the total tells them apart: 11 means each ran once,
  // while a repeated run would give 12 or 21.
  ASSERT_TRUE(CefPostTask(TID_FILE_USER_BLOCKING,
                          CefCreateClosureTask(base::BindOnce(
                              [](std::atomic<int>* r) { *r += 10; }, &runs))));
  ASSERT_TRUE(env.RunUntilIdle());
  EXPECT_EQ(runs, 11);
  // The queue has let go of the task after running it, leaving the test's own reference.
  EXPECT_TRUE(task->HasOneRef());
}

TEST(CefTaskTest, BoundReferenceKeepsTheReceiverAliveUntilTheTaskRuns) {
  TaskEnvironment env;
  ASSERT_TRUE(env.started());
  std::atomic<int> deletions{0};
  // |raw| takes no reference of its own. The one bound into the closure below is the only one, so
  // the object lives exactly as long as the closure.
  auto* raw = new Counted(&deletions);
  ASSERT_TRUE(CefPostDelayedTask(
      TID_IO, base::BindOnce(&Counted::Touch, CefRefPtr<Counted>(raw)), 10));
  ASSERT_TRUE(env.RunUntilIdle());
  // Not due yet: the clock stands at 0 and the task waits for 10.
  EXPECT_EQ(deletions, 0);
  env.AdvanceClock(10);
  ASSERT_TRUE(env.RunUntilIdle());
  EXPECT_EQ(deletions, 1) << "the task's reference was the last";
}

TEST(CefTaskTest, MessageLoopRunsUntilQuitFromAnotherThread) {
  TaskEnvironment env;
  ASSERT_TRUE(env.started());
  std::vector<int> order;
  CefPostTask(
      TID_UI,
      base::BindOnce([](std::vector<int>* o) { o->push_back(1); }, &order));
  // The first UI task was queued before this one, and the UI task posted from here lands behind
  // it. The quit is posted by that later UI task, so 1 has been recorded by the time the loop
  // ends.
  CefPostTask(TID_IO, base::BindOnce([] {
                CefPostTask(TID_UI, base::BindOnce([] {
                              // Quit from the IO thread once the UI ran this.
                              CefPostTask(
                                  TID_IO, base::BindOnce([] {
                                    tsq_platform::cef_engine::TaskRuntime::Get()
                                        ->QuitMessageLoop();
                                  }));
                            }));
              }));
  // Returns once the IO thread has called QuitMessageLoop; a lost quit would hang the test here.
  env.runtime().RunMessageLoop();
  EXPECT_EQ(order, std::vector<int>{1});
}

TEST(BindOnceTest, BindsLeadingArgumentsAndMovesMoveOnlyOnes) {
  auto add = base::BindOnce([](int a, int b) { return a + b; }, 2);
  // The bound 2 becomes the first argument and 3 the second, giving 5. Running consumes the
  // callback, which is why it is null afterwards.
  EXPECT_EQ(std::move(add).Run(3), 5);
  EXPECT_TRUE(add.is_null());

  // The unique_ptr cannot be copied, so this compiles only if it is moved into the callback and
  // moved on into the lambda.
  auto take =
      base::BindOnce([](std::unique_ptr<int> p, int* out) { *out = *p; },
                     std::make_unique<int>(7));
  int out = 0;
  std::move(take).Run(&out);
  EXPECT_EQ(out, 7);

  // A bound lvalue-reference parameter sees the stored copy.
  auto ref = base::BindOnce(
      [](std::string& s) {
        s += "!";
        return s;
      },
      std::string("hi"));
  EXPECT_EQ(std::move(ref).Run(), "hi!");

  // A plain struct without a reference count, so base::Unretained is needed to bind its address.
  // The caller must then keep it alive until the callback has run.
  struct Target {
    int value = 0;
    void Set(int v) { value = v; }
  } target;
  base::BindOnce(&Target::Set, base::Unretained(&target), 9).Run();
  EXPECT_EQ(target.value, 9);
}

}  // namespace
