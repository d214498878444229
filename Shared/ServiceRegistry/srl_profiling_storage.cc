/*
 * Holds the measurements of the process in memory and hands out snapshots. Creations of memoized
 * implementations are appended as separate immutable events, while those of new-instance
 * implementations are folded into one running record per implementation description, so repeated
 * creations do not lengthen that map. Each collection has its own mutex, and no method takes both.
 * Readers share the immutable events but get copies of the running records, which go on changing.
 */
#include "Shared/ServiceRegistry/srl_profiling_storage.h"

#include <algorithm>

#include "Shared/ObjectModel/format.h"

namespace tsq_shared {

SRLPServiceInitializationEvent::SRLPServiceInitializationEvent(
    std::string api_description,
    std::string impl_description,
    uint64_t monotonic_raw_clock_start_time,
    uint64_t duration_ns,
    pthread_t calling_thread,
    std::optional<std::string> parent_impl_description)
    : api_description_(std::move(api_description)),
      impl_description_(std::move(impl_description)),
      start_time_(monotonic_raw_clock_start_time),
      duration_ns_(duration_ns),
      calling_thread_(calling_thread),
      parent_impl_description_(std::move(parent_impl_description)) {}

std::string SRLPServiceInitializationEvent::Description() const {
  // The thread id is printed in pointer form, so an id of 16 reads 0x10; a missing parent is
  // passed as a null argument.
  return Format(
      "%@<%p, apiDescription: %@, implDescription: %@, "
      "monotonicRawClockStartTime: %llu, durationNs: %llu, callingThread: %p, "
      "parentImplDescription: %@>",
      ClassName(), static_cast<const void*>(this), api_description_,
      impl_description_, start_time_, duration_ns_,
      reinterpret_cast<const void*>(calling_thread_),
      parent_impl_description_ ? FormatArg(*parent_impl_description_)
                               : FormatArg(nullptr));
}

// The first creation counts as 1, and its duration serves as average, maximum and first duration
// alike.
SRLPServiceInitializationNewInstanceEvent::
    SRLPServiceInitializationNewInstanceEvent(std::string api_description,
                                              std::string impl_description,
                                              uint64_t duration_ns)
    : api_description_(std::move(api_description)),
      impl_description_(std::move(impl_description)),
      count_(1),
      average_ns_(duration_ns),
      maximum_ns_(duration_ns),
      first_ns_(duration_ns) {}

void SRLPServiceInitializationNewInstanceEvent::AddInitializationWithDurationNs(
    uint64_t duration_ns) {
  // The old count has to be read before the increment. With two creations averaging 15 and a new
  // one of 60, the ratio is 2/3 and the new average 15 * 2/3 + 60 * 1/3 = 30. Truncation happens
  // at each step, so lost fractions add up and the result can fall below the exact mean.
  double previous = static_cast<double>(count_);
  double ratio = previous / (previous + 1);
  ++count_;
  average_ns_ =
      static_cast<uint64_t>(static_cast<double>(average_ns_) * ratio +
                            static_cast<double>(duration_ns) * (1 - ratio));
  maximum_ns_ = std::max(maximum_ns_, duration_ns);
}

std::shared_ptr<SRLPServiceInitializationNewInstanceEvent>
SRLPServiceInitializationNewInstanceEvent::Copy() const {
  // The constructor sets the first duration but starts the other figures as for a single creation,
  // so they are overwritten below. A figure added to the class has to be copied here too.
  auto copy = std::make_shared<SRLPServiceInitializationNewInstanceEvent>(
      api_description_, impl_description_, first_ns_);
  copy->count_ = count_;
  copy->average_ns_ = average_ns_;
  copy->maximum_ns_ = maximum_ns_;
  return copy;
}

SRLProfilingStorage* SRLProfilingStorage::SharedInstance() {
  // Never deleted, so the pointer stays valid for threads still running at exit.
  static SRLProfilingStorage* const storage = new SRLProfilingStorage;
  return storage;
}

SRLProfilingStorage::SRLProfilingStorage() = default;

void SRLProfilingStorage::StoreServiceInitializationEvent(
    std::shared_ptr<const SRLPServiceInitializationEvent> event) {
  // A null entry would be dereferenced later, when the list is sorted.
  if (!event)
    return;
  std::lock_guard<std::mutex> hold(events_lock_);
  events_.push_back(std::move(event));
}

void SRLProfilingStorage::
    StoreServiceInitializationNewInstanceEventWithAPIDescription(
        const std::string& api_description,
        const std::string& impl_description,
        uint64_t duration_ns) {
  std::lock_guard<std::mutex> hold(new_instance_events_lock_);
  // Indexing inserts a null pointer for a new description, which the else branch fills through the
  // reference. The key is the implementation description alone, so the API description of the
  // first creation is the one kept.
  auto& event = impl_description_to_new_instance_event_[impl_description];
  if (event) {
    event->AddInitializationWithDurationNs(duration_ns);
  } else {
    event = std::make_shared<SRLPServiceInitializationNewInstanceEvent>(
        api_description, impl_description, duration_ns);
  }
}

std::vector<std::shared_ptr<const SRLPServiceInitializationEvent>>
SRLProfilingStorage::ServiceInitializationEvents() const {
  std::lock_guard<std::mutex> hold(events_lock_);
  auto events = events_;
  // Events arrive when factories end, not when they start: a nested creation is stored before the
  // one around it, although it began later. Sorting the copy puts the outer one first and leaves
  // events_ as it was.
  std::stable_sort(events.begin(), events.end(),
                   [](const auto& a, const auto& b) {
                     return a->monotonic_raw_clock_start_time() <
                            b->monotonic_raw_clock_start_time();
                   });
  return events;
}

std::vector<std::shared_ptr<const SRLPServiceInitializationNewInstanceEvent>>
SRLProfilingStorage::ServiceInitializationNewInstanceEvents() const {
  // Held through the whole loop, because the figures being copied are changed under the same lock.
  std::lock_guard<std::mutex> hold(new_instance_events_lock_);
  std::vector<std::shared_ptr<const SRLPServiceInitializationNewInstanceEvent>>
      events;
  events.reserve(impl_description_to_new_instance_event_.size());
  for (const auto& [description, event] :
       impl_description_to_new_instance_event_) {
    events.push_back(event->Copy());
  }
  return events;
}

}  // namespace tsq_shared
