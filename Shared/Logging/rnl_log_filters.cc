/*
 * Decides whether a message may be logged: by level, by component, or by combining other filters.
 * Most filters look only at the message and their own members. The default-level filter instead
 * shares one process-wide level, which is read from the environment at first use and kept in an
 * atomic.
 */
#include "Shared/Logging/rnl_log_filters.h"

#include <stdlib.h>

#include <atomic>
#include <mutex>

#include "Shared/Logging/rnl_log_message.h"

namespace tsq_shared {
namespace {

// 0 until read; then the level.
constinit std::atomic<uint64_t> g_default_level{0};

// The mutex is never destroyed, so it can still be locked by code that runs while the process
// exits.
std::mutex& DefaultLevelLock() {
  static std::mutex* const lock = new std::mutex;
  return *lock;
}

}  // namespace

bool RNLLogNoFilter::AllowLogMessage(const RNLLogMessage&) const {
  return true;
}

bool RNLLogDropAllFilter::AllowLogMessage(const RNLLogMessage&) const {
  return false;
}

bool RNLLogMinimumLevelFilter::AllowLogMessage(
    const RNLLogMessage& message) const {
  return message.level() >= minimum_level_;
}

bool RNLLogComponentFilter::AllowLogMessage(
    const RNLLogMessage& message) const {
  if (!message.log_metadata())
    return false;
  // Messages without metadata or without a component never pass.
  std::optional<std::string> component = message.log_metadata()->Component();
  return component && *component == component_;
}

bool RNLLogLogicalOrFilter::AllowLogMessage(
    const RNLLogMessage& message) const {
  // Null entries are skipped, and an empty list lets nothing through.
  for (const auto& filter : filters_) {
    if (filter && filter->AllowLogMessage(message))
      return true;
  }
  return false;
}

bool RNLLogLogicalAndFilter::AllowLogMessage(
    const RNLLogMessage& message) const {
  // Without this check an empty list would allow every message. A null entry also refuses, so it
  // blocks the whole combination.
  if (filters_.empty())
    return false;
  for (const auto& filter : filters_) {
    if (!filter || !filter->AllowLogMessage(message))
      return false;
  }
  return true;
}

bool RNLDefaultMinimumLogLevelFilter::AllowLogMessage(
    const RNLLogMessage& message) const {
  return message.level() >= DefaultLevel();
}

uint64_t RNLDefaultMinimumLogLevelFilter::DefaultLevel() {
  uint64_t level = g_default_level.load(std::memory_order_acquire);
  if (level)
    return level;
  // Several threads may have seen 0, so the level is read again under the lock and only the first
  // of them asks the environment. The lock already orders this second read, so relaxed is enough.
  std::lock_guard<std::mutex> hold(DefaultLevelLock());
  level = g_default_level.load(std::memory_order_relaxed);
  if (!level) {
    const char* mode = getenv("OS_ACTIVITY_MODE");
    std::string value = mode ? mode : "";
    // The comparison is exact: "Debug" or an unset variable gives the error level.
    level = value == "debug"  ? kRNLLogLevelDebug
            : value == "info" ? kRNLLogLevelInfo
                              : kRNLLogLevelError;
    g_default_level.store(level, std::memory_order_release);
  }
  return level;
}

void RNLDefaultMinimumLogLevelFilter::ResetDefaultLevelForTesting() {
  std::lock_guard<std::mutex> hold(DefaultLevelLock());
  // The next call to DefaultLevel() reads the environment again.
  g_default_level.store(0, std::memory_order_release);
}

}  // namespace tsq_shared
