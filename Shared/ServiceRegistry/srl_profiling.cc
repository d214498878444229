/*
 * Times factory calls and notes which implementation was being made around each one on the same
 * thread. Begin pushes the implementation on that thread's stack and takes the entry beneath it as
 * the parent; End or Cancel pops it, and End hands the figures to the shared storage in a form
 * chosen by the lifetime. The stacks sit in one process-wide map under one mutex, so every Begin
 * needs exactly one End or Cancel on the same thread.
 */
#include "Shared/ServiceRegistry/srl_profiling.h"

#include <time.h>

#include <mutex>
#include <unordered_map>
#include <vector>

#include "Shared/ServiceRegistry/srl_fault.h"
#include "Shared/ServiceRegistry/srl_profiling_storage.h"

#ifndef SRL_PROFILING_ENABLED
#define SRL_PROFILING_ENABLED 0
#endif

namespace tsq_shared {
namespace {

constexpr char kSourceFile[] =
    "Shared/ServiceRegistry/Source/Profiling/Private/SRLProfilingMeasurement";

// The implementations each thread is making, innermost last.
struct ParentingStacks {
  // Needed although a thread uses only its own entry: an insertion by another thread may rehash
  // the map.
  std::mutex lock;
  std::unordered_map<pthread_t, std::vector<SRLImplementationPtr>> stacks;
};

ParentingStacks& TheParentingStacks() {
  // Never deleted, so it stays usable while static objects are destroyed at exit.
  static ParentingStacks* const stacks = new ParentingStacks;
  return *stacks;
}

uint64_t MonotonicRawNowNs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_RAW, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000ull +
         static_cast<uint64_t>(now.tv_nsec);
}

void PopCallingThreadStack() {
  ParentingStacks& parenting = TheParentingStacks();
  std::lock_guard<std::mutex> hold(parenting.lock);
  auto it = parenting.stacks.find(pthread_self());
  if (it == parenting.stacks.end())
    return;
  if (!it->second.empty())
    it->second.pop_back();
  // An emptied entry is dropped, so a later thread that gets the same id starts without a leftover
  // stack.
  if (it->second.empty())
    parenting.stacks.erase(it);
}

}  // namespace

bool SRLIsProfilingEnabled() {
  return SRL_PROFILING_ENABLED != 0;
}

bool SRLPIsProfilingEnabledMemoized() {
  static const bool enabled = SRLIsProfilingEnabled();
  return enabled;
}

bool SRLShouldAssertMainThreadInit() {
  return true;
}

SRLPProfilingMeasurementPartial SRLPCaptureInjectionBegin(
    const SRLImplementationPtr& implementation) {
  SRLPProfilingMeasurementPartial partial;
  // Taken before the lock, so a wait for the lock here counts into the duration.
  partial.start_time_ns = MonotonicRawNowNs();
  partial.calling_thread = pthread_self();
  ParentingStacks& parenting = TheParentingStacks();
  std::lock_guard<std::mutex> hold(parenting.lock);
  std::vector<SRLImplementationPtr>& stack =
      parenting.stacks[partial.calling_thread];
  // Must come before the push, or the implementation would be its own parent.
  if (!stack.empty())
    partial.parent = stack.back();
  stack.push_back(implementation);
  return partial;
}

void SRLPCaptureInjectionCancel() {
  PopCallingThreadStack();
}

void SRLPCaptureInjectionEnd(const SRLPProfilingMeasurementPartial& partial,
                             const SRLAPIRegistrationData* api,
                             const SRLImplementationPtr& implementation) {
  // Read first, to keep the descriptions and the locking below out of the duration.
  uint64_t end_time_ns = MonotonicRawNowNs();
  std::string api_description =
      api ? std::string(api->name, api->name_length) : std::string();
  std::string impl_description;
  if (implementation) {
    impl_description = implementation->Description();
  } else {
    SRLReportFault(kSourceFile, "SRLPCaptureInjectionEnd", __LINE__,
                   "SRL profiling: nil implDescription");
    impl_description = "SRL profiling error placeholder key";
  }
  // Popped before the lifetime is examined, so the stack is balanced for an unknown lifetime too.
  PopCallingThreadStack();
  uint64_t duration_ns = end_time_ns - partial.start_time_ns;
  // A null implementation counts as memoized: after its fault an event is still stored, under the
  // placeholder description.
  uint64_t lifetime =
      implementation ? implementation->lifetime() : kSRLLifetimeMemoized;
  if (lifetime == kSRLLifetimeMemoized) {
    std::optional<std::string> parent_description;
    // A parent without an instance type is recorded like no parent at all.
    if (partial.parent && partial.parent->instance_type())
      parent_description = partial.parent->instance_type()->Description();
    SRLProfilingStorage::SharedInstance()->StoreServiceInitializationEvent(
        std::make_shared<const SRLPServiceInitializationEvent>(
            std::move(api_description), std::move(impl_description),
            partial.start_time_ns, duration_ns, partial.calling_thread,
            std::move(parent_description)));
  } else if (lifetime == kSRLLifetimeNewInstance) {
    SRLProfilingStorage::SharedInstance()
        ->StoreServiceInitializationNewInstanceEventWithAPIDescription(
            api_description, impl_description, duration_ns);
  } else {
    static std::once_flag reported;
    std::call_once(reported, [] {
      SRLReportFault(
          kSourceFile, "SRLPCaptureInjectionEnd", __LINE__,
          "Unknown lifetime of implementation in SRLProfilingMeasurement.");
    });
  }
}

}  // namespace tsq_shared
