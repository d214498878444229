// Turns fault-level structured log messages into calls of one process-wide
// error callback. Libraries report a programming error by registering the
// handler and logging the error at the fault level; unless the program
// installs its own callback, the error then ends as an assertion failure.
#ifndef TSQ_SHARED_ERROR_HANDLER_DLK_ERROR_HANDLER_H_
#define TSQ_SHARED_ERROR_HANDLER_DLK_ERROR_HANDLER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Shared/Logging/rnl_log_protocols.h"

namespace tsq_shared {

// One reported error.
struct DLKErrorDescription {
  std::string file_path;
  std::string function_name;
  uint64_t line_number = 0;
  // The message's format, before its arguments were applied.
  std::string raw_format_string;
  // The message's text.
  std::string error_message;
};

using DLKErrorHandlerBlock = std::function<void(const DLKErrorDescription&)>;

// A synchronous logger of the shared multiplexer (from the first Register()
// on) that only faults reach. Ownership: one shared handler for the process.
// Threads: errors may be reported from any thread; the lock serialises the
// callback calls and the count, and is recursive, so a callback may report
// an error itself on the same thread.
class DLKErrorHandler : public RNLSyncLogger {
 public:
  static std::shared_ptr<DLKErrorHandler> SharedInstance();

  // Adds the shared handler to the shared multiplexer, once per process.
  static void Register();

  // Installs the program's callback, once: a second one is reported as an
  // error (to the first) and not installed, and so is a missing one.
  static void RegisterErrorHandlerBlock(DLKErrorHandlerBlock block);

  // RNLSyncLogger: calls the installed callback (or the default one) with
  // the message's description and counts the error.
  void LogWithMessage(const RNLLogMessagePtr& message) override;
  std::shared_ptr<const RNLLogFilter> Filter() const override;

  int32_t error_count() const;
  void set_error_count(int32_t count);
  // The installed callback, empty when none is.
  DLKErrorHandlerBlock error_handler_block() const;
  // Replaces the installed callback without the once-only rule.
  void set_error_handler_block(DLKErrorHandlerBlock block);
  // Reports the error as an assertion failure of the calling thread's
  // handler, showing the raw format rather than the text.
  const DLKErrorHandlerBlock& default_error_handler_block() const {
    return default_block_;
  }

  // For tests. Removes the installed callback and zeroes the count.
  static void ResetAfterTest();
  // Runs `block` with a callback that ignores errors (the installed one is
  // put back afterwards, also when `block` throws) and answers how many
  // errors it reported.
  static int ErrorCountInBlock(const std::function<void()>& block);
  // Throw a NamedException "Assertion Failed!" when `block` reports no
  // error, or when it reports any.
  static void AssertBlockReportsError(const std::function<void()>& block);
  static void AssertBlockDoesNotReportError(const std::function<void()>& block);

  DLKErrorHandler();
  DLKErrorHandler(const DLKErrorHandler&) = delete;
  DLKErrorHandler& operator=(const DLKErrorHandler&) = delete;
  ~DLKErrorHandler() override;

 private:
  const std::shared_ptr<const RNLLogFilter> filter_;
  const DLKErrorHandlerBlock default_block_;

  mutable std::recursive_mutex lock_;
  // Guarded by lock_.
  int32_t error_count_ = 0;
  DLKErrorHandlerBlock block_;
};

}  // namespace tsq_shared

#endif  // TSQ_SHARED_ERROR_HANDLER_DLK_ERROR_HANDLER_H_
