/*
 * Picks a handler for each failure from two pointers, neither of them owned: one per thread, set
 * by a scope object, and one for the process, swapped atomically. A null pointer means "not set",
 * so the lookup falls through from thread to process to a default handler that aborts.
 */
#include "Shared/ObjectModel/assertion_handler.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "Shared/ObjectModel/system_log_sink.h"

namespace tsq_shared {
namespace {

class DefaultAssertionHandler : public AssertionHandler {
 public:
  void HandleFailure(const std::string& function,
                     const std::string& file,
                     uint64_t line,
                     const std::string& description) override {
    std::string report = "*** Assertion failure in " + function + ", " + file +
                         ":" + std::to_string(line) + "\n" + description;
    fprintf(stderr, "%s\n", report.c_str());
    fflush(stderr);
    DefaultSystemLogSink()->Write("", "", SystemLogType::kFault, report);
    abort();
  }
};

DefaultAssertionHandler* TheDefaultHandler() {
  // Never deleted, so failures reported during static destruction still find it.
  static DefaultAssertionHandler* const handler = new DefaultAssertionHandler;
  return handler;
}

constinit std::atomic<AssertionHandler*> g_process_handler{nullptr};
thread_local AssertionHandler* g_thread_handler = nullptr;

}  // namespace

AssertionHandler* CurrentAssertionHandler() {
  if (g_thread_handler)
    return g_thread_handler;
  if (AssertionHandler* handler = g_process_handler.load())
    return handler;
  return TheDefaultHandler();
}

AssertionHandler* SetProcessAssertionHandler(AssertionHandler* handler) {
  AssertionHandler* previous = g_process_handler.exchange(handler);
  // Never returns null: the first call yields the default handler, which a caller can later pass
  // back to restore the earlier state.
  return previous ? previous : TheDefaultHandler();
}

void ReportAssertionFailure(const std::string& function,
                            const std::string& file,
                            uint64_t line,
                            const std::string& description) {
  CurrentAssertionHandler()->HandleFailure(function, file, line, description);
}

ScopedThreadAssertionHandler::ScopedThreadAssertionHandler(
    AssertionHandler* handler)
    : previous_(g_thread_handler) {
  // The member initializer has already saved the old override. A null handler here lets the thread
  // fall through to the process handler.
  g_thread_handler = handler;
}

ScopedThreadAssertionHandler::~ScopedThreadAssertionHandler() {
  g_thread_handler = previous_;
}

}  // namespace tsq_shared
