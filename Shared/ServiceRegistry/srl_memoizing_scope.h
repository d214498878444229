// The instances of memoized implementations for one scope tag set, each
// made once even when several threads ask for it at the same moment.
#ifndef TSQ_SHARED_SERVICEREGISTRY_SRL_MEMOIZING_SCOPE_H_
#define TSQ_SHARED_SERVICEREGISTRY_SRL_MEMOIZING_SCOPE_H_

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Shared/ObjectModel/object.h"
#include "Shared/ObjectModel/unfair_lock.h"

namespace tsq_shared {

// Owned by the registry (shared while a lookup uses it); any thread. The
// scope lock is held only for map reads and writes, never while a factory
// runs; each identifier's creation lock makes the first requests for it wait
// for one creator, while requests for different identifiers create in
// parallel. An instance stays cached until the scope is destroyed.
class SRLMemoizingScope {
 public:
  using Factory = std::function<std::shared_ptr<Object>()>;

  SRLMemoizingScope();
  SRLMemoizingScope(const SRLMemoizingScope&) = delete;
  SRLMemoizingScope& operator=(const SRLMemoizingScope&) = delete;
  ~SRLMemoizingScope();

  // The instance cached under the identifier (which may be none, when the
  // factory answered none), or else the one the factory makes now. The
  // first caller runs the factory and, when `instance_created` is not null,
  // learns true; callers that arrive while it runs wait for it and learn
  // false; later callers get the cached answer and the flag is not written.
  //
  // When a waiter finds nothing cached (the factory threw, or asked for its
  // own identifier in this scope on the same thread), that is a fault and the
  // answer is none. A factory's exception leaves nothing cached, wakes the
  // waiters and is passed on to the creator's caller.
  std::shared_ptr<Object> InstanceForIdentifier(const void* identifier,
                                                bool* instance_created,
                                                const Factory& factory);

  // The cached instances, without the entries that hold none.
  std::vector<std::shared_ptr<Object>> Instances() const;

  // How many calls hold the identifier's creation lock (its creator and the
  // callers waiting for it), so a test can see a waiter arrive; 0 when no
  // instance of it is being made.
  long CreationLockHoldersForTesting(const void* identifier) const;

 private:
  struct CreationLock;

  // Answers none after the fault, for a waiter that found nothing cached.
  std::shared_ptr<Object> ReportBlockedWithoutInstance();

  mutable UnfairLock lock_;
  // Guarded by lock_.
  std::unordered_map<const void*, std::shared_ptr<Object>> instances_;
  std::unordered_map<const void*, std::shared_ptr<CreationLock>>
      creation_locks_;
};

}  // namespace tsq_shared

#endif  // TSQ_SHARED_SERVICEREGISTRY_SRL_MEMOIZING_SCOPE_H_
