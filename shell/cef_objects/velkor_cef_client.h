// The CEF client of the shell's main browser.
#ifndef TSQ_SHELL_CEF_OBJECTS_VELKOR_CEF_CLIENT_H_
#define TSQ_SHELL_CEF_OBJECTS_VELKOR_CEF_CLIENT_H_

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_bind.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_client.h"
#include "platform/cef/cef_context_menu_handler.h"
#include "platform/cef/cef_display_handler.h"
#include "platform/cef/cef_drag_handler.h"
#include "platform/cef/cef_life_span_handler.h"
#include "platform/cef/cef_load_handler.h"
#include "platform/cef/cef_lock.h"
#include "platform/cef/cef_process_message.h"
#include "platform/cef/cef_request_handler.h"
#include "platform/cef/cef_resource_request_handler.h"
#include "platform/cef/cef_task.h"
#include "shell/cef_objects/automation_host.h"
#include "shell/cef_objects/frame_request_state_list.h"
#include "shell/cef_objects/synchronous_ipc_message.h"
#include "shell/cef_objects/web_app_status_listener.h"
#include "shell/core/application_mode.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/synchronization.h"
#include "shell/resource_handler/api_route_table.h"

namespace tsq_shell {

class PreviewManagerBase;

namespace core {
class PlatformUtilsBase;
}  // namespace core
namespace preferences {
class PreferenceManagerBase;
}  // namespace preferences

namespace cef_objects {

class ShellServices;

// The one client of the main browser: the browser's life, the close
// handshake, the web app's process messages, the navigation and display
// policy, the synchronous messages of the automation subsystem (it is the
// AutomationHost), and the dispatch of the web app's "/api/" requests
// through the route table it is given.
//
// Ownership: reference counted. The application delegate creates it, takes a
// reference and calls Initialize(); the engine holds references while the
// browser exists, and so do pending close time-outs and synchronous messages.
// The shell's services and the route table are borrowed from the delegate,
// which keeps them until the process ends.
//
// Threads: the engine calls the life-span, load, display, drag, context-menu,
// navigation and process-message handlers on the UI thread and the request
// routing on the IO thread; automation threads call the accessors, the close
// request and the synchronous messages.
//
// Locks: the client nests its locks only in the order written beside them
// (at the message lock below).
class VelkorCefClient : public CefClient,
                        public CefLifeSpanHandler,
                        public CefDisplayHandler,
                        public CefDragHandler,
                        public CefRequestHandler,
                        public CefResourceRequestHandler,
                        public CefContextMenuHandler,
                        public CefLoadHandler,
                        public AutomationHost {
 public:
  using FrameRequestState = cef_objects::FrameRequestState;
  using FrameRequestStateList = cef_objects::FrameRequestStateList;

  static constexpr int32_t kDefaultAppCloseTimeoutMs = 500;
  static constexpr int kDevToolbarHeight = 34;
  static constexpr int kRefreshCommandId = 26500;
  static constexpr int kOpenDevToolsUrlCommandId = 26501;
  static constexpr char kPseudoHost[] = "velkor-shell";

  // |services| and |routes| are not owned and must outlive the client's
  // browser; neither may be null. The client runs in the services' mode.
  // Starts nothing.
  VelkorCefClient(ShellServices* services,
                  ApiRouteTable* routes,
                  int dev_tools_port);
  VelkorCefClient(const VelkorCefClient&) = delete;
  VelkorCefClient& operator=(const VelkorCefClient&) = delete;

  // UI thread, once, right after construction: the zoom level and, outside
  // automation mode, the eraser of unused cache folders.
  void Initialize();

  // --- CefClient ---
  CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override;
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override;
  CefRefPtr<CefDragHandler> GetDragHandler() override;
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override;
  CefRefPtr<CefLoadHandler> GetLoadHandler() override;
  CefRefPtr<CefRequestHandler> GetRequestHandler() override;
  // UI thread. Messages count only when they come from the main frame of the
  // main browser; see velkor_cef_client_messages.cc.
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                CefProcessId source_process,
                                CefRefPtr<CefProcessMessage> message) override;

