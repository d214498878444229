/*
 * Carries the embedding entry points over to one shared engine context. CefInitialize builds the
 * context around a backend and starts it; the loop, shutdown and browser creation calls then look
 * it up with EngineContext::Get() and hold a shared_ptr while they use it. With no context, the
 * loop and shutdown calls do nothing and CreateBrowser returns false.
 */
#include "platform/cef/cef_app.h"

#include <memory>
#include <utility>

#include "platform/cef/cef_browser.h"
#include "platform/cef/engine/engine_browser.h"
#include "platform/cef/engine/engine_context.h"

using tsq_platform::cef_engine::EngineBrowser;
using tsq_platform::cef_engine::EngineContext;

bool CefInitialize(const CefMainArgs& args,
                   const CefSettings& settings,
                   CefRefPtr<CefApp> app,
                   void* /*windows_sandbox_info*/) {
  // A call made while a context is installed fails here, before another backend is created.
  if (EngineContext::Get())
    return false;
  tsq_platform::cef_engine::BackendFactory factory =
      EngineContext::backend_factory();
  if (!factory)
    return false;
  std::unique_ptr<tsq_platform::cef_engine::EngineBackend> backend = factory();
  if (!backend)
    return false;
  auto context = std::make_shared<EngineContext>(
      std::make_unique<tsq_platform::cef_engine::SteadyClock>(),
      std::move(backend), app, settings);
  // The installed slot keeps the context until CefShutdown.
  return context->Start(args.argc, args.argv);
}

void CefRunMessageLoop() {
  if (auto context = EngineContext::Get())
    context->runtime().RunMessageLoop();
}

void CefQuitMessageLoop() {
  if (auto context = EngineContext::Get())
    context->runtime().QuitMessageLoop();
}

void CefShutdown() {
  if (auto context = EngineContext::Get())
    context->Shutdown();
}

bool CefBrowserHost::CreateBrowser(
    const CefWindowInfo& window_info,
    CefRefPtr<CefClient> client,
    const CefString& url,
    const CefBrowserSettings& settings,
    CefRefPtr<CefDictionaryValue> extra_info,
    CefRefPtr<CefRequestContext> request_context) {
  std::shared_ptr<EngineContext> context = EngineContext::Get();
  // A context can be present without running, so both are tested before a browser id is taken.
  if (!context || !context->running())
    return false;
  CefRefPtr<EngineBrowser> browser(new EngineBrowser(
      context, context->NextBrowserId(), client, window_info, settings,
      request_context, extra_info, /*is_popup=*/false));
  browser->Launch(url.ToString());
  // True means that Launch was called on a running context, not that a page has loaded.
  return true;
}
