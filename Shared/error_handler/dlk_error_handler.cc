/*
 * Receives fault-level log messages, hands each to a callback and counts it. Register adds the
 * shared handler to the log multiplexer as a synchronous logger; LogWithMessage then runs the
 * installed callback or, without one, the default that reports an assertion failure. One recursive
 * lock guards the callback and the count. The test helpers at the end swap the callback for a
 * silent one and read the change in the count.
 */
#include "Shared/error_handler/dlk_error_handler.h"

#include "Shared/Logging/rnl_log_filters.h"
#include "Shared/Logging/rnl_log_internal.h"
#include "Shared/Logging/rnl_log_message.h"
#include "Shared/Logging/rnl_log_multiplexer.h"
#include "Shared/ObjectModel/assertion_handler.h"
#include "Shared/ObjectModel/format.h"

namespace tsq_shared {
namespace {

constexpr char kSourceFile[] =
    "iPhone/DLKCore/Libraries/Util/ErrorHandler/DLKErrorHandler";

// The placeholders are filled in order with file name, function, line and text; keep them in step
// with the arguments in DefaultErrorHandlerBlock.
constexpr char kBanner[] =
    "\n\n\n   <<< ERROR!    <(\u2022\u0300_\u2022\u0301)>    ERROR! >>>\n\n"
    "   in %@\n   in %@\n   Line %tu says:\n\n   %@\n\n\n";

void DefaultErrorHandlerBlock(const DLKErrorDescription& description) {
  const std::string& path = description.file_path;
  // Without a slash, rfind gives npos, and adding 1 wraps to 0, so the whole path is kept. "a/b/C"
  // gives "C".
  std::string file_name = path.substr(path.rfind('/') + 1);
  ReportAssertionFailure(
      "DLKErrorHandler::DefaultErrorHandlerBlock", kSourceFile, __LINE__,
      Format(kBanner, file_name, description.function_name,
             description.line_number, description.raw_format_string));
}

void ReportMisuse(const char* function, uint64_t line, const char* text) {
  // Registering first puts this handler among the loggers before the fault is logged.
  DLKErrorHandler::Register();
  RNLLogInternal(kRNLLogLevelFault, kSourceFile, function, line, nullptr, {},
                 text);
}

}  // namespace

DLKErrorHandler::DLKErrorHandler()
    : filter_(std::make_shared<RNLLogMinimumLevelFilter>(kRNLLogLevelFault)),
      default_block_(DefaultErrorHandlerBlock) {}

DLKErrorHandler::~DLKErrorHandler() = default;

std::shared_ptr<DLKErrorHandler> DLKErrorHandler::SharedInstance() {
  // The pointer is never deleted, so the handler still exists for faults logged while the program
  // shuts down.
  static std::shared_ptr<DLKErrorHandler>* const shared =
      new std::shared_ptr<DLKErrorHandler>(std::make_shared<DLKErrorHandler>());
  return *shared;
}

void DLKErrorHandler::Register() {
  // Adding the handler again could deliver, and count, a fault twice.
  static std::once_flag once;
  std::call_once(once, [] {
    RNLLogMultiplexer::SharedInstance()->AddSyncLogger(SharedInstance());
  });
}

void DLKErrorHandler::RegisterErrorHandlerBlock(DLKErrorHandlerBlock block) {
  if (!block) {
    ReportMisuse("DLKErrorHandler::RegisterErrorHandlerBlock", __LINE__,
                 "|errorHandlerBlock| cannot be nil!.");
    return;
  }
  std::shared_ptr<DLKErrorHandler> handler = SharedInstance();
  // The lock must be recursive: the misuse report below logs a fault while holding it, and that
  // can come back into LogWithMessage on this thread.
  std::lock_guard<std::recursive_mutex> hold(handler->lock_);
  // The first callback wins here; set_error_handler_block replaces it without this check.
  if (handler->block_) {
    ReportMisuse("DLKErrorHandler::RegisterErrorHandlerBlock", __LINE__,
                 "An ErrorHandlerBlock was already set!.");
    return;
  }
  handler->block_ = std::move(block);
}

void DLKErrorHandler::LogWithMessage(const RNLLogMessagePtr& message) {
  if (!message)
    return;
  DLKErrorDescription description;
  // Parts the message lacks become empty strings.
  description.file_path = message->file().value_or("");
  description.function_name = message->function().value_or("");
  description.line_number = message->line();
  description.raw_format_string = message->format().value_or("");
  description.error_message = message->formatted_string().value_or("");
  // Held while the callback runs, so callbacks run one at a time. A callback may use this handler
  // on its own thread but must not wait for another thread that needs it.
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // A copy, so a callback that replaces the installed one keeps running.
  DLKErrorHandlerBlock block = block_ ? block_ : default_block_;
  block(description);
  // Reached only when the callback returns; one that throws leaves the count as it was.
  ++error_count_;
}

std::shared_ptr<const RNLLogFilter> DLKErrorHandler::Filter() const {
  return filter_;
}

int32_t DLKErrorHandler::error_count() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return error_count_;
}

