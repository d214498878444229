/*
 * Stores boolean settings in memory and calls observers when a key is set or removed. The store's
 * lock guards the maps and is released before an observer runs; each registration has a second
 * lock that is held during its calls. A change updates the value, copies the matching
 * registrations and then calls them, while removal takes the entry out of the map and then waits
 * on the registration's own lock.
 */
#include "Shared/ObjectModel/user_defaults.h"

#include <vector>

namespace tsq_shared {

// One observer. Its call lock is held around each call, so removal can wait
// for a call in progress; it is recursive so that an observer may remove
// itself.
struct InProcessUserDefaults::Registration {
  std::string key;
  Observer observer;
  std::recursive_mutex call_lock;
  // Guarded by call_lock.
  bool removed = false;

  void Call(const std::string& changed_key) {
    std::lock_guard<std::recursive_mutex> hold(call_lock);
    // A notification may have copied this registration before it was removed, so the flag is
    // checked again under the call lock.
    if (!removed)
      observer(changed_key);
  }
};

InProcessUserDefaults::InProcessUserDefaults() = default;
InProcessUserDefaults::~InProcessUserDefaults() = default;

void InProcessUserDefaults::SetBool(const std::string& key, bool value) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    values_[key] = value;
  }
  // Runs even when the new value equals the old one.
  Notify(key);
}

void InProcessUserDefaults::RemoveValue(const std::string& key) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    values_.erase(key);
  }
  Notify(key);
}

bool InProcessUserDefaults::GetBool(const std::string& key) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = values_.find(key);
  // A missing key and a stored false give the same answer.
  return it != values_.end() && it->second;
}

uint64_t InProcessUserDefaults::AddObserver(const std::string& key,
                                            Observer observer,
                                            bool initial) {
  auto registration = std::make_shared<Registration>();
  registration->key = key;
  registration->observer = std::move(observer);
  uint64_t token;
  {
    std::lock_guard<std::mutex> hold(lock_);
    token = next_token_++;
    observers_[token] = registration;
  }
  // The registration is already in the map, so a change made on another thread meanwhile is not
  // missed, though its call may come before this one.
  if (initial)
    registration->Call(key);
  return token;
}

void InProcessUserDefaults::RemoveObserver(uint64_t token) {
  std::shared_ptr<Registration> registration;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = observers_.find(token);
    if (it == observers_.end())
      return;
    registration = std::move(it->second);
    observers_.erase(it);
  }
  // Waits here without the store's lock; otherwise a running observer that reads a setting would
  // block on it and neither thread could go on.
  std::lock_guard<std::recursive_mutex> hold(registration->call_lock);
  registration->removed = true;
}

void InProcessUserDefaults::Notify(const std::string& key) {
  // Observers are called without the store's lock, so they may read it.
  std::vector<std::shared_ptr<Registration>> to_call;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& [token, registration] : observers_) {
      if (registration->key == key)
        to_call.push_back(registration);
    }
  }
  for (const auto& registration : to_call)
    registration->Call(key);
}

InProcessUserDefaults* StandardUserDefaults() {
  static InProcessUserDefaults* const defaults = new InProcessUserDefaults;
  return defaults;
}

}  // namespace tsq_shared
