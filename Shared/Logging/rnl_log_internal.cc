/*
 * Turns a log call into a message and delivers it through the shared multiplexer. RNLLogInternal
 * decides whether a call stack is due, replaces unusable source names, has RNLGenerateLogMessageV
 * format the text and pick out the safe parameters, and then sends the result. Call stacks are
 * trimmed by counting frames, so the functions on that path must each keep exactly one real frame;
 * inlining one or adding a helper between them shifts where the stacks start.
 */
#include "Shared/Logging/rnl_log_internal.h"

#include <algorithm>
#include <cstring>

#include "Shared/Logging/rnl_log_multiplexer.h"
#include "Shared/ObjectModel/assertion_handler.h"
#include "Shared/ObjectModel/process_info.h"
#include "Shared/ObjectModel/serial_queue.h"

namespace tsq_shared {
namespace {

// An empty statement the compiler must assume touches memory. Placed between a call and the
// return, it keeps that call from becoming a tail call, which would remove the frame that the skip
// counts include.
#define TSQ_KEEP_FRAME() __asm__ __volatile__("" ::: "memory")

// Safe-parameter classes are recognised by the start of their class name, so
// subclasses that keep the name as a prefix pass too.
constexpr size_t kSafeClassPrefixLength = 22;
// sizeof counts the terminating null, hence the - 1: 23 - 1 = 22. A literal edited to another
// length stops the build.
static_assert(sizeof("RNLSafeNumberParameter") - 1 == kSafeClassPrefixLength);
static_assert(sizeof("RNLSafeStringParameter") - 1 == kSafeClassPrefixLength);

std::string ValidUtf8OrElse(const char* text, const char* replacement) {
  if (!text || !IsValidUtf8(text))
    return replacement;
  return text;
}

// Matches the two levels exactly and is no threshold, so a level of 5 gets no call stack.
bool IsErrorOrFault(uint64_t level) {
  return level == kRNLLogLevelError || level == kRNLLogLevelFault;
}

// The call stack that the function calling this one would get by asking for
// it directly with `skip` frames ignored: `skip` frames dropped, starting
// with that function's own.
__attribute__((noinline)) std::shared_ptr<const RNLLogCallstack> CaptureStack(
    bool by_addresses,
    size_t skip) {
  std::shared_ptr<const RNLLogCallstack> stack;
  // The + 1 drops this function's own frame: a skip of 2 asks for 3 frames to be ignored.
  if (by_addresses)
    stack =
        RNLLogAddressCallstack::AddressCallstackIgnoringFrameCount(skip + 1);
  else
    stack = RNLLogSymbolCallstack::SymbolCallstackIgnoringFrameCount(skip + 1);
  TSQ_KEEP_FRAME();
  return stack;
}

// Walks two counters: position moves with each kind, next_arg just with kinds that take an
// argument. For kinds {7, 1} and one safe string, position 0 takes nothing and position 1 takes
// argument 0, so the string is stored under 1.
std::shared_ptr<const RNLSafeParameters> SafeParametersFrom(
    std::span<const int> kinds,
    std::span<const FormatArg> args) {
  auto parameters = std::make_shared<RNLSafeParameters>();
  size_t next_arg = 0;
  for (size_t position = 0; position < kinds.size(); ++position) {
    int kind = kinds[position];
    if (kind < 0 || kind > 6)
      continue;
    if (next_arg >= args.size())
      break;
    // Taken before the kind is examined, so that numbers use up their argument too and later
    // objects stay lined up.
    const FormatArg& arg = args[next_arg++];
    if (kind != 1)
      continue;
    const ObjectPtr* object = arg.object();
    if (!object || !*object)
      continue;
    const char* class_name = (*object)->ClassName();
    // The name alone does not admit a safe parameter; the cast below must succeed as well. An
    // Error is matched by its whole class name instead of a prefix.
    if (strncmp(class_name, "RNLSafeNumberParameter", kSafeClassPrefixLength) ==
            0 ||
        strncmp(class_name, "RNLSafeStringParameter", kSafeClassPrefixLength) ==
            0) {
      if (auto parameter =
              std::dynamic_pointer_cast<const RNLSafeParameter>(*object)) {
        (*parameters)[position] = std::move(parameter);
      }
    } else if (strcmp(class_name, Error::kClassName) == 0) {
      (*parameters)[position] = RNLSafeErrorParameter::ParameterWithError(
          std::static_pointer_cast<const Error>(*object));
    }
  }
  // Null stands for "nothing kept", which matters to message equality, where null and an empty
  // dictionary differ.
  if (parameters->empty())
    return nullptr;
  return parameters;
}

}  // namespace

__attribute__((noinline)) RNLLogMessagePtr RNLLogInternal(
    uint64_t level,
    const char* file,
    const char* function,
    uint64_t line,
    std::shared_ptr<const RNLLogMetadata> metadata,
    std::span<const int> safe_parameter_kinds,
    const char* format,
    const FormatArgs& args) {
  std::shared_ptr<RNLLogMultiplexer> multiplexer =
      RNLLogMultiplexer::SharedInstance();
  std::shared_ptr<const RNLLogCallstack> callstack;
  // The 2 drops this function and its caller, so the stack starts at the caller's caller.
  if (IsErrorOrFault(level) && multiplexer->CaptureCallStack())
    callstack = CaptureStack(multiplexer->CaptureCallStackAddresses(), 2);
  RNLLogMessagePtr message =
      RNLGenerateLogMessageV(level, ValidUtf8OrElse(file, "(invalid file)"),
                             ValidUtf8OrElse(function, "(invalid function)"),
                             line, std::move(callstack), std::move(metadata),
                             safe_parameter_kinds, format, args);
  multiplexer->LogWithMessage(message);
  TSQ_KEEP_FRAME();
  return message;
}

// Builds without sending. It must run on the thread being logged, because the thread name and
// queue label are read here.
RNLLogMessagePtr RNLGenerateLogMessageV(
    uint64_t level,
    std::string file,
    std::string function,
    uint64_t line,
    std::shared_ptr<const RNLLogCallstack> callstack,
    std::shared_ptr<const RNLLogMetadata> metadata,
    std::span<const int> safe_parameter_kinds,
    const char* format,
    std::span<const FormatArg> args) {
  RNLLogMessage::Fields fields;
  fields.level = level;
  // A null format leaves both format and text unset, which differs from empty strings. The safe
  // parameters are still collected below.
  if (format) {
    fields.format = format;
    fields.formatted_string = FormatString(format, args);
  }
  fields.file = std::move(file);
  fields.function = std::move(function);
  fields.line = line;
  fields.thread_name = CurrentThreadName();
  fields.dispatch_queue_label = RNLCurrentDispatchQueueLabel();
  fields.callstack = std::move(callstack);
  fields.safe_parameters = SafeParametersFrom(safe_parameter_kinds, args);
  fields.log_metadata = std::move(metadata);
  return RNLLogMessage::Make(std::move(fields));
}

// A skip of 0 becomes 1 for CaptureStack, which removes just this function. A negative skip counts
// as 0; converted to size_t unclamped, -1 would become an enormous count.
__attribute__((noinline)) std::shared_ptr<const RNLLogCallstack>
RNLLogCallstackInternal(uint64_t level,
                        const void*,
                        const RNLLogAppControl& app_control,
                        int skip) {
  if (!IsErrorOrFault(level) || !app_control.CaptureCallStack())
    return nullptr;
  // One more, so the stack starts at this function's caller.
  auto stack = CaptureStack(app_control.CaptureCallStackAddresses(),
                            static_cast<size_t>(std::max(skip, 0)) + 1);
  TSQ_KEEP_FRAME();
  return stack;
}

std::string RNLCurrentDispatchQueueLabel() {
  return SerialQueue::CurrentLabel();
}

// The text goes in as an argument of "%@", so a percent sign inside it is not interpreted a second
// time.
void RNLHandleAssertionFailure(const RNLLogMessage& message) {
  ReportAssertionFailure(
      message.function().value_or("(unknown function)"),
      message.file().value_or("(unknown file)"), message.line(),
      Format("%@", message.formatted_string().value_or("(null)")));
}

}  // namespace tsq_shared
