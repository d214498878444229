// The engine's process-wide state between CefInitialize and CefShutdown: the
// named threads, the clock, the backend, the application object and the
// open browsers.
#ifndef TSQ_PLATFORM_CEF_ENGINE_ENGINE_CONTEXT_H_
#define TSQ_PLATFORM_CEF_ENGINE_ENGINE_CONTEXT_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/cef/cef_app.h"
#include "platform/cef/cef_request_context.h"
#include "platform/cef/cef_settings.h"
#include "platform/cef/engine/engine_backend.h"
#include "platform/cef/engine/engine_clock.h"
#include "platform/cef/engine/task_runtime.h"

namespace tsq_platform::cef_engine {

class EngineBrowser;

// Makes the backend CefInitialize uses. Null makes CefInitialize fail.
using BackendFactory = std::unique_ptr<EngineBackend> (*)();

// Shared by the installed-context slot and every browser (so a browser that
// outlives the engine still points at valid, stopped state). Thread-safe.
class EngineContext : public std::enable_shared_from_this<EngineContext> {
 public:
  // |clock| and |backend| become the context's. |app| may be null.
  EngineContext(std::unique_ptr<Clock> clock,
                std::unique_ptr<EngineBackend> backend,
                CefRefPtr<CefApp> app,
                const CefSettings& settings);
  EngineContext(const EngineContext&) = delete;
  EngineContext& operator=(const EngineContext&) = delete;
  ~EngineContext();

  // The installed context, or null.
  static std::shared_ptr<EngineContext> Get();

  // Replaces the factory of the backend that CefInitialize uses (none
  // until one is chosen). Not thread-safe; call before CefInitialize.
  static void SetBackendFactory(BackendFactory factory);
  static BackendFactory backend_factory();

  // Calling thread becomes TID_UI. Starts the threads and the backend,
  // installs the context and runs the application's start-up hooks with a
  // command line made from |argc| and |argv| (may be empty). False when
  // another engine runs or the backend refuses.
  bool Start(int argc, char** argv);
  // TID_UI. Closes the open browsers by force (their handlers still run),
  // stops the backend and the threads and uninstalls the context.
  void Shutdown();
  bool running() const { return running_; }

  TaskRuntime& runtime() { return *runtime_; }
  Clock& clock() { return *clock_; }
  EngineBackend& backend() { return *backend_; }
  CefRefPtr<CefApp> app() const { return app_; }
  const CefSettings& settings() const { return settings_; }
  // The render-process handler of the application, or null.
  CefRefPtr<CefRenderProcessHandler> render_process_handler() const {
    return render_process_handler_;
  }
  CefRefPtr<CefRequestContext> global_request_context() const {
    return global_request_context_;
  }
  // The browser side's command line after the application changed it.
  CefRefPtr<CefCommandLine> command_line() const { return command_line_; }

  int NextBrowserId() { return next_browser_id_++; }
  int64_t NextFrameId() { return next_frame_id_++; }
  uint64_t NextRequestId() { return next_request_id_++; }

  void AddBrowser(CefRefPtr<EngineBrowser> browser);
  void RemoveBrowser(int browser_id);
  std::vector<CefRefPtr<EngineBrowser>> browsers();
  CefRefPtr<EngineBrowser> FindBrowser(int browser_id);

  // TID_RENDERER. Tells the render-process handler once that the render
  // side starts.
  void EnsureRenderSideStarted();

 private:
  std::unique_ptr<Clock> clock_;
  std::unique_ptr<TaskRuntime> runtime_;
  std::unique_ptr<EngineBackend> backend_;
  const CefRefPtr<CefApp> app_;
  const CefSettings settings_;
  CefRefPtr<CefRenderProcessHandler> render_process_handler_;
  const CefRefPtr<CefRequestContext> global_request_context_;
  CefRefPtr<CefCommandLine> command_line_;
  std::atomic<bool> running_{false};
  std::atomic<int> next_browser_id_{1};
  std::atomic<int64_t> next_frame_id_{1};
  std::atomic<uint64_t> next_request_id_{1};

  // --- TID_RENDERER only ---
  bool render_side_started_ = false;

  // --- Guarded by browsers_mu_ ---
  std::mutex browsers_mu_;
  std::map<int, CefRefPtr<EngineBrowser>> browsers_;
};

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_ENGINE_ENGINE_CONTEXT_H_
