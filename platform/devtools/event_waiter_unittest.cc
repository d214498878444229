/*
 * Checks, against a fake peer, which events a waiter collects and what ends a wait. Each test
 * creates the waiter before the peer acts, because only events after the subscription count.
 */
#include "platform/devtools/event_waiter.h"

#include <gtest/gtest.h>

#include "platform/devtools/test/fake_devtools_peer.h"

namespace tsq_platform::devtools {
namespace {

TEST(EventWaiterTest, CollectsMatchingEventsFromCreationOn) {
  FakeDevToolsPeer peer;
  auto client = peer.MakeClient();
  DevToolsSession session(client.get(), "S");
  EventWaiter waiter(
      session, "Page.frameNavigated",
      [](const nlohmann::json& params) { return params.value("main", false); });
  peer.Event("S", "Page.frameNavigated", {{"main", false}, {"n", 1}});
  peer.Event("S", "Page.frameNavigated", {{"main", true}, {"n", 2}});
  // Same method and a matching predicate, but another session: of the four events only n = 2 and n
  // = 4 may arrive, in that order.
  peer.Event("OTHER", "Page.frameNavigated", {{"main", true}, {"n", 3}});
  peer.Event("S", "Page.frameNavigated", {{"main", true}, {"n", 4}});
  std::optional<nlohmann::json> first = waiter.Wait(std::chrono::seconds(30));
  std::optional<nlohmann::json> second = waiter.Wait(std::chrono::seconds(30));
  ASSERT_TRUE(first && second);
  EXPECT_EQ((*first)["n"], 2);
  EXPECT_EQ((*second)["n"], 4);
  // Both matches are taken, so this wait runs its full length; hence the short time-out.
  EXPECT_FALSE(waiter.Wait(std::chrono::milliseconds(20)));
}

TEST(EventWaiterTest, StopsWaitingWhenTheBrowserGoes) {
  FakeDevToolsPeer peer;
  auto client = peer.MakeClient();
  EventWaiter waiter(DevToolsSession(client.get(), ""), "Never.comes");
  peer.CloseOutput();
  // The time-out is longer than the test may run: only the disconnection
  // can end this wait.
  EXPECT_FALSE(waiter.Wait(std::chrono::hours(1)));
}

}  // namespace
}  // namespace tsq_platform::devtools
