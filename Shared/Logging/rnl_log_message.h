// One structured log record: level, format and text, source position,
// thread and queue, and optionally a call stack, safe parameters and
// metadata.
#ifndef TSQ_SHARED_LOGGING_RNL_LOG_MESSAGE_H_
#define TSQ_SHARED_LOGGING_RNL_LOG_MESSAGE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Shared/Logging/rnl_log_callstack.h"
#include "Shared/Logging/rnl_log_metadata.h"
#include "Shared/Logging/rnl_log_protocols.h"
#include "Shared/Logging/rnl_safe_parameter.h"
#include "Shared/ObjectModel/object.h"

namespace tsq_shared {

// Immutable once made, shared by pointer, usable from any thread.
class RNLLogMessage : public Object {
 public:
  // Everything a message is made of. Missing strings stay missing, except
  // the thread name and queue label (see the constructor).
  struct Fields {
    uint64_t level = 0;
    std::optional<std::string> format;
    std::optional<std::string> formatted_string;
    std::optional<std::string> file;
    std::optional<std::string> function;
    uint64_t line = 0;
    std::optional<std::string> thread_name;
    std::optional<std::string> dispatch_queue_label;
    std::shared_ptr<const RNLLogCallstack> callstack;
    std::shared_ptr<const RNLSafeParameters> safe_parameters;
    std::shared_ptr<const RNLLogMetadata> log_metadata;
  };

  // A missing thread name becomes the calling thread's name, and a missing
  // queue label the label of the queue the caller runs on (empty when none).
  explicit RNLLogMessage(Fields fields);
  static RNLLogMessagePtr Make(Fields fields) {
    return std::make_shared<const RNLLogMessage>(std::move(fields));
  }

  uint64_t level() const { return fields_.level; }
  const std::optional<std::string>& format() const { return fields_.format; }
  const std::optional<std::string>& formatted_string() const {
    return fields_.formatted_string;
  }
  const std::optional<std::string>& file() const { return fields_.file; }
  const std::optional<std::string>& function() const {
    return fields_.function;
  }
  uint64_t line() const { return fields_.line; }
  const std::string& thread_name() const { return *fields_.thread_name; }
  const std::string& dispatch_queue_label() const {
    return *fields_.dispatch_queue_label;
  }
  const std::shared_ptr<const RNLLogCallstack>& callstack() const {
    return fields_.callstack;
  }
  // Null when the message has none.
  const std::shared_ptr<const RNLSafeParameters>& safe_parameters() const {
    return fields_.safe_parameters;
  }
  const std::shared_ptr<const RNLLogMetadata>& log_metadata() const {
    return fields_.log_metadata;
  }

  const char* ClassName() const override { return "RNLLogMessage"; }
  // Equal when every field is equal, two missing values counting as equal.
  bool IsEqual(const Object& other) const override;
  // The level plus the line plus the hashes of the other fields.
  uint64_t Hash() const override;
  std::string Description() const override;

 private:
  const Fields fields_;
};

}  // namespace tsq_shared

#endif  // TSQ_SHARED_LOGGING_RNL_LOG_MESSAGE_H_
