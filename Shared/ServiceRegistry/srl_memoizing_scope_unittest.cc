/*
 * Checks that a scope makes one instance per identifier, remembers even a none answer, and does
 * not leave callers hanging when a factory throws or asks for itself. The simple cases run on the
 * test's own thread. Those with a waiter need a fixed order, which HeldCreation sets up with two
 * latches: the creator stops inside its factory, a second caller arrives, and then the factory is
 * let go. The fixture records faults, so a test can check what was reported as well as what was
 * answered.
 */
#include "Shared/ServiceRegistry/srl_memoizing_scope.h"

#include <atomic>
#include <future>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "Shared/ServiceRegistry/test/registry_test_support.h"
#include "testing/wait_until.h"

namespace tsq_shared {
namespace {

using test::RecordingFaults;

// Two records; only their addresses matter.
const int kRecordA = 0;
const int kRecordB = 0;

class SRLMemoizingScopeTest : public testing::Test {
 protected:
  RecordingFaults faults_;
  SRLMemoizingScope scope_;
};

TEST_F(SRLMemoizingScopeTest, MakesOnceAndAnswersTheCachedInstance) {
  int calls = 0;
  auto factory = [&] {
    ++calls;
    return std::make_shared<Object>();
  };
  bool created = false;
  std::shared_ptr<Object> first =
      scope_.InstanceForIdentifier(&kRecordA, &created, factory);
  EXPECT_TRUE(created);
  bool later = true;  // Not written for a cached answer.
  EXPECT_EQ(first, scope_.InstanceForIdentifier(&kRecordA, &later, factory));
  EXPECT_TRUE(later);
  EXPECT_EQ(1, calls);
  // Another record is made on its own.
  EXPECT_NE(first, scope_.InstanceForIdentifier(&kRecordB, nullptr, factory));
  EXPECT_EQ(2, calls);
  EXPECT_EQ(2u, scope_.Instances().size());
}

TEST_F(SRLMemoizingScopeTest, ANoneAnswerIsCachedToo) {
  int calls = 0;
  auto factory = [&]() -> std::shared_ptr<Object> {
    ++calls;
    return nullptr;
  };
  // The scope looks for the map entry, not for a non-null value, so the second call finds the
  // stored null and does not run the factory. Instances() skips that entry, which is why it is
  // empty below.
  EXPECT_EQ(nullptr, scope_.InstanceForIdentifier(&kRecordA, nullptr, factory));
  EXPECT_EQ(nullptr, scope_.InstanceForIdentifier(&kRecordA, nullptr, factory));
  EXPECT_EQ(1, calls);
  EXPECT_TRUE(scope_.Instances().empty());
  EXPECT_TRUE(faults_.messages().empty());
}

// Runs the creator on a thread of its own, holds it inside its factory and
// lets a second caller arrive and wait before the creator goes on.
class HeldCreation {
 public:
  HeldCreation(SRLMemoizingScope* scope,
               std::function<std::shared_ptr<Object>()> finish)
      : scope_(scope) {
    creator_ = std::thread([this, finish] {
      try {
        creator_result_ = scope_->InstanceForIdentifier(
            &kRecordA, &creator_flag_, [this, finish] {
              // Signalled from inside the factory, when the creation lock is already in the
              // scope's map, so the second caller cannot become the creator.
              entered_.count_down();
              released_.wait();
              return finish();
            });
      } catch (...) {
        // An exception that left the thread's function would end the process, so it is kept here
        // for the test to look at after the join.
        creator_error_ = std::current_exception();
      }
    });
    entered_.wait();
    waiter_ = std::thread([this] {
      // Starts as true so that a false afterwards proves the scope wrote it.
      waiter_flag_ = true;
      waiter_result_ = scope_->InstanceForIdentifier(
          &kRecordA, &waiter_flag_, [] { return std::make_shared<Object>(); });
    });
    // The creator and the waiter both hold the creation lock now.
    waiting_ = tsq_testing::WaitUntil([this] {
      // The lock has three references at this point, the map's, the creator's and the waiter's,
      // and the map's is not counted. The waiter may not have blocked yet, but it has already
      // taken the waiting path.
      return scope_->CreationLockHoldersForTesting(&kRecordA) == 2;
    });
  }
  // A failed ASSERT_TRUE leaves the test early, and destroying a thread that was not joined would
  // end the process.
  ~HeldCreation() { Finish(); }

  void Finish() {
    // Tests call this themselves and the destructor calls it again. A second pass would count the
    // latch below zero and join threads that are already joined.
    if (finished_)
      return;
    finished_ = true;
    released_.count_down();
    creator_.join();
    waiter_.join();
  }

