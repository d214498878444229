/*
 * Tests the storage and its two event types without a registry, by feeding in made-up durations
 * and start times. The tests work on local storages or single events, so their counts start from
 * nothing; only the last one asks for the shared instance.
 */
#include "Shared/ServiceRegistry/srl_profiling_storage.h"

#include <thread>

#include <gtest/gtest.h>

namespace tsq_shared {
namespace {

// The average for "Impl" goes 10, then 10 * 1/2 + 20 * 1/2 = 15, then 15 * 2/3 + 60 * 1/3 = 30.
TEST(SRLProfilingStorageTest, NewInstanceFiguresRunAsCreationsComeIn) {
  SRLProfilingStorage storage;
  for (uint64_t duration : {10, 20, 60}) {
    storage.StoreServiceInitializationNewInstanceEventWithAPIDescription(
        "Api", "Impl", duration);
  }
  storage.StoreServiceInitializationNewInstanceEventWithAPIDescription(
      "Api", "Other", 7);
  auto events = storage.ServiceInitializationNewInstanceEvents();
  ASSERT_EQ(2u, events.size());
  // The map is ordered by implementation description, so "Impl" comes before "Other". The
  // reference is into a copy that the events vector keeps alive.
  const SRLPServiceInitializationNewInstanceEvent& impl = *events[0];
  EXPECT_EQ("Impl", impl.impl_description());
  EXPECT_EQ("Api", impl.api_description());
  EXPECT_EQ(3u, impl.initialization_count());
  EXPECT_EQ(10u, impl.first_duration_ns());
  EXPECT_EQ(60u, impl.maximum_duration_ns());
  EXPECT_EQ(30u, impl.average_duration_ns());
  EXPECT_EQ(1u, events[1]->initialization_count());

  // Readers get copies: later creations do not change them.
  storage.StoreServiceInitializationNewInstanceEventWithAPIDescription(
      "Api", "Impl", 1000);
  EXPECT_EQ(3u, impl.initialization_count());
  EXPECT_EQ(4u, storage.ServiceInitializationNewInstanceEvents()[0]
                    ->initialization_count());
}

TEST(SRLProfilingStorageTest, TheAverageIsTruncated) {
  SRLPServiceInitializationNewInstanceEvent event("a", "i", 1);
  event.AddInitializationWithDurationNs(2);  // 1.5 becomes 1.
  EXPECT_EQ(1u, event.average_duration_ns());
  event.AddInitializationWithDurationNs(0);  // 1 * 2/3 becomes 0.
  // The exact mean of 1, 2 and 0 is 1; the running figure ends at 0 because the half was already
  // dropped one step earlier.
  EXPECT_EQ(0u, event.average_duration_ns());
  EXPECT_EQ(2u, event.maximum_duration_ns());
  EXPECT_EQ(1u, event.first_duration_ns());
}

TEST(SRLProfilingStorageTest, EventsComeInStartTimeOrder) {
  SRLProfilingStorage storage;
  // Out of order and with 10 twice, so the result shows both the sorting and that equal start
  // times are all kept.
  for (uint64_t start : {30, 10, 20, 10}) {
    storage.StoreServiceInitializationEvent(
        std::make_shared<const SRLPServiceInitializationEvent>(
            "Api", "Impl" + std::to_string(start), start, 5, pthread_self(),
            std::nullopt));
  }
  std::vector<uint64_t> starts;
  for (const auto& event : storage.ServiceInitializationEvents())
    starts.push_back(event->monotonic_raw_clock_start_time());
  EXPECT_EQ((std::vector<uint64_t>{10, 10, 20, 30}), starts);
}

TEST(SRLProfilingStorageTest, EventDescription) {
  SRLPServiceInitializationEvent event("Api", "Impl", 12, 34,
                                       static_cast<pthread_t>(0x10),
                                       std::string("Parent"));
  // Only the address varies between runs; the rest is compared literally, so a change to the
  // format string has to be repeated here.
  EXPECT_EQ("SRLPServiceInitializationEvent<" + PointerText(&event) +
                ", apiDescription: Api, implDescription: Impl, "
                "monotonicRawClockStartTime: 12, durationNs: 34, "
                "callingThread: 0x10, parentImplDescription: Parent>",
            event.Description());
  SRLPServiceInitializationEvent orphan("Api", "Impl", 1, 2, 0, std::nullopt);
  EXPECT_TRUE(orphan.Description().ends_with("parentImplDescription: (null)>"));
}

TEST(SRLProfilingStorageTest, TheSharedStorageIsOne) {
  SRLProfilingStorage* shared = SRLProfilingStorage::SharedInstance();
  SRLProfilingStorage* from_thread = nullptr;
  // The join comes before the comparison, so the other thread's write to from_thread is complete
  // and visible.
  std::thread([&] {
    from_thread = SRLProfilingStorage::SharedInstance();
  }).join();
  EXPECT_EQ(shared, from_thread);
}

}  // namespace
}  // namespace tsq_shared
