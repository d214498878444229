// Where registry profiling keeps its measurements.
#ifndef TSQ_SHARED_SERVICEREGISTRY_SRL_PROFILING_STORAGE_H_
#define TSQ_SHARED_SERVICEREGISTRY_SRL_PROFILING_STORAGE_H_

#include <pthread.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Shared/ObjectModel/object.h"

namespace tsq_shared {

// One creation of a memoized implementation. Immutable; any thread.
class SRLPServiceInitializationEvent : public Object {
 public:
  SRLPServiceInitializationEvent(
      std::string api_description,
      std::string impl_description,
      uint64_t monotonic_raw_clock_start_time,
      uint64_t duration_ns,
      pthread_t calling_thread,
      std::optional<std::string> parent_impl_description);

  const std::string& api_description() const { return api_description_; }
  const std::string& impl_description() const { return impl_description_; }
  uint64_t monotonic_raw_clock_start_time() const { return start_time_; }
  uint64_t duration_ns() const { return duration_ns_; }
  pthread_t calling_thread() const { return calling_thread_; }
  const std::optional<std::string>& parent_impl_description() const {
    return parent_impl_description_;
  }

  const char* ClassName() const override {
    return "SRLPServiceInitializationEvent";
  }
  std::string Description() const override;

 private:
  const std::string api_description_;
  const std::string impl_description_;
  const uint64_t start_time_;
  const uint64_t duration_ns_;
  const pthread_t calling_thread_;
  const std::optional<std::string> parent_impl_description_;
};

// The running figures of an implementation that makes a new instance on
// every injection: count, average, maximum and first duration. Changed only
// by the storage, under its lock; readers get copies.
class SRLPServiceInitializationNewInstanceEvent : public Object {
 public:
  SRLPServiceInitializationNewInstanceEvent(std::string api_description,
                                            std::string impl_description,
                                            uint64_t duration_ns);

  // One more creation: the average moves by the weight of one in the new
  // count, computed in double precision and truncated.
  void AddInitializationWithDurationNs(uint64_t duration_ns);
  std::shared_ptr<SRLPServiceInitializationNewInstanceEvent> Copy() const;

  const std::string& api_description() const { return api_description_; }
  const std::string& impl_description() const { return impl_description_; }
  uint64_t initialization_count() const { return count_; }
  uint64_t average_duration_ns() const { return average_ns_; }
  uint64_t maximum_duration_ns() const { return maximum_ns_; }
  uint64_t first_duration_ns() const { return first_ns_; }

  const char* ClassName() const override {
    return "SRLPServiceInitializationNewInstanceEvent";
  }

 private:
  std::string api_description_;
  std::string impl_description_;
  uint64_t count_;
  uint64_t average_ns_;
  uint64_t maximum_ns_;
  uint64_t first_ns_;
};

// Every measurement of the process, kept until it ends. Any thread; the two
// kinds of event have locks of their own, and readers get new lists.
class SRLProfilingStorage {
 public:
  static SRLProfilingStorage* SharedInstance();

  SRLProfilingStorage();
  SRLProfilingStorage(const SRLProfilingStorage&) = delete;
  SRLProfilingStorage& operator=(const SRLProfilingStorage&) = delete;

  void StoreServiceInitializationEvent(
      std::shared_ptr<const SRLPServiceInitializationEvent> event);
  void StoreServiceInitializationNewInstanceEventWithAPIDescription(
      const std::string& api_description,
      const std::string& impl_description,
      uint64_t duration_ns);

  // In increasing order of start time (equal times in the order stored).
  std::vector<std::shared_ptr<const SRLPServiceInitializationEvent>>
  ServiceInitializationEvents() const;
  // Copies, by implementation description.
  std::vector<std::shared_ptr<const SRLPServiceInitializationNewInstanceEvent>>
  ServiceInitializationNewInstanceEvents() const;

 private:
  mutable std::mutex events_lock_;
  // Guarded by events_lock_.
  std::vector<std::shared_ptr<const SRLPServiceInitializationEvent>> events_;

  mutable std::mutex new_instance_events_lock_;
  // Guarded by new_instance_events_lock_.
  std::map<std::string,
           std::shared_ptr<SRLPServiceInitializationNewInstanceEvent>>
      impl_description_to_new_instance_event_;
};

}  // namespace tsq_shared

#endif  // TSQ_SHARED_SERVICEREGISTRY_SRL_PROFILING_STORAGE_H_
