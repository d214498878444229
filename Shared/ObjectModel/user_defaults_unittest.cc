/*
 * Exercises the in-memory store through its observers: which changes they hear, removal from
 * inside a call, and removal from a second thread while a call is running. The last case uses
 * promises to hold the observer inside its call, so the order of events does not depend on sleeps.
 */
#include "Shared/ObjectModel/user_defaults.h"

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tsq_shared {
namespace {

TEST(InProcessUserDefaultsTest, ObserversHearChangesOfTheirKeyOnly) {
  InProcessUserDefaults defaults;
  std::vector<bool> seen;
  uint64_t token = defaults.AddObserver(
      "Verbose",
      [&](const std::string& key) {
        EXPECT_EQ("Verbose", key);
        seen.push_back(defaults.GetBool(key));
      },
      /*initial=*/true);
  defaults.SetBool("Other", true);
  defaults.SetBool("Verbose", true);
  defaults.RemoveValue("Verbose");
  defaults.RemoveObserver(token);
  defaults.SetBool("Verbose", true);
  // The initial call reads false, setting gives true and removing the value gives false; the other
  // key and the change after removal add nothing.
  EXPECT_EQ((std::vector<bool>{false, true, false}), seen);
  EXPECT_TRUE(defaults.GetBool("Verbose"));
  EXPECT_FALSE(defaults.GetBool("Missing"));
  defaults.RemoveObserver(token);  // Unknown now; ignored.
}

TEST(InProcessUserDefaultsTest, AnObserverMayRemoveItself) {
  InProcessUserDefaults defaults;
  int calls = 0;
  uint64_t token = 0;
  // The observer captures the token by reference because it is assigned only after this returns;
  // an initial call would still see 0.
  token = defaults.AddObserver(
      "k",
      [&](const std::string&) {
        ++calls;
        defaults.RemoveObserver(token);
      },
      /*initial=*/false);
  defaults.SetBool("k", true);
  defaults.SetBool("k", false);
  EXPECT_EQ(1, calls);
}

TEST(InProcessUserDefaultsTest, RemovalWaitsForACallInProgress) {
  InProcessUserDefaults defaults;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> call_finished{false};
  uint64_t token = defaults.AddObserver(
      "k",
      [&](const std::string&) {
        entered.set_value();
        released.wait();
        call_finished = true;
      },
      /*initial=*/false);
  std::thread changer([&] { defaults.SetBool("k", true); });
  // Once this returns, the observer is inside its call and holds the registration's call lock.
  entered.get_future().wait();
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    defaults.RemoveObserver(token);
    removed = true;
    // Removal returned only after the call ended.
    EXPECT_TRUE(call_finished);
  });
  // Whether the remover arrives before or after this, the call must have finished by the time its
  // removal returns.
  release.set_value();
  remover.join();
  changer.join();
  EXPECT_TRUE(removed);
}

}  // namespace
}  // namespace tsq_shared
