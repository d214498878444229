// Which engine CefInitialize starts, and with what. The engine that drives a
// real Chromium is the one the shell runs, chosen here; tests may choose
// another through EngineContext::SetBackendFactory.
#ifndef TSQ_PLATFORM_CEF_CHROMIUM_ENGINE_SELECTION_H_
#define TSQ_PLATFORM_CEF_CHROMIUM_ENGINE_SELECTION_H_

#include <memory>
#include <string>

#include "platform/cef/chromium/chromium_engine_options.h"
#include "platform/cef/engine/engine_backend.h"

namespace tsq_platform::cef_engine {

// Makes CefInitialize start the Chromium engine with |options|. Call before
// CefInitialize, from the thread that will call it.
void UseChromiumEngine(const ChromiumEngineOptions& options = {});
// The backend CefInitialize starts once UseChromiumEngine chose it: the
// Chromium engine with the options of the last UseChromiumEngine.
std::unique_ptr<EngineBackend> MakeChromiumEngineBackend();

// Why the last start of the Chromium engine failed; empty when it did not.
// Any thread.
std::string ChromiumEngineStartError();
// The Chromium engine's start records its outcome here (empty: it started).
void SetChromiumEngineStartError(const std::string& error);

// Why the browser of the last Chromium engine went away without being asked
// to (killed, crashed, or its pipe closed); empty while it runs and after an
// end the engine asked for. Any thread.
std::string ChromiumEngineLostReason();
// The engine records a lost browser here; its start clears it.
void SetChromiumEngineLostReason(const std::string& reason);

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_CHROMIUM_ENGINE_SELECTION_H_
