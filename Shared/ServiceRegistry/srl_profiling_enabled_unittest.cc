// Profiling with the build switch on: this file is built into a test
// program of its own, over the library built with profiling forced on.
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "Shared/ServiceRegistry/srl_profiling.h"
#include "Shared/ServiceRegistry/srl_profiling_storage.h"
#include "Shared/ServiceRegistry/srl_registry.h"
#include "Shared/ServiceRegistry/test/registry_test_support.h"

// The records below refer to these types by name, so the names have to be registered.
TSQ_REGISTER_PROTOCOL_INFO(ProfilingTestProtocol);
TSQ_REGISTER_CLASS_INFO(ProfilingTestOuter, "", "ProfilingTestProtocol");
TSQ_REGISTER_CLASS_INFO(ProfilingTestInner, "", "ProfilingTestProtocol");

namespace tsq_shared {
namespace {

using test::ApiRecord;
using test::ImplementationRecord;
using test::RegistryTest;
using test::StateOf;
using test::TestFactory;
using test::TestModule;

const SRLAPIRegistrationData kOuterApi =
    ApiRecord("OuterApi", "ProfilingTestProtocol", nullptr);
const SRLAPIRegistrationData kInnerApi =
    ApiRecord("InnerApi", "ProfilingTestProtocol", nullptr);
const SRLAPIRegistrationData kFreshApi =
    ApiRecord("FreshApi", "ProfilingTestProtocol", nullptr);
const SRLImplementationRegistrationData kOuterImpl =
    ImplementationRecord("OuterImpl", "ProfilingTestOuter", TestFactory<0>);
const SRLImplementationRegistrationData kInnerImpl =
    ImplementationRecord("InnerImpl", "ProfilingTestInner", TestFactory<1>);
// Shares its class with kInnerImpl; the two extra arguments set it apart, and the tests expect it
// to make a new instance for each request.
const SRLImplementationRegistrationData kFreshImpl =
    ImplementationRecord("FreshImpl",
                         "ProfilingTestInner",
                         TestFactory<2>,
                         0,
                         1);
// The null entry ends the list; no length is stored beside it.
const SRLImplementationRegistrationData* const kOuterList[] = {&kOuterImpl,
                                                               nullptr};
const SRLImplementationRegistrationData* const kInnerList[] = {&kInnerImpl,
                                                               nullptr};
const SRLImplementationRegistrationData* const kFreshList[] = {&kFreshImpl,
                                                               nullptr};

// The events of one API stored since the test began.
std::vector<std::shared_ptr<const SRLPServiceInitializationEvent>> EventsOf(
    const std::string& api) {
  std::vector<std::shared_ptr<const SRLPServiceInitializationEvent>> events;
  // Matches on the API name alone and keeps the storage's order, which is by start time.
  for (const auto& event :
       SRLProfilingStorage::SharedInstance()->ServiceInitializationEvents()) {
    if (event->api_description() == api)
      events.push_back(event);
  }
  return events;
}

// Gives each test a registry over one module that binds the three APIs to one implementation each.
class SRLProfilingEnabledTest : public RegistryTest {
 protected:
  SRLProfilingEnabledTest()
      : module_({{&kOuterApi, kOuterList},
                 {&kInnerApi, kInnerList},
                 {&kFreshApi, kFreshList}}),
        registry_(RegistryWith({&module_})) {}

