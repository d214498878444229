#include "Shared/ObjectModel/unfair_lock.h"

#include "Shared/ObjectModel/assertion_handler.h"

namespace tsq_shared {

void UnfairLock::AssertOwner(const char* function) const {
  if (!IsHeldByCurrentThread()) {
    ReportAssertionFailure(function, "UnfairLock", 0,
                           "The lock is not held by the calling thread.");
  }
}

}  // namespace tsq_shared
