/*
 * Keeps the engine choice for the whole process: options wait in a global until the registered
 * factory builds a backend from them, and two strings carry start and loss outcomes between
 * threads.
 */
#include "platform/cef/chromium/engine_selection.h"

#include <mutex>

#include "platform/cef/chromium/chromium_engine_backend.h"
#include "platform/cef/engine/engine_context.h"

namespace tsq_platform::cef_engine {

namespace {

// Read by the factory CefInitialize calls; set before it on the same thread.
ChromiumEngineOptions g_options;
// Guards the two strings below, not g_options, which relies on the same-thread rule above.
std::mutex g_error_mu;
std::string g_start_error;
std::string g_lost_reason;

}  // namespace

void UseChromiumEngine(const ChromiumEngineOptions& options) {
  g_options = options;
  EngineContext::SetBackendFactory(&MakeChromiumEngineBackend);
}

std::unique_ptr<EngineBackend> MakeChromiumEngineBackend() {
  return std::make_unique<ChromiumEngineBackend>(g_options);
}

std::string ChromiumEngineStartError() {
  std::lock_guard<std::mutex> lock(g_error_mu);
  // The copy is made before the lock is released, so a concurrent set cannot disturb the caller's
  // string.
  return g_start_error;
}

void SetChromiumEngineStartError(const std::string& error) {
  std::lock_guard<std::mutex> lock(g_error_mu);
  g_start_error = error;
}

std::string ChromiumEngineLostReason() {
  std::lock_guard<std::mutex> lock(g_error_mu);
  return g_lost_reason;
}

void SetChromiumEngineLostReason(const std::string& reason) {
  std::lock_guard<std::mutex> lock(g_error_mu);
  // Overwrites the previous reason and leaves g_start_error as it was.
  g_lost_reason = reason;
}

}  // namespace tsq_platform::cef_engine
