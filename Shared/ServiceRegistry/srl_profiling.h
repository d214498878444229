// Registry profiling: how long implementations' factories take, and which
// implementation was being made when another one was asked for. A build
// switch (the CMake option TSQ_SERVICE_REGISTRY_PROFILING, off by default)
// turns it on; off, lookups never reach the functions below.
#ifndef TSQ_SHARED_SERVICEREGISTRY_SRL_PROFILING_H_
#define TSQ_SHARED_SERVICEREGISTRY_SRL_PROFILING_H_

#include <pthread.h>

#include <cstdint>

#include "Shared/ServiceRegistry/srl_implementation.h"
#include "Shared/ServiceRegistry/srl_registration_data.h"

namespace tsq_shared {

// The build's profiling switch.
bool SRLIsProfilingEnabled();
// The switch, read once per process.
bool SRLPIsProfilingEnabledMemoized();
// True; the registry asks it at start-up and does nothing with the answer.
bool SRLShouldAssertMainThreadInit();

// What Begin hands to End: when and on which thread the factory started,
// and the implementation whose factory was running around it on that thread.
struct SRLPProfilingMeasurementPartial {
  uint64_t start_time_ns = 0;
  pthread_t calling_thread = 0;
  SRLImplementationPtr parent;
};

// Brackets one factory call: Begin before it, then End when it made an
// instance or Cancel when it did not. Each thread keeps its own stack of
// implementations being made, so nested factories find their parent. Any
// thread.
SRLPProfilingMeasurementPartial SRLPCaptureInjectionBegin(
    const SRLImplementationPtr& implementation);
void SRLPCaptureInjectionCancel();
// Stores an event for a memoized implementation and adds to the running
// figures of one that makes a new instance each time; another lifetime is a
// fault (reported once per process) and stores nothing.
void SRLPCaptureInjectionEnd(const SRLPProfilingMeasurementPartial& partial,
                             const SRLAPIRegistrationData* api,
                             const SRLImplementationPtr& implementation);

}  // namespace tsq_shared

#endif  // TSQ_SHARED_SERVICEREGISTRY_SRL_PROFILING_H_