  // --- The client's own virtual operations ---
  // Any thread. Appends the message's id to its arguments, registers it as
  // pending and sends it to the web app. Without a main browser nothing is
  // sent and the waiter times out. |message| is not owned; it leaves the
  // pending list when its wait ends or it is destroyed.
  void SendSynchronousIPCMessage(SynchronousIPCMessage* message) override;
  // Any thread. Asks the web app to close: true when a request was sent (the
  // caller keeps the window open), false when the browser is closing or
  // there is no browser (termination may go on).
  bool HandleApplicationClose() override;
  // UI thread. Queues a template URL (null or empty: none) and sends the
  // queue to the web app once it has loaded.
  virtual void OpenTemplate(const char* url);
  // CefLifeSpanHandler, UI thread.
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  bool DoClose(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;
  bool OnBeforePopup(CefRefPtr<CefBrowser> browser,
                     CefRefPtr<CefFrame> frame,
                     const CefString& target_url,
                     const CefString& target_frame_name,
                     cef_window_open_disposition_t disposition,
                     bool user_gesture,
                     const CefPopupFeatures& popup_features,
                     CefWindowInfo& window_info,
                     CefRefPtr<CefClient>& client,
                     CefBrowserSettings& settings,
                     CefRefPtr<CefDictionaryValue>& extra_info,
                     bool* no_javascript_access) override;
  // CefDisplayHandler, UI thread.
  void OnAddressChange(CefRefPtr<CefBrowser> browser,
                       CefRefPtr<CefFrame> frame,
                       const CefString& url) override;
  void OnStatusMessage(CefRefPtr<CefBrowser> browser,
                       const CefString& value) override;
  bool OnConsoleMessage(CefRefPtr<CefBrowser> browser,
                        cef_log_severity_t level,
                        const CefString& message,
                        const CefString& source,
                        int line) override;
  // CefDragHandler, UI thread.
  bool OnDragEnter(CefRefPtr<CefBrowser> browser,
                   CefRefPtr<CefDragData> drag_data,
                   cef_drag_operations_mask_t mask) override;
  // CefContextMenuHandler, UI thread.
  void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser,
                           CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefContextMenuParams> params,
                           CefRefPtr<CefMenuModel> model) override;
  bool OnContextMenuCommand(CefRefPtr<CefBrowser> browser,
                            CefRefPtr<CefFrame> frame,
                            CefRefPtr<CefContextMenuParams> params,
                            int command_id,
                            cef_event_flags_t event_flags) override;
  // CefRequestHandler, UI thread: true cancels the navigation.
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser,
                      CefRefPtr<CefFrame> frame,
                      CefRefPtr<CefRequest> request,
                      bool user_gesture,
                      bool is_redirect) override;
  // IO thread: the client itself, elsewhere none.
  CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(
      CefRefPtr<CefBrowser> browser,
      CefRefPtr<CefFrame> frame,
      CefRefPtr<CefRequest> request,
      bool is_navigation,
      bool is_download,
      const CefString& request_initiator,
      bool& disable_default_handling) override;
  // IO thread: a new handler of the shell for |request|, or none.
  CefRefPtr<CefResourceHandler> GetResourceHandler(
      CefRefPtr<CefBrowser> browser,
      CefRefPtr<CefFrame> frame,
      CefRefPtr<CefRequest> request) override;
  // CefLoadHandler, UI thread.
  void OnLoadStart(CefRefPtr<CefBrowser> browser,
                   CefRefPtr<CefFrame> frame,
                   cef_transition_type_t transition_type) override;
  void OnLoadEnd(CefRefPtr<CefBrowser> browser,
                 CefRefPtr<CefFrame> frame,
                 int http_status_code) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser,
                   CefRefPtr<CefFrame> frame,
                   cef_errorcode_t error_code,
                   const CefString& error_text,
                   const CefString& failed_url) override;
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                 cef_termination_status_t status) override;

  // Points of contact with the engine, the system and other shell objects.
  // The client always calls them through these slots, so a platform layer or
  // a test may replace them.
  virtual bool CurrentlyOnThread(cef_thread_id_t id);
  // Opens each engine callback that belongs to thread |id|: whether the call
  // came on it. A call on another thread is a fault of the caller, so a debug
  // build stops there; a release build answers it by doing nothing.
  bool OnCallbackThread(cef_thread_id_t id);
  virtual void QuitMessageLoop();
  // A new message named |name| (empty for null).
  CefRefPtr<CefProcessMessage> CreateProcessMessage(const char* name) override;
  virtual void PostDelayedTask(base::OnceCallback<void()> task,
                               int64_t delay_ms);
  void PostTask(base::OnceCallback<void()> task) override;
  virtual bool WhitelistUrl(const char* url);
  // The screen's DPI for the zoom. Without a screen to measure (this class)
  // 96; the platform layer replaces it, measuring the main screen and
  // returning ChooseSystemDPI of what it measured.
  virtual double OSAccessGetSystemDPI();
  virtual void OSAccessBringMainWindowToFront();
  // Logs the restart; the platform layer replaces it to start the successor
  // (calling this first), and the caller then closes this instance.
  virtual void RestartShell(bool delete_cache);
  virtual const char* GetConfigWebAppVersion();
  void InitiateCefBrowserClose() override;

  // --- Accessors (any thread) ---
  CefRefPtr<CefBrowser> cef_main_browser() override;
  int cef_main_browser_id();
  void set_cef_main_browser(CefRefPtr<CefBrowser> browser);
  ShellServices* services() { return services_; }
  // The services' managers.
  scoped_refptr<file_io::FileIOManagerBase> file_io_manager() override;
  PreviewManagerBase* preview_manager();
  core::PlatformUtilsBase* platform_utilities() override;
  preferences::PreferenceManagerBase* preference_manager() override;
  bool browser_is_closing() const { return browser_is_closing_; }
  bool web_app_close_request_pending() const {
    return web_app_close_request_pending_;
  }
  int32_t app_close_timeout() const { return app_close_timeout_; }
  bool web_app_has_loaded() override;
  double GetBrowserZoomScale() const override;
  int GetDevToolbarHeight() override;
  double zoom_level() const { return zoom_level_; }
  std::string web_app_host();

  // One-shot answers of the next dialog request (automation), kept by the
  // services for the dialog route. Any thread.
  void set_next_dialog_path(const std::string& path) override;
  void set_cancel_next_dialog(bool cancel) override;

  // --- Web-app status ---
  void AddWebAppStatusListener(WebAppStatusListener* listener) override;
  void RemoveWebAppStatusListener(WebAppStatusListener* listener) override;
  void set_web_app_has_loaded(bool has_loaded);

  // --- Life span ---
  bool IsMainBrowser(CefRefPtr<CefBrowser> browser);
  // Tells the engine which of the main browser's requests the routing may
  // answer, so that the rest never detours through the shell: the pseudo
  // host, the static-content domain and the URLs of frames being served.
  void UpdateInterceptedUrls();
  // UI thread: the time-out of a close request.
  // `request` is the close request the time-out was started for.
  void HandleCloseRequestTimeout(uint64_t request);
  // Stops the cache eraser and the services that report to the browser (the
  // disk monitor and the sign-in server) without touching the browser or the
  // message loop.
  void PrepareForCEFShutdown();

  // --- Synchronous messages ---
  void ClearPendingSynchronousIPCMessage(
      SynchronousIPCMessage* message) override;
  // The id of the pending message at |index|; 0xFFFFFFFF past the end.
  uint32_t GetPendingSyncIPCMessageId(unsigned index);

  // --- Navigation and display ---
  static bool IsAllowedUrl(const CefString& url);
  void GetDevToolsURL(CefString& url);
  // The developer mode's operations on the main browser as it is now.
  std::unique_ptr<DevModeUrlApi> CreateDevModeUrlApi() override;
  // Any thread: loads |url| into the main frame unless it shows it already.
  void BrowseToURL(const CefString& url);
  double CalculateWebAppZoomLevelForScreen();
  // The DPI the zoom uses for a main screen of |diagonal_inches| whose DPI
  // class is |dpi_step|: the step on screens larger than 17 inches, else 96
  // (smaller screens are never zoomed). Logs the result.
  static double ChooseSystemDPI(double diagonal_inches, double dpi_step);

  // --- Routing ---
  // The "/api/" paths are answered through the route table given at
  // construction, into which start-up registers every handler family.
  ApplicationMode mode() const { return mode_; }
  bool RunningLocalWebApp();
  bool RunningAppEngineWebApp();
  FrameRequestStateList& frame_request_states() {
    return frame_request_states_;
  }

  // --- Shell configuration ---
  // Completion of the configuration download; |context| is the client.
  static void ReadConfigFileCallback(bool success,
                                     const char* data,
                                     uint32_t size,
                                     void* context);
  void ProcessConfigFile(bool success, const char* data, uint32_t size);

  // --- Process messages ---
  // The answer's name for a message, or null when it gets none.
  static const char* GetResponseMessage(const std::string& name);
  static bool IsFrameRequestMessage(const std::string& answer_name);

 protected:
  ~VelkorCefClient() override;

 private:
  CefRefPtr<CefResourceHandler> RouteMainFrameRequest(const std::string& url);
  CefRefPtr<CefResourceHandler> RouteSubFrameRequest(int64_t frame_id,
                                                     const std::string& url);
  // Sends |message| to the render side of the main browser's main frame;
  // false without a main browser.
  bool SendToMainFrame(CefRefPtr<CefProcessMessage> message);

  // Process messages (velkor_cef_client_messages.cc). False when the
  // arguments do not fit the message; |*result| is the operation's outcome.
  bool HandleFrameRequestMessage(CefRefPtr<CefBrowser> browser,
                                 const std::string& name,
                                 CefRefPtr<CefListValue> args,
                                 bool* result);
  void HandleLogMessage(CefRefPtr<CefListValue> args);
  void HandleSynchronousAnswer(CefRefPtr<CefProcessMessage> answer,
                               size_t id_index);
  void SendAnswer(CefRefPtr<CefBrowser> browser,
                  const std::string& name,
                  CefRefPtr<CefListValue> args,
                  bool result);

  // Lock order. Every core::Mutex is recursive. Two locks are only ever nested
  // in these orders:
  //   message lock before any other lock of the client;
  //   message lock before pending lock;
  //   pending lock before browser lock;
  //   pending lock before a synchronous message's own mutex;
  //   pending lock before listener lock;
  //   web-app-loaded lock before listener lock;
  //   template lock before web-app-loaded lock and before browser lock.
  // The state lock (the web app's host), the frame request states' lock and
  // the services' lock are leaves: no other lock is taken while one of them
  // is held. The browser lock is held while the services stop at the
  // browser's close. Listeners run with the web-app-loaded and listener
  // locks held.
  //
  // Held while a process message is handled.
  base::Lock message_lock_;

  // Guarded by browser_lock_.
  CefRefPtr<CefBrowser> main_browser_;
  core::Mutex browser_lock_;

  // Written on the UI thread (and by close requests from automation
  // threads), read anywhere.
  std::atomic<bool> browser_is_closing_{false};
  std::atomic<bool> web_app_close_request_pending_{false};
  // Counts close requests, so that the time-out of one the web app already
  // answered cannot cut short the wait for a later one.
  std::atomic<uint64_t> close_requests_{0};

  // Not owned (see the constructor).
  ShellServices* const services_;
  ApiRouteTable* const routes_;
  // The services' managers that the policy uses, borrowed for the services'
  // life.
  PreviewManagerBase* const preview_manager_;
  preferences::PreferenceManagerBase* const preference_manager_;
  std::atomic<int32_t> app_close_timeout_{kDefaultAppCloseTimeoutMs};
  const int dev_tools_port_;
  const ApplicationMode mode_;

  core::Mutex web_app_loaded_lock_;
  bool web_app_has_loaded_ = false;  // Guarded by web_app_loaded_lock_.

  core::Mutex template_lock_;
  std::vector<std::string> template_queue_;  // Guarded by template_lock_.

  core::Mutex pending_lock_;
  // Not owned; guarded by pending_lock_.
  std::list<SynchronousIPCMessage*> pending_sync_messages_;

  core::Mutex listener_lock_;
  // Not owned; guarded by listener_lock_.
  std::vector<WebAppStatusListener*> listeners_;

  // UI thread.
  std::unique_ptr<core::StoppableThread> cache_cleanup_thread_;

  FrameRequestStateList frame_request_states_;
  double zoom_level_ = 0;

  core::Mutex state_lock_;
  std::string web_app_host_;  // Guarded by state_lock_.

  IMPLEMENT_REFCOUNTING(VelkorCefClient);
};

}  // namespace cef_objects
}  // namespace tsq_shell

#endif  // TSQ_SHELL_CEF_OBJECTS_VELKOR_CEF_CLIENT_H_
