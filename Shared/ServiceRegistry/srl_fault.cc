/*
 * Turns a programming error into one fault-level log entry. Each argument is wrapped as a safe
 * parameter, and the new list goes to the logger with the caller's file, function and line and an
 * equally long list of kinds. The error handler is registered first, so that it is in place by the
 * time the fault is logged.
 */
#include "Shared/ServiceRegistry/srl_fault.h"

#include <vector>

#include "Shared/Logging/rnl_log_internal.h"
#include "Shared/Logging/rnl_safe_parameter.h"
#include "Shared/error_handler/dlk_error_handler.h"

namespace tsq_shared {
namespace {

constexpr uint64_t kUploadSafeType = 1;
constexpr int kObjectKind = 1;

FormatArg SafeParameterFor(const FormatArg& arg) {
  const FormatArg::Value& value = arg.value();
  if (const auto* text = std::get_if<std::string>(&value))
    return RNLSafeStringParameter::ParameterWithString(*text, kUploadSafeType);
  if (const auto* i = std::get_if<int64_t>(&value))
    return RNLSafeNumberParameter::ParameterWithNumber(*i, kUploadSafeType);
  if (const auto* u = std::get_if<uint64_t>(&value))
    return RNLSafeNumberParameter::ParameterWithNumber(*u, kUploadSafeType);
  if (const auto* d = std::get_if<double>(&value))
    return RNLSafeNumberParameter::ParameterWithNumber(*d, kUploadSafeType);
  // An argument that holds none of the four types above, such as an object, goes on unwrapped.
  return arg;
}

}  // namespace

void SRLReportFault(const char* file,
                    const char* function,
                    uint64_t line,
                    const char* format,
                    const FormatArgs& args) {
  DLKErrorHandler::Register();
  FormatArgs safe;
  safe.reserve(args.size());
  for (const FormatArg& arg : args)
    safe.push_back(SafeParameterFor(arg));
  // One kind per argument keeps the two lists the same length: three arguments give {1, 1, 1}, and
  // none gives an empty list.
  const std::vector<int> kinds(args.size(), kObjectKind);
  RNLLogInternal(kRNLLogLevelFault, file, function, line, nullptr, kinds,
                 format, safe);
}

}  // namespace tsq_shared
