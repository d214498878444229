// The entry points of structured logging: building a message from a format,
// its typed arguments and their kinds, and sending it to the shared
// multiplexer.
//
// Argument kinds say which arguments are safe parameters: kinds 0, 2, 3 and
// 4 take an integer or pointer, 5 a double, 6 a long double, and 1 an
// object; a kind above 6 (or below 0) takes no argument. An object of kind 1
// is kept as the safe parameter of its position when it is a safe string or
// number parameter, and wrapped as a RNLSafeErrorParameter when it is an
// Error; anything else is not kept.
#ifndef TSQ_SHARED_LOGGING_RNL_LOG_INTERNAL_H_
#define TSQ_SHARED_LOGGING_RNL_LOG_INTERNAL_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "Shared/Logging/rnl_log_message.h"
#include "Shared/Logging/rnl_log_protocols.h"
#include "Shared/ObjectModel/format.h"

namespace tsq_shared {

// Builds a message of the level at the source position and sends it to the
// shared multiplexer; answers the message. Errors and faults carry a call
// stack when the multiplexer's switches ask for one. A file or function that
// is missing or not UTF-8 is recorded as "(invalid file)" or
// "(invalid function)". Any thread; loggers run before it returns.
RNLLogMessagePtr RNLLogInternal(uint64_t level,
                                const char* file,
                                const char* function,
                                uint64_t line,
                                std::shared_ptr<const RNLLogMetadata> metadata,
                                std::span<const int> safe_parameter_kinds,
                                const char* format,
                                const FormatArgs& args = {});

// A new message: the format applied to the arguments (no text without a
// format), the safe parameters by kind (none when nothing was kept), the
// calling thread's name and queue label.
RNLLogMessagePtr RNLGenerateLogMessageV(
    uint64_t level,
    std::string file,
    std::string function,
    uint64_t line,
    std::shared_ptr<const RNLLogCallstack> callstack,
    std::shared_ptr<const RNLLogMetadata> metadata,
    std::span<const int> safe_parameter_kinds,
    const char* format,
    std::span<const FormatArg> args);

// The same with the arguments given directly.
template <typename... Args>
RNLLogMessagePtr RNLGenerateLogMessage(
    uint64_t level,
    std::string file,
    std::string function,
    uint64_t line,
    std::shared_ptr<const RNLLogCallstack> callstack,
    std::shared_ptr<const RNLLogMetadata> metadata,
    std::span<const int> safe_parameter_kinds,
    const char* format,
    Args&&... args) {
  const FormatArgs list{FormatArg(std::forward<Args>(args))...};
  return RNLGenerateLogMessageV(level, std::move(file), std::move(function),
                                line, std::move(callstack), std::move(metadata),
                                safe_parameter_kinds, format, list);
}

// For errors and faults while the switch is on, the caller's call stack
// without `skip` more frames above it (by addresses or by symbols as the
// switches say); otherwise null. `ignored` is not used.
std::shared_ptr<const RNLLogCallstack> RNLLogCallstackInternal(
    uint64_t level,
    const void* ignored,
    const RNLLogAppControl& app_control,
    int skip);

// The label of the queue the caller runs on, or the empty string.
std::string RNLCurrentDispatchQueueLabel();

// Reports the message to the calling thread's assertion handler, as a
// failure of its function in its file at its line ("(unknown function)" and
// "(unknown file)" when missing), described by its text.
void RNLHandleAssertionFailure(const RNLLogMessage& message);

}  // namespace tsq_shared

#endif  // TSQ_SHARED_LOGGING_RNL_LOG_INTERNAL_H_
