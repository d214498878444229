/*
 * Answers thread and process names from the C library on demand and keeps one process-wide bundle
 * identifier, which its getter and setter reach only under a shared lock.
 */
#include "Shared/ObjectModel/process_info.h"

#include <errno.h>
#include <pthread.h>

#include <mutex>

namespace tsq_shared {
namespace {

// Allocated once and never freed, so threads still running during static destruction can use it.
std::mutex& BundleIdentifierLock() {
  static std::mutex* const lock = new std::mutex;
  return *lock;
}

std::string& BundleIdentifier() {
  static std::string* const identifier = new std::string;
  return *identifier;
}

}  // namespace

std::string CurrentThreadName() {
  char name[64] = {0};
  if (pthread_getname_np(pthread_self(), name, sizeof(name)) != 0)
    return std::string();
  return name;
}

std::string ProcessName() {
  return program_invocation_short_name ? program_invocation_short_name : "";
}

std::string MainBundleIdentifier() {
  std::lock_guard<std::mutex> hold(BundleIdentifierLock());
  // The returned copy is made while the lock is held.
  return BundleIdentifier();
}

void SetMainBundleIdentifier(const std::string& identifier) {
  std::lock_guard<std::mutex> hold(BundleIdentifierLock());
  BundleIdentifier() = identifier;
}

}  // namespace tsq_shared
