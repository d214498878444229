#include "Shared/ServiceRegistry/srl_memoizing_scope.h"

#include <mutex>
#include <thread>

#include "Shared/ServiceRegistry/srl_fault.h"

namespace tsq_shared {
namespace {

constexpr char kSourceFile[] =
    "Shared/ServiceRegistry/Source/Private/SRLMemoizingScope";

}  // namespace

// Held by the creator while its factory runs; waiters lock and unlock it to
// wait for the creator to finish.
struct SRLMemoizingScope::CreationLock {
  std::mutex mutex;
  const std::thread::id creator = std::this_thread::get_id();
};

SRLMemoizingScope::SRLMemoizingScope() = default;
SRLMemoizingScope::~SRLMemoizingScope() = default;

std::shared_ptr<Object> SRLMemoizingScope::InstanceForIdentifier(
    const void* identifier,
    bool* instance_created,
    const Factory& factory) {
  {
    std::lock_guard<UnfairLock> hold(lock_);
    auto cached = instances_.find(identifier);
    if (cached != instances_.end())
      return cached->second;
  }
  // The creation lock is always taken before the scope lock, never under it:
  // a call that may become the creator locks a new one first and keeps it
  // only if no other call is creating the instance already.
  auto candidate = std::make_shared<CreationLock>();
  candidate->mutex.lock();
  std::shared_ptr<CreationLock> creation;
  bool creator = false;
  {
    std::lock_guard<UnfairLock> hold(lock_);
    auto cached = instances_.find(identifier);
    if (cached != instances_.end()) {
      candidate->mutex.unlock();
      return cached->second;
    }
    auto existing = creation_locks_.find(identifier);
    if (existing == creation_locks_.end()) {
      creation_locks_.emplace(identifier, candidate);
      creation = std::move(candidate);
      creator = true;
    } else {
      creation = existing->second;
    }
  }
  if (!creator)
    candidate->mutex.unlock();
  if (instance_created)
    *instance_created = creator;

  if (creator) {
    // Whatever the factory does, the creation lock is unlocked and removed,
    // so waiters never wait for ever.
    std::shared_ptr<Object> instance;
    try {
      instance = factory();
    } catch (...) {
      {
        std::lock_guard<UnfairLock> hold(lock_);
        creation_locks_.erase(identifier);
      }
      creation->mutex.unlock();
      throw;
    }
    {
      std::lock_guard<UnfairLock> hold(lock_);
      instances_[identifier] = instance;
      creation_locks_.erase(identifier);
    }
    creation->mutex.unlock();
    return instance;
  }

  // A factory that asks for its own identifier on its own thread would wait
  // for itself for ever.
  if (creation->creator == std::this_thread::get_id())
    return ReportBlockedWithoutInstance();
  creation->mutex.lock();
  creation->mutex.unlock();
  std::unique_lock<UnfairLock> hold(lock_);
  auto cached = instances_.find(identifier);
  if (cached != instances_.end())
    return cached->second;
  // The fault is reported with the scope lock held, as the creator's result
  // is looked for under it.
  return ReportBlockedWithoutInstance();
}

std::shared_ptr<Object> SRLMemoizingScope::ReportBlockedWithoutInstance() {
  SRLReportFault(kSourceFile, "SRLMemoizingScope::InstanceForIdentifier",
                 __LINE__,
                 "We blocked waiting on instance creation but no instance was "
                 "created.");
  return nullptr;
}

long SRLMemoizingScope::CreationLockHoldersForTesting(
    const void* identifier) const {
  std::lock_guard<UnfairLock> hold(lock_);
  auto it = creation_locks_.find(identifier);
  // The map's own reference is not a holder.
  return it == creation_locks_.end() ? 0 : it->second.use_count() - 1;
}

std::vector<std::shared_ptr<Object>> SRLMemoizingScope::Instances() const {
  std::lock_guard<UnfairLock> hold(lock_);
  std::vector<std::shared_ptr<Object>> instances;
  instances.reserve(instances_.size());
  for (const auto& [identifier, instance] : instances_) {
    if (instance)
      instances.push_back(instance);
  }
  return instances;
}

}  // namespace tsq_shared
