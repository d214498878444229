// Ready-made filters of structured logging.
#ifndef TSQ_SHARED_LOGGING_RNL_LOG_FILTERS_H_
#define TSQ_SHARED_LOGGING_RNL_LOG_FILTERS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Shared/Logging/rnl_log_protocols.h"

namespace tsq_shared {

// Allows every message.
class RNLLogNoFilter : public RNLLogFilter {
 public:
  bool AllowLogMessage(const RNLLogMessage& message) const override;
};

// Allows none.
class RNLLogDropAllFilter : public RNLLogFilter {
 public:
  bool AllowLogMessage(const RNLLogMessage& message) const override;
};

// Allows messages of the minimum level or above.
class RNLLogMinimumLevelFilter : public RNLLogFilter {
 public:
  explicit RNLLogMinimumLevelFilter(uint64_t minimum_level)
      : minimum_level_(minimum_level) {}
  bool AllowLogMessage(const RNLLogMessage& message) const override;

 private:
  const uint64_t minimum_level_;
};

// Allows messages whose metadata names the component; a message without
// metadata or component is refused.
class RNLLogComponentFilter : public RNLLogFilter {
 public:
  explicit RNLLogComponentFilter(std::string component)
      : component_(std::move(component)) {}
  bool AllowLogMessage(const RNLLogMessage& message) const override;

 private:
  const std::string component_;
};

using RNLLogFilters = std::vector<std::shared_ptr<const RNLLogFilter>>;

// Allows a message that some sub-filter allows, asking them in order and
// stopping at the first that does; an empty list refuses.
class RNLLogLogicalOrFilter : public RNLLogFilter {
 public:
  explicit RNLLogLogicalOrFilter(RNLLogFilters filters)
      : filters_(std::move(filters)) {}
  bool AllowLogMessage(const RNLLogMessage& message) const override;

 private:
  const RNLLogFilters filters_;
};

// Allows a message that every sub-filter allows, asking them in order and
// stopping at the first refusal; an empty list refuses.
class RNLLogLogicalAndFilter : public RNLLogFilter {
 public:
  explicit RNLLogLogicalAndFilter(RNLLogFilters filters)
      : filters_(std::move(filters)) {}
  bool AllowLogMessage(const RNLLogMessage& message) const override;

 private:
  const RNLLogFilters filters_;
};

// Allows messages at or above the process's default level, which the
// environment variable "OS_ACTIVITY_MODE" sets: "debug" gives 1, "info" 2,
// anything else or nothing 3. The level is read once, at the first message
// any such filter sees, and kept for the process.
class RNLDefaultMinimumLogLevelFilter : public RNLLogFilter {
 public:
  bool AllowLogMessage(const RNLLogMessage& message) const override;

  // The process's default level (read now if it was not yet).
  static uint64_t DefaultLevel();
  // Forgets the level, so the next message reads the environment again.
  static void ResetDefaultLevelForTesting();
};

}  // namespace tsq_shared

#endif  // TSQ_SHARED_LOGGING_RNL_LOG_FILTERS_H_
