#include "platform/cef/engine/engine_context.h"

#include <utility>

#include "platform/cef/engine/engine_browser.h"
#include "platform/cef/engine/request_context_impl.h"

namespace tsq_platform::cef_engine {

namespace {

// Guards the installed context. Held only to read or swap the pointer.
std::mutex g_context_mu;
std::shared_ptr<EngineContext> g_context;

// The engine has no backend of its own: the program chooses one (the
// Chromium engine, or a test's) before CefInitialize.
BackendFactory g_backend_factory = nullptr;

// Bounds the wait for browsers closed by force at shutdown.
constexpr int64_t kShutdownCloseTimeoutMs = 10000;

}  // namespace

EngineContext::EngineContext(std::unique_ptr<Clock> clock,
                             std::unique_ptr<EngineBackend> backend,
                             CefRefPtr<CefApp> app,
                             const CefSettings& settings)
    : clock_(std::move(clock)),
      runtime_(std::make_unique<TaskRuntime>(clock_.get())),
      backend_(std::move(backend)),
      app_(std::move(app)),
      settings_(settings),
      global_request_context_(
          NewRequestContext(true, settings.cache_path.ToString())) {
  if (app_)
    render_process_handler_ = app_->GetRenderProcessHandler();
}

EngineContext::~EngineContext() {
  runtime_->Stop();
}

std::shared_ptr<EngineContext> EngineContext::Get() {
  std::lock_guard<std::mutex> lock(g_context_mu);
  return g_context;
}

void EngineContext::SetBackendFactory(BackendFactory factory) {
  g_backend_factory = factory;
}

BackendFactory EngineContext::backend_factory() {
  return g_backend_factory;
}

bool EngineContext::Start(int argc, char** argv) {
  {
    std::lock_guard<std::mutex> lock(g_context_mu);
    if (g_context)
      return false;
  }
  if (!runtime_->Start())
    return false;
  command_line_ = CefCommandLine::CreateCommandLine();
  if (argc > 0 && argv) {
    // With the process's arguments turned off the engine sees only the
    // program and what the application adds.
    command_line_->InitFromArgv(settings_.command_line_args_disabled ? 1 : argc,
                                argv);
  }
  if (app_)
    app_->OnBeforeCommandLineProcessing(CefString(), command_line_);
  if (!backend_->Start(settings_)) {
    runtime_->Stop();
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(g_context_mu);
    if (g_context) {
      backend_->Stop();
      runtime_->Stop();
      return false;
    }
    g_context = shared_from_this();
  }
  running_ = true;
  CefRefPtr<CefBrowserProcessHandler> browser_handler =
      app_ ? app_->GetBrowserProcessHandler() : nullptr;
  if (browser_handler) {
    // The render side runs in this process; it is "launched" once, and
    // whatever the application adds for it is visible on this line.
    CefRefPtr<CefCommandLine> renderer = CefCommandLine::CreateCommandLine();
    renderer->SetProgram(command_line_->GetProgram());
    renderer->AppendSwitchWithValue("type", "renderer");
    browser_handler->OnBeforeChildProcessLaunch(renderer);
    runtime_->PostTask(TID_UI,
                       base::BindOnce(
                           [](CefRefPtr<CefBrowserProcessHandler> handler) {
                             handler->OnContextInitialized();
                           },
                           browser_handler),
                       0);
  }
  return true;
}

void EngineContext::Shutdown() {
  if (!running_)
    return;
  for (auto& browser : browsers())
    browser->CloseBrowser(/*force_close=*/true);
  runtime_->RunUntil(
      [this] {
        std::lock_guard<std::mutex> lock(browsers_mu_);
        return browsers_.empty();
      },
      kShutdownCloseTimeoutMs);
  // Let the render side finish what the closes queued.
  runtime_->RunUntilIdle(kShutdownCloseTimeoutMs);
  running_ = false;
  {
    std::lock_guard<std::mutex> lock(g_context_mu);
    if (g_context.get() == this)
      g_context.reset();
  }
  backend_->Stop();
  runtime_->Stop();
  std::map<int, CefRefPtr<EngineBrowser>> left;
  {
    std::lock_guard<std::mutex> lock(browsers_mu_);
    left.swap(browsers_);
  }
}

void EngineContext::AddBrowser(CefRefPtr<EngineBrowser> browser) {
  std::lock_guard<std::mutex> lock(browsers_mu_);
  browsers_[browser->GetIdentifier()] = browser;
}

void EngineContext::RemoveBrowser(int browser_id) {
  CefRefPtr<EngineBrowser> removed;
  std::lock_guard<std::mutex> lock(browsers_mu_);
  auto it = browsers_.find(browser_id);
  if (it == browsers_.end())
    return;
  removed = it->second;
  browsers_.erase(it);
}

std::vector<CefRefPtr<EngineBrowser>> EngineContext::browsers() {
  std::lock_guard<std::mutex> lock(browsers_mu_);
  std::vector<CefRefPtr<EngineBrowser>> list;
  for (const auto& [id, browser] : browsers_)
    list.push_back(browser);
  return list;
}

CefRefPtr<EngineBrowser> EngineContext::FindBrowser(int browser_id) {
  std::lock_guard<std::mutex> lock(browsers_mu_);
  auto it = browsers_.find(browser_id);
  return it == browsers_.end() ? nullptr : it->second;
}

void EngineContext::EnsureRenderSideStarted() {
  if (render_side_started_)
    return;
  render_side_started_ = true;
  if (render_process_handler_)
    render_process_handler_->OnWebKitInitialized();
}

}  // namespace tsq_platform::cef_engine