void DLKErrorHandler::set_error_count(int32_t count) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  error_count_ = count;
}

// Empty while the default callback is in use.
DLKErrorHandlerBlock DLKErrorHandler::error_handler_block() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return block_;
}

// An empty callback brings the default back.
void DLKErrorHandler::set_error_handler_block(DLKErrorHandlerBlock block) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  block_ = std::move(block);
}

// Clears the callback and the count but leaves the handler registered with the multiplexer.
void DLKErrorHandler::ResetAfterTest() {
  std::shared_ptr<DLKErrorHandler> handler = SharedInstance();
  std::lock_guard<std::recursive_mutex> hold(handler->lock_);
  handler->block_ = nullptr;
  handler->error_count_ = 0;
}

int DLKErrorHandler::ErrorCountInBlock(const std::function<void()>& block) {
  std::shared_ptr<DLKErrorHandler> handler = SharedInstance();
  // The result is a difference, so earlier faults do not matter: 3 before and 5 after gives 2. The
  // count is shared, so faults from other threads during the block are included.
  const int32_t count_before = handler->error_count();
  // Puts the installed callback back however the block ends.
  class Restore {
   public:
    explicit Restore(DLKErrorHandler* handler)
        : handler_(handler), saved_(handler->error_handler_block()) {
      // Silences the faults without hiding them from the count, which LogWithMessage raises
      // itself.
      handler_->set_error_handler_block([](const DLKErrorDescription&) {});
    }
    // Runs on an exception too. If no callback was installed, the saved one is empty and the
    // default returns.
    ~Restore() { handler_->set_error_handler_block(std::move(saved_)); }

   private:
    DLKErrorHandler* const handler_;
    DLKErrorHandlerBlock saved_;
  } restore(handler.get());
  // The lock is not held here, so the block may log from other threads.
  block();
  return handler->error_count() - count_before;
}

void DLKErrorHandler::AssertBlockReportsError(
    const std::function<void()>& block) {
  // One fault is enough. Failure is thrown and not logged, so it does not add to the count.
  if (ErrorCountInBlock(block) == 0) {
    throw NamedException("Assertion Failed!",
                         "\n\n     <(\u2022\u0300_\u2022\u0301)>     Expected "
                         "block to report an "
                         "error!\n\n");
  }
}

void DLKErrorHandler::AssertBlockDoesNotReportError(
    const std::function<void()>& block) {
  if (ErrorCountInBlock(block) > 0) {
    throw NamedException("Assertion Failed!",
                         "\n\n     <(\u2022\u0300_\u2022\u0301)>     Expected "
                         "block to report no "
                         "errors!\n\n");
  }
}

}  // namespace tsq_shared
