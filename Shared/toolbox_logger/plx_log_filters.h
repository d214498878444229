// Filters of the toolbox logger.
#ifndef TSQ_SHARED_TOOLBOX_LOGGER_PLX_LOG_FILTERS_H_
#define TSQ_SHARED_TOOLBOX_LOGGER_PLX_LOG_FILTERS_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "Shared/toolbox_logger/plx_log_protocols.h"

namespace tsq_shared {

class UserDefaults;

// The name of the verbose-logging switch, both in the environment and in
// the user defaults.
inline constexpr char kPLXVerboseLoggingKey[] = "PLXVerboseLogging";

// Whether verbose logging is on. The environment decides when it has the
// switch: its value, trimmed, counts as on when it begins with "Y" or "T" in
// either case, or when its leading integer is not 0. Otherwise the switch's
// boolean in `defaults` decides (off without defaults).
bool IsVerboseLoggingEnabled(const UserDefaults* defaults);

// Refuses debug lines, keeps info lines only while verbose logging is on,
// and keeps every other level. While it is attached to a logger it follows
// the switch in the user defaults it was given, which tell it of changes
// made in this process.
class PLXLogLevelFilter : public PLXLogFilter {
 public:
  // `defaults` (the process's standard user defaults when null) is not
  // owned and must outlive the filter. The verbose flag starts from the
  // environment alone.
  explicit PLXLogLevelFilter(UserDefaults* defaults = nullptr);
  PLXLogLevelFilter(const PLXLogLevelFilter&) = delete;
  PLXLogLevelFilter& operator=(const PLXLogLevelFilter&) = delete;
  // Destroying a filter that still observes the user defaults is a missing
  // detach: it is reported as an assertion failure (and the observation
  // ends all the same).
  ~PLXLogLevelFilter() override;

  bool FilterAllowsMessage(const std::string& message, int32_t level) override;
  void DidAttachToLogger() override;
  void WillDetachFromLogger() override;

  void StartObservingUserDefaultsIfNeeded();
  void StopObservingUserDefaultsIfNeeded();
  bool IsObservingUserDefaults() const;

  bool verbose_logging_enabled() const { return verbose_.load(); }
  void set_verbose_logging_enabled(bool enabled) { verbose_.store(enabled); }

 private:
  UserDefaults* const defaults_;
  std::atomic<bool> verbose_;

  mutable std::mutex observing_lock_;
  // Guarded by observing_lock_: the observation's token while observing.
  std::optional<uint64_t> observation_;
};

// Keeps everything.
class PLXLogNoFilter : public PLXLogFilter {
 public:
  bool FilterAllowsMessage(const std::string& message, int32_t level) override;
};

// Keeps the levels of a set within 0 to 4.
class PLXLogAllowedLevelFilter : public PLXLogFilter {
 public:
  // Null for a missing or empty set, or one with a level outside 0 to 4.
  static std::shared_ptr<PLXLogAllowedLevelFilter> Create(
      const std::optional<std::set<int32_t>>& allowed_levels);
  // Levels 0 to 4.
  PLXLogAllowedLevelFilter();

  bool FilterAllowsMessage(const std::string& message, int32_t level) override;

 protected:
  explicit PLXLogAllowedLevelFilter(std::set<int32_t> allowed_levels)
      : allowed_levels_(std::move(allowed_levels)) {}

 private:
  const std::set<int32_t> allowed_levels_;
};

// Keeps the levels from the minimum to 4. (The class name is spelled so.)
class PLXLogMininumLevelFilter : public PLXLogAllowedLevelFilter {
 public:
  // Null when that leaves no level.
  static std::shared_ptr<PLXLogMininumLevelFilter> Create(
      int32_t minimum_level);

 private:
  using PLXLogAllowedLevelFilter::PLXLogAllowedLevelFilter;
};

// Keeps the levels from 0 to the maximum.
class PLXLogMaximumLevelFilter : public PLXLogAllowedLevelFilter {
 public:
  // Null when that leaves no level or reaches past 4.
  static std::shared_ptr<PLXLogMaximumLevelFilter> Create(
      int32_t maximum_level);

 private:
  using PLXLogAllowedLevelFilter::PLXLogAllowedLevelFilter;
};

}  // namespace tsq_shared

#endif  // TSQ_SHARED_TOOLBOX_LOGGER_PLX_LOG_FILTERS_H_
