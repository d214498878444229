/*
 * Passes each log message through the global filters and then on to the registered loggers.
 * Filters and loggers are kept in immutable lists that are replaced as a whole under a lock, so a
 * log call takes the current lists and works on them with the lock released. Synchronous loggers
 * run on the calling thread; asynchronous ones run on their own queues, with the caller either
 * waiting for them or going on. Hand-offs without waiting first pass through one shared logging
 * queue, which preserves their order.
 */
#include "Shared/Logging/rnl_log_multiplexer.h"

#include <algorithm>

#include "Shared/Logging/rnl_log_filters.h"
#include "Shared/Logging/rnl_log_message.h"
#include "Shared/Logging/rnl_system_logger.h"

namespace tsq_shared {
namespace {

bool LoggerAllows(const RNLLogger& logger, const RNLLogMessage& message) {
  // The local shared pointer keeps the filter alive during the call, even if the logger is given
  // another one meanwhile. A logger without a filter takes every message.
  std::shared_ptr<const RNLLogFilter> filter = logger.Filter();
  return !filter || filter->AllowLogMessage(message);
}

// The call an asynchronous logger gets on its own queue: its filter is asked
// again there, as it may have changed since the hand-off.
void DeliverOnQueue(const std::shared_ptr<RNLAsyncLogger>& logger,
                    const RNLLogMessagePtr& message) {
  if (LoggerAllows(*logger, *message))
    logger->LogWithMessage(message);
}

}  // namespace

std::shared_ptr<RNLLogMultiplexer> RNLLogMultiplexer::SharedInstance() {
  // Allocated once, with thread-safe initialisation, and never deleted, so logging still works
  // while other static objects are being destroyed at exit.
  static std::shared_ptr<RNLLogMultiplexer>* const shared =
      new std::shared_ptr<RNLLogMultiplexer>(
          std::make_shared<RNLLogMultiplexer>());
  return *shared;
}

// The lists start out empty rather than null, so later code dereferences them unchecked. Members
// are initialised in declaration order: system_logger_ moves the argument away and must therefore
// be declared after sync_loggers_, which still reads it.
RNLLogMultiplexer::RNLLogMultiplexer(
    std::shared_ptr<RNLSystemLogger> system_logger)
    : filters_(std::make_shared<
               const std::vector<std::shared_ptr<const RNLLogFilter>>>()),
      sync_loggers_(
          std::make_shared<const std::vector<std::shared_ptr<RNLSyncLogger>>>(
              system_logger
                  ? std::vector<std::shared_ptr<RNLSyncLogger>>{system_logger}
                  : std::vector<std::shared_ptr<RNLSyncLogger>>{})),
      async_loggers_(std::make_shared<
                     const std::vector<std::shared_ptr<RNLAsyncLogger>>>()),
      system_logger_(std::move(system_logger)) {}

RNLLogMultiplexer::RNLLogMultiplexer()
    : RNLLogMultiplexer(std::make_shared<RNLSystemLogger>(
          std::make_shared<RNLDefaultMinimumLogLevelFilter>())) {}

RNLLogMultiplexer::~RNLLogMultiplexer() = default;

template <typename T>
RNLLogMultiplexer::Set<T> RNLLogMultiplexer::Adding(const Set<T>& set,
                                                    std::shared_ptr<T> item) {
  // Copying rather than editing in place protects log calls that are still walking the old list.
  // An item already present, compared by pointer, is not added twice.
  auto copy = std::make_shared<std::vector<std::shared_ptr<T>>>(*set);
  if (std::find(copy->begin(), copy->end(), item) == copy->end())
    copy->push_back(std::move(item));
  return copy;
}

// Also returns a fresh list; if the item is not in it, the copy simply has the same contents.
template <typename T>
RNLLogMultiplexer::Set<T> RNLLogMultiplexer::Removing(
    const Set<T>& set,
    const std::shared_ptr<T>& item) {
  auto copy = std::make_shared<std::vector<std::shared_ptr<T>>>(*set);
  std::erase(*copy, item);
  return copy;
}

void RNLLogMultiplexer::LogWithMessage(const RNLLogMessagePtr& message) {
  if (!message)
    return;
  Set<const RNLLogFilter> filters;
  Set<RNLSyncLogger> sync_loggers;
  Set<RNLAsyncLogger> async_loggers;
  {
    // Held just long enough to copy three pointers. Filters and loggers run after its release, so
    // a slow one does not block other threads, and changes made meanwhile apply from the next
    // message on.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    filters = filters_;
    sync_loggers = sync_loggers_;
    async_loggers = async_loggers_;
  }
  // The first global filter to refuse ends the call, before any logger is asked.
  for (const auto& filter : *filters) {
    if (!filter->AllowLogMessage(*message))
      return;
  }

  std::vector<std::shared_ptr<RNLAsyncLogger>> waiting;
  std::vector<std::shared_ptr<RNLAsyncLogger>> queued;
  for (const auto& logger : *async_loggers) {
    // The mode is asked for only if the logger's filter allows the message. Every logger not
    // chosen for waiting is queued, one that refuses included, and DeliverOnQueue then asks its
    // filter again and decides.
    if (LoggerAllows(*logger, *message) &&
        logger->DispatchModeForMessage(*message) ==
            RNLAsyncLogger::kDispatchModeWait) {
      waiting.push_back(logger);
    } else {
      queued.push_back(logger);
    }
  }

  if (!queued.empty()) {
    // One hop through the logging queue keeps the hand-offs of successive
    // log calls in their order on every logger's queue.
    logging_queue_.Async([queued = std::move(queued), message] {
      // The closure owns the logger list and the message, so both outlive this call. A logger
      // without a queue is passed over.
      for (const auto& logger : queued) {
        if (SerialQueue* queue = logger->OperationQueue())
          queue->Async([logger, message] { DeliverOnQueue(logger, message); });
      }
    });
  }

  for (const auto& logger : *sync_loggers) {
    if (LoggerAllows(*logger, *message))
      logger->LogWithMessage(message);
  }

  // Comes last, so the synchronous loggers have finished before the caller blocks. Capturing by
  // reference works because Sync returns after delivery. These messages skip the logging queue and
  // may overtake earlier ones still waiting there.
  for (const auto& logger : waiting) {
    if (SerialQueue* queue = logger->OperationQueue())
      queue->Sync([&] { DeliverOnQueue(logger, message); });
  }
}

void RNLLogMultiplexer::AddLogFilter(
    std::shared_ptr<const RNLLogFilter> filter) {
  if (!filter)
    return;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  filters_ = Adding(filters_, std::move(filter));
}

void RNLLogMultiplexer::RemoveLogFilter(
    const std::shared_ptr<const RNLLogFilter>& filter) {
  if (!filter)
    return;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  filters_ = Removing(filters_, filter);
}

void RNLLogMultiplexer::AddSyncLogger(std::shared_ptr<RNLSyncLogger> logger) {
  if (!logger)
    return;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // The first system logger added from outside takes the place of the one given at construction,
  // so messages are not written twice. After the reset this branch is no longer taken, and further
  // system loggers are added alongside.
  if (dynamic_cast<RNLSystemLogger*>(logger.get()) && system_logger_) {
    sync_loggers_ =
        Removing(sync_loggers_, std::shared_ptr<RNLSyncLogger>(system_logger_));
    system_logger_.reset();
  }
  sync_loggers_ = Adding(sync_loggers_, std::move(logger));
}

void RNLLogMultiplexer::RemoveSyncLogger(
    const std::shared_ptr<RNLSyncLogger>& logger) {
  if (!logger)
    return;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  sync_loggers_ = Removing(sync_loggers_, logger);
}

void RNLLogMultiplexer::AddAsyncLogger(std::shared_ptr<RNLAsyncLogger> logger) {
  if (!logger)
    return;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  async_loggers_ = Adding(async_loggers_, std::move(logger));
}

void RNLLogMultiplexer::RemoveAsyncLogger(
    const std::shared_ptr<RNLAsyncLogger>& logger) {
  if (!logger)
    return;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  async_loggers_ = Removing(async_loggers_, logger);
}

// Relaxed order is enough for this flag and the two below, as each stands alone and no other data
// is published through it.
bool RNLLogMultiplexer::CaptureCallStack() const {
  return capture_call_stack_.load(std::memory_order_relaxed);
}

void RNLLogMultiplexer::SetCaptureCallStack(bool capture) {
  capture_call_stack_.store(capture, std::memory_order_relaxed);
}

bool RNLLogMultiplexer::CaptureCallStackAddresses() const {
  return capture_call_stack_addresses_.load(std::memory_order_relaxed);
}

void RNLLogMultiplexer::SetCaptureCallStackAddresses(bool capture) {
  capture_call_stack_addresses_.store(capture, std::memory_order_relaxed);
}

bool RNLLogMultiplexer::CaptureCallStackForErrorsAndAbove() const {
  return capture_call_stack_for_errors_.load(std::memory_order_relaxed);
}

void RNLLogMultiplexer::SetCaptureCallStackForErrorsAndAbove(bool capture) {
  capture_call_stack_for_errors_.store(capture, std::memory_order_relaxed);
}

// Covers the logging queue alone. Its blocks merely pass messages on to the loggers' own queues,
// which are not waited for here.
void RNLLogMultiplexer::WaitForLogging() {
  logging_queue_.Barrier();
}

}  // namespace tsq_shared