  bool waiting() const { return waiting_; }
  std::shared_ptr<Object> creator_result_;
  std::shared_ptr<Object> waiter_result_;
  bool creator_flag_ = false;
  bool waiter_flag_ = false;
  std::exception_ptr creator_error_;

 private:
  SRLMemoizingScope* const scope_;
  std::latch entered_{1};
  std::latch released_{1};
  // Both threads are started in the constructor's body, when every member, including those
  // declared after them, is already initialised.
  std::thread creator_;
  std::thread waiter_;
  bool waiting_ = false;
  bool finished_ = false;
};

TEST_F(SRLMemoizingScopeTest, AConcurrentFirstRequestWaitsForTheCreator) {
  auto made = std::make_shared<Object>();
  HeldCreation creation(&scope_, [made] { return made; });
  ASSERT_TRUE(creation.waiting());
  creation.Finish();
  EXPECT_EQ(made, creation.creator_result_);
  EXPECT_EQ(made, creation.waiter_result_);
  EXPECT_TRUE(creation.creator_flag_);
  EXPECT_FALSE(creation.waiter_flag_);
  // The creator removes the lock in the same step that caches the instance, so no holders are left
  // to count.
  EXPECT_EQ(0, scope_.CreationLockHoldersForTesting(&kRecordA));
  EXPECT_TRUE(faults_.messages().empty());
}

TEST_F(SRLMemoizingScopeTest, AThrowingFactoryWakesItsWaitersWithAFault) {
  HeldCreation creation(&scope_, []() -> std::shared_ptr<Object> {
    throw std::runtime_error("factory failed");
  });
  ASSERT_TRUE(creation.waiting());
  creation.Finish();
  // The creator's caller gets the exception; the waiter, instead of waiting
  // for ever, gets none and the fault.
  EXPECT_TRUE(creation.creator_error_);
  EXPECT_EQ(nullptr, creation.waiter_result_);
  EXPECT_FALSE(creation.waiter_flag_);
  EXPECT_EQ((std::vector<std::string>{"We blocked waiting on instance creation "
                                      "but no instance was created."}),
            faults_.messages());
  // Nothing was cached, so the next request makes the instance.
  bool created = false;
  // This also shows that the failed creation removed its lock: with a stale one in the map, this
  // call would be taken for a waiter and learn false.
  EXPECT_TRUE(scope_.InstanceForIdentifier(
      &kRecordA, &created, [] { return std::make_shared<Object>(); }));
  EXPECT_TRUE(created);
}

// The inner call finds a creation lock made by its own thread and reports the fault before trying
// to lock it. The outer creation is not disturbed and still answers its instance.
TEST_F(SRLMemoizingScopeTest, AFactoryAskingForItselfGetsAFaultNotADeadlock) {
  std::shared_ptr<Object> inner;
  bool inner_flag = true;
  std::shared_ptr<Object> outer =
      scope_.InstanceForIdentifier(&kRecordA, nullptr, [&] {
        inner = scope_.InstanceForIdentifier(
            &kRecordA, &inner_flag, [] { return std::make_shared<Object>(); });
        return std::make_shared<Object>();
      });
  EXPECT_TRUE(outer);
  EXPECT_EQ(nullptr, inner);
  EXPECT_FALSE(inner_flag);
  EXPECT_EQ(1u, faults_.messages().size());
}

TEST_F(SRLMemoizingScopeTest, ManyThreadsGetOneInstancePerRecord) {
  constexpr int kThreads = 8;
  std::atomic<int> calls{0};
  // Holds the threads until all eight have arrived, so that their first requests are likely to
  // overlap.
  std::latch start(kThreads);
  std::vector<std::shared_ptr<Object>> results(kThreads);
  // Not a vector of bool, which packs several flags into one byte, so threads writing neighbouring
  // elements would race.
  std::vector<char> created(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      // Must start as false, because a thread that arrives after the instance is cached gets its
      // flag back unwritten.
      bool flag = false;
      results[t] = scope_.InstanceForIdentifier(&kRecordA, &flag, [&] {
        calls.fetch_add(1);
        return std::make_shared<Object>();
      });
      created[t] = flag;
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(1, calls.load());
  // One creator is expected however the threads interleave; the other seven either waited or found
  // the cached instance.
  EXPECT_EQ(1, std::count(created.begin(), created.end(), 1));
  for (const auto& result : results)
    EXPECT_EQ(results[0], result);
}

}  // namespace
}  // namespace tsq_shared