  // Declared before registry_, so that it is constructed before the registry receives its address
  // and destroyed after the fixture lets go of the registry.
  TestModule module_;
  std::shared_ptr<SRLRegistry> registry_;
};

TEST_F(SRLProfilingEnabledTest, TheSwitchIsOn) {
  EXPECT_TRUE(SRLIsProfilingEnabled());
  EXPECT_TRUE(SRLPIsProfilingEnabledMemoized());
}

TEST_F(SRLProfilingEnabledTest, NestedCreationsRecordTheirParent) {
  // The outer factory injects the inner service on its own thread, and has
  // another thread inject it too (into another scope, so it is made again).
  std::shared_ptr<Object> elsewhere;
  // Runs while OuterImpl is on top of this thread's stack, so the Begin for InnerImpl finds it
  // there as the parent.
  StateOf(0).during = [&] {
    registry_->InternalService(&kInnerApi, {});
    // The join keeps the outer factory open until the other thread has its answer, and makes the
    // write to elsewhere visible to the check at the end.
    std::thread([&] {
      elsewhere = registry_->InternalService(
          &kInnerApi, SRLScopeTagSetCreateWithZeroTags());
    }).join();
  };
  // A fresh shared registry per test, so both creations happen.
  ASSERT_TRUE(registry_->InternalService(&kOuterApi, {}));
  std::vector<std::shared_ptr<const SRLPServiceInitializationEvent>> outer =
      EventsOf("OuterApi");
  std::vector<std::shared_ptr<const SRLPServiceInitializationEvent>> inner =
      EventsOf("InnerApi");
  ASSERT_EQ(1u, outer.size());
  ASSERT_EQ(1u, inner.size());
  // The stack was empty when the outer factory began. No parent is nullopt, not an empty string.
  EXPECT_EQ(std::nullopt, outer[0]->parent_impl_description());
  // The parent is named by its instance type.
  EXPECT_EQ("ProfilingTestOuter", inner[0]->parent_impl_description());
  // Ties the one recorded event to the direct request and not to the one from the other thread.
  EXPECT_EQ(pthread_self(), inner[0]->calling_thread());
  EXPECT_TRUE(inner[0]->impl_description().starts_with("SRLImplementation<"));
  EXPECT_NE(std::string::npos,
            inner[0]->impl_description().find("identifier: InnerImpl"));
  // The outer creation began first and lasted through the inner one.
  EXPECT_LE(outer[0]->monotonic_raw_clock_start_time(),
            inner[0]->monotonic_raw_clock_start_time());
  // Both comparisons allow equality, because two readings of the clock may coincide.
  EXPECT_GE(outer[0]->duration_ns(), inner[0]->duration_ns());
  // The other thread's request found the instance cached: nothing was made
  // and nothing recorded.
  EXPECT_TRUE(elsewhere);
}

// Makes the inner service on the test thread while the outer factory is held open on another one.
// With a single stack for all threads, ProfilingTestOuter would turn up as the parent here.
TEST_F(SRLProfilingEnabledTest, AnotherThreadsCreationHasNoParent) {
  // The two latches fix the overlap: outer_running shows that the outer factory has begun, and
  // inner_done holds it open until the inner request is over. Without them the two creations might
  // not overlap, and the test would pass without showing anything.
  std::latch outer_running(1);
  std::latch inner_done(1);
  StateOf(0).during = [&] {
    outer_running.count_down();
    inner_done.wait();
  };
  std::thread outer([&] { registry_->InternalService(&kOuterApi, {}); });
  outer_running.wait();
  registry_->InternalService(&kInnerApi, {});
  // Has to precede the join: the outer thread waits on this latch and would otherwise never
  // finish.
  inner_done.count_down();
  outer.join();
  std::vector<std::shared_ptr<const SRLPServiceInitializationEvent>> inner =
      EventsOf("InnerApi");
  ASSERT_EQ(1u, inner.size());
  EXPECT_EQ(std::nullopt, inner[0]->parent_impl_description());
}

TEST_F(SRLProfilingEnabledTest, NewInstanceImplementationsAreAggregated) {
  // Answers the aggregated count for FreshApi, or 0 while no figures exist for it. It is called
  // again after the loop, so the name fits only the first use.
  auto before = [] {
    for (const auto& event : SRLProfilingStorage::SharedInstance()
                                 ->ServiceInitializationNewInstanceEvents()) {
      if (event->api_description() == "FreshApi")
        return event->initialization_count();
    }
    return uint64_t{0};
  };
  // The test checks a difference, since the storage is shared by the process and may already hold
  // creations of this implementation.
  uint64_t count = before();
  for (int i = 0; i < 3; ++i)
    registry_->InternalService(&kFreshApi, {});
  EXPECT_EQ(count + 3, before());
  // End stores a measurement in one form only, so aggregated creations leave no single events.
  EXPECT_TRUE(EventsOf("FreshApi").empty());
}

TEST_F(SRLProfilingEnabledTest, CachedAnswersAndFailuresRecordNothing) {
  registry_->InternalService(&kOuterApi, {});
  registry_->InternalService(&kOuterApi, {});  // Cached: cancelled.
  // Two requests but one factory run, hence one event.
  EXPECT_EQ(1u, EventsOf("OuterApi").size());
  // A throwing factory leaves this thread's stack as it was: the next
  // creation has no parent.
  StateOf(1).mode = test::FactoryState::kThrow;
  // The exception reaches the caller through the registry. The failed attempt stores no event,
  // which is why the count further down is 1 and not 2.
  EXPECT_THROW(registry_->InternalService(&kInnerApi, {}), std::runtime_error);
  StateOf(1).mode = test::FactoryState::kMake;
  // If the failed attempt had left InnerImpl on the stack, this creation would record
  // ProfilingTestInner as its parent.
  registry_->InternalService(&kInnerApi, {});
  std::vector<std::shared_ptr<const SRLPServiceInitializationEvent>> inner =
      EventsOf("InnerApi");
  ASSERT_EQ(1u, inner.size());
  EXPECT_EQ(std::nullopt, inner[0]->parent_impl_description());
}

TEST_F(SRLProfilingEnabledTest, AnUnknownLifetimeIsReportedOnce) {
  // The 2 is neither of the two known lifetimes. A registration record could not carry it, as its
  // lifetime field is one bit wide, so the implementation is built by hand and given to Begin and
  // End directly.
  auto odd = std::make_shared<const SRLImplementation>("Odd", nullptr, 2, 0,
                                                       nullptr, nullptr);
  size_t events_before = SRLProfilingStorage::SharedInstance()
                             ->ServiceInitializationEvents()
                             .size();
  for (int i = 0; i < 2; ++i) {
    SRLPProfilingMeasurementPartial partial = SRLPCaptureInjectionBegin(odd);
    SRLPCaptureInjectionEnd(partial, &kOuterApi, odd);
  }
  // Two rounds give one message because the flag in End is static. It lasts for the whole process,
  // so this expectation also needs no earlier test in the same process to have reached that
  // branch.
  EXPECT_EQ((std::vector<std::string>{"Unknown lifetime of implementation in "
                                      "SRLProfilingMeasurement."}),
            faults_.messages());
  EXPECT_EQ(events_before, SRLProfilingStorage::SharedInstance()
                               ->ServiceInitializationEvents()
                               .size());
}

}  // namespace
}  // namespace tsq_shared
