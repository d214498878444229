/*
 * Runs the main browser's life, from its creation through page loads to its close. The first
 * browser the engine creates becomes the main one, and the life-span and load callbacks compare
 * later browsers with it by identifier. Outside automation mode, when preferences give no initial
 * URL, a configuration download supplies the address to browse to. Closing is a handshake: the web
 * app is asked first, and a delayed task closes the browser if no answer arrives in time. Template
 * URLs, status listeners and pending synchronous messages each sit behind a lock of their own,
 * nested in the order the class declares.
 */
#include "shell/cef_objects/velkor_cef_client.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "platform/cef/cef_app.h"
#include "shell/cef_objects/app_utilities.h"
#include "shell/cef_objects/dev_mode_url_api.h"
#include "shell/cef_objects/process_message_names.h"
#include "shell/cef_objects/shell_configuration.h"
#include "shell/cef_objects/shell_services.h"
#include "shell/core/check.h"
#include "shell/core/logging.h"
#include "shell/core/string_utils.h"
#include "shell/core/thread_check.h"
#include "shell/core/url_utils.h"

namespace tsq_shell::cef_objects {

// The initializer list already calls into the services, so they must be non-null and have their
// managers ready before a client is built. The preview and preference managers are fetched once
// here and kept as plain pointers for the client's whole life.
VelkorCefClient::VelkorCefClient(ShellServices* services,
                                 ApiRouteTable* routes,
                                 int dev_tools_port)
    : services_(services),
      routes_(routes),
      preview_manager_(services->preview_manager()),
      preference_manager_(services->preference_manager()),
      dev_tools_port_(dev_tools_port),
      mode_(services->mode()) {
  TSQ_DCHECK(routes_);
  frame_request_states_.set_file_io_manager(file_io_manager());
}

VelkorCefClient::~VelkorCefClient() {
  {
    // Takes the pending lock before the listener lock, as the lock order demands. Both lists hold
    // borrowed pointers, so clearing them destroys no message or listener.
    core::MutexLock pending(&pending_lock_);
    core::MutexLock listeners(&listener_lock_);
    pending_sync_messages_.clear();
    listeners_.clear();
  }
  // A client that never saw its browser close still runs its eraser; stop
  // it rather than leave a thread running over a freed client. The services
  // stop their own at their end.
  if (cache_cleanup_thread_) {
    cache_cleanup_thread_->Stop();
    cache_cleanup_thread_.reset();
  }
}

void VelkorCefClient::Initialize() {
  // Computed once, before any page ends loading; OnLoadEnd hands this value to the browser host
  // each time.
  zoom_level_ = CalculateWebAppZoomLevelForScreen();
  TSQ_LOG(INFO) << "browser zoom level = " << zoom_level_;
  TSQ_LOG(INFO) << "Running the stable build";
  scoped_refptr<file_io::FileIOManagerBase> file_io = file_io_manager();
  if (mode_ != kAutomationMode && file_io) {
    cache_cleanup_thread_ =
        file_io->CleanUnusedCacheFoldersAsync(platform_utilities());
  }
}

// --- CefClient getters ---

CefRefPtr<CefContextMenuHandler> VelkorCefClient::GetContextMenuHandler() {
  // The client implements the handler interfaces itself, so these getters return the same object.
  // CefClient's default getters return null, which would leave the engine without that group of
  // callbacks.
  return this;
}
CefRefPtr<CefDisplayHandler> VelkorCefClient::GetDisplayHandler() {
  return this;
}
CefRefPtr<CefDragHandler> VelkorCefClient::GetDragHandler() {
  return this;
}
CefRefPtr<CefLifeSpanHandler> VelkorCefClient::GetLifeSpanHandler() {
  return this;
}
CefRefPtr<CefLoadHandler> VelkorCefClient::GetLoadHandler() {
  return this;
}
CefRefPtr<CefRequestHandler> VelkorCefClient::GetRequestHandler() {
  return this;
}

// --- Accessors ---

CefRefPtr<CefBrowser> VelkorCefClient::cef_main_browser() {
  core::MutexLock lock(&browser_lock_);
  return main_browser_;
}

// Returns 0 when there is no main browser, which is also the value IsMainBrowser then compares
// with.
int VelkorCefClient::cef_main_browser_id() {
  core::MutexLock lock(&browser_lock_);
  return main_browser_ ? main_browser_->GetIdentifier() : 0;
}

void VelkorCefClient::set_cef_main_browser(CefRefPtr<CefBrowser> browser) {
  // Declared outside the locked block so that the previous browser's reference is dropped after
  // the lock is released. If that was the last reference, the browser's destruction does not run
  // under browser_lock_.
  CefRefPtr<CefBrowser> old;
  {
    core::MutexLock lock(&browser_lock_);
    old = std::move(main_browser_);
    main_browser_ = std::move(browser);
  }
}

scoped_refptr<file_io::FileIOManagerBase> VelkorCefClient::file_io_manager() {
  return services_->file_io_manager();
}

PreviewManagerBase* VelkorCefClient::preview_manager() {
  return preview_manager_;
}

core::PlatformUtilsBase* VelkorCefClient::platform_utilities() {
  return services_->platform_utilities();
}

preferences::PreferenceManagerBase* VelkorCefClient::preference_manager() {
  return preference_manager_;
}

bool VelkorCefClient::web_app_has_loaded() {
  core::MutexLock lock(&web_app_loaded_lock_);
  return web_app_has_loaded_;
}

// Each zoom level is a factor of 1.2: level 0 gives 1.0, level 1 gives 1.2, level 2 gives 1.44 and
// level -1 about 0.83.
double VelkorCefClient::GetBrowserZoomScale() const {
  return std::pow(1.2, zoom_level_);
}

int VelkorCefClient::GetDevToolbarHeight() {
  if (mode_ != kDevMode)
    return 0;
  CefRefPtr<CefBrowser> browser = cef_main_browser();
  if (!browser)
    return 0;
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  if (!frame)
    return 0;
  const std::string url = frame->GetURL().ToString();
  // The marker is searched for in the whole URL text, so it counts in the query and in the
  // fragment alike. A main frame that has no URL yet has no toolbar either.
  if (url.empty() || url.find("devtoolbar=0") != std::string::npos)
    return 0;
  return kDevToolbarHeight;
}

std::string VelkorCefClient::web_app_host() {
  core::MutexLock lock(&state_lock_);
  return web_app_host_;
}

std::unique_ptr<DevModeUrlApi> VelkorCefClient::CreateDevModeUrlApi() {
  CefString devtools_url;
  GetDevToolsURL(devtools_url);
  return std::make_unique<DevModeUrlApiImpl>(
      this, cef_main_browser(), preference_manager(), preview_manager(),
      devtools_url.ToString());
}

void VelkorCefClient::set_next_dialog_path(const std::string& path) {
  services_->set_next_dialog_path(path);
}

void VelkorCefClient::set_cancel_next_dialog(bool cancel) {
  services_->set_cancel_next_dialog(cancel);
}

// --- Web-app status and templates ---

void VelkorCefClient::AddWebAppStatusListener(WebAppStatusListener* listener) {
  if (listener == nullptr)
    return;
  core::MutexLock lock(&listener_lock_);
  // A listener is kept at most once, so one removal is enough to stop its notifications however
  // often it was added.
  if (std::find(listeners_.begin(), listeners_.end(), listener) ==
      listeners_.end()) {
    listeners_.push_back(listener);
  }
}

void VelkorCefClient::RemoveWebAppStatusListener(
    WebAppStatusListener* listener) {
  if (listener == nullptr)
    return;
  core::MutexLock lock(&listener_lock_);
  auto it = std::find(listeners_.begin(), listeners_.end(), listener);
  if (it != listeners_.end())
    listeners_.erase(it);
}

void VelkorCefClient::set_web_app_has_loaded(bool has_loaded) {
  // The loaded lock stays held while the listeners run, so two threads changing the status cannot
  // deliver their notifications in the opposite order to their writes.
  core::MutexLock loaded(&web_app_loaded_lock_);
  web_app_has_loaded_ = has_loaded;
  core::MutexLock listeners(&listener_lock_);
  for (WebAppStatusListener* listener : listeners_)
    listener->OnWebAppStatusChange(has_loaded);
}

void VelkorCefClient::OpenTemplate(const char* url) {
  // URLs wait in the queue until the web app has loaded and a main browser exists. If "a" and "b"
  // arrive before the load, a later call with null adds nothing but sends "a" and then "b". The
  // early returns leave the queue intact for the next call, and the lock held throughout keeps two
  // calls from sending the same entry twice.
  core::MutexLock templates(&template_lock_);
  if (core::StringNotEmpty(url))
    template_queue_.emplace_back(url);
  if (!web_app_has_loaded())
    return;
  core::MutexLock browser_lock(&browser_lock_);
  if (!main_browser_) {
    TSQ_LOG(ERROR) << "OpenTemplate called when main browser pointer is null.";
    return;
  }
  for (const std::string& queued : template_queue_) {
    CefRefPtr<CefProcessMessage> message =
        CreateProcessMessage(messages::kOpenTemplate);
    message->GetArgumentList()->SetString(0, queued);
    main_browser_->GetMainFrame()->SendProcessMessage(PID_RENDERER, message);
    TSQ_LOG(INFO) << "Opening template with url=" << queued;
  }
  template_queue_.clear();
}

// --- Life span ---

bool VelkorCefClient::IsMainBrowser(CefRefPtr<CefBrowser> browser) {
  if (!browser)
    return false;
  return browser->GetIdentifier() == cef_main_browser_id();
}

void VelkorCefClient::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  if (!OnCallbackThread(TID_UI) || !browser)
    return;
  // The first browser created stays the main one; browsers created while it exists do not replace
  // it.
  if (cef_main_browser())
    return;
  set_cef_main_browser(browser);
  // Comes before the mode and URL checks so that interception is set up in automation mode and
  // with a preset initial URL too.
  UpdateInterceptedUrls();
  if (mode_ == kAutomationMode)
    return;
  if (!app_utilities::GetInitialUrl(preference_manager(), mode_).empty())
    return;
  const std::string url =
      shell_configuration::GetConfigFileUrl(preference_manager());
  TSQ_LOG(INFO) << "Creating config xml request with url: " << url;
  // The download holds a reference, released by its completion, so that a
  // client released meanwhile is not used after it is gone.
  AddRef();
  scoped_refptr<file_io::FileIOManagerBase> file_io = file_io_manager();
  if (!file_io ||
      !file_io->ReadDataFromURL(url.c_str(), &ReadConfigFileCallback, this)) {
    TSQ_LOG(ERROR) << "ReadDataFromURL call failed with config url:" << url;
    // No completion is expected after a failed start, so the reference taken above is given back
    // here; otherwise the client would never be freed.
    Release();
  }
}

bool VelkorCefClient::DoClose(CefRefPtr<CefBrowser> browser) {
  // Once this flag is set, HandleApplicationClose lets termination go on and
  // InitiateCefBrowserClose does nothing. Returning false leaves the engine to carry on with its
  // normal close.
  if (OnCallbackThread(TID_UI) && IsMainBrowser(browser))
    browser_is_closing_ = true;
  return false;
}

void VelkorCefClient::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  if (!OnCallbackThread(TID_UI))
    return;
  // IsMainBrowser takes this lock again, which works because the mutex is recursive. Holding it to
  // the end makes other threads that ask for the main browser wait until the services have
  // stopped, after which they get null.
  core::MutexLock lock(&browser_lock_);
  if (!IsMainBrowser(browser))
    return;
  PrepareForCEFShutdown();
  main_browser_ = nullptr;
  QuitMessageLoop();
}

void VelkorCefClient::PrepareForCEFShutdown() {
  // Resetting the pointer lets this run more than once and tells the destructor that the thread
  // has already been stopped.
  if (cache_cleanup_thread_) {
    cache_cleanup_thread_->Stop();
    cache_cleanup_thread_.reset();
  }
  services_->StopBrowserServices();
}

void VelkorCefClient::OnLoadStart(CefRefPtr<CefBrowser> browser,
                                  CefRefPtr<CefFrame> frame,
                                  cef_transition_type_t /*transition_type*/) {
  if (!IsMainBrowser(browser) || !frame || !frame->IsMain())
    return;
  // From here OpenTemplate queues again instead of sending, so templates are not sent to a page
  // that is still loading. Sub-frames and other browsers returned above and leave the status
  // alone.
  set_web_app_has_loaded(false);
  TSQ_LOG(INFO) << "Load start for main browser frame";
  services_->ResetForNewPage();
}

void VelkorCefClient::OnLoadEnd(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                int http_status_code) {
  if (!browser)
    return;
  if (IsMainBrowser(browser) && frame && frame->IsMain()) {
    TSQ_LOG(INFO) << "Load end for main browser frame. status= "
                  << http_status_code;
  }
  // Applied for any browser and any frame, not just the main ones. The end of a load does not mark
  // the web app as loaded; that status is set separately through set_web_app_has_loaded.
  if (CefRefPtr<CefBrowserHost> host = browser->GetHost())
    host->SetZoomLevel(zoom_level_);
}

void VelkorCefClient::OnLoadError(CefRefPtr<CefBrowser> browser,
                                  CefRefPtr<CefFrame> frame,
                                  cef_errorcode_t error_code,
                                  const CefString& error_text,
                                  const CefString& failed_url) {
  if (!IsMainBrowser(browser) || !frame || !frame->IsMain())
    return;
  TSQ_LOG(INFO) << "Load error for main browser frame. error_code=\""
                << static_cast<int>(error_code) << "\" error_msg=\""
                << error_text.ToString() << "\" url=\"" << failed_url.ToString()
                << "\"";
}

void VelkorCefClient::OnRenderProcessTerminated(
    CefRefPtr<CefBrowser> /*browser*/,
    cef_termination_status_t status) {
  TSQ_LOG(FATAL) << "Render process terminated. status="
                 << static_cast<int>(status);
}

// --- Close handshake ---

bool VelkorCefClient::HandleApplicationClose() {
  if (browser_is_closing_)
    return false;
  {
    core::MutexLock lock(&browser_lock_);
    // Without a browser nobody could answer: let termination go on.
    if (!main_browser_)
      return false;
    CefRefPtr<CefProcessMessage> message =
        CreateProcessMessage(messages::kRequestClose);
    // Set before the message goes out, so that a quick answer cannot arrive first and then have
    // its result overwritten by this line.
    web_app_close_request_pending_ = true;
    main_browser_->GetMainFrame()->SendProcessMessage(PID_RENDERER, message);
  }
  // The bound reference keeps the client alive until the task has run. The counter gives each
  // request its own number, and the task runs on the UI thread even when an automation thread
  // asked for the close.
  PostDelayedTask(base::BindOnce(&VelkorCefClient::HandleCloseRequestTimeout,
                                 CefRefPtr<VelkorCefClient>(this),
                                 ++close_requests_),
                  app_close_timeout_);
  return true;
}

void VelkorCefClient::HandleCloseRequestTimeout(uint64_t request) {
  // A later request has its own time-out.
  if (request != close_requests_)
    return;
  if (web_app_close_request_pending_) {
    TSQ_LOG(WARNING)
        << "Timed out waiting for close acknowledgment. Forcing browser close.";
    InitiateCefBrowserClose();
  }
  web_app_close_request_pending_ = false;
}

void VelkorCefClient::InitiateCefBrowserClose() {
  if (browser_is_closing_)
    return;
  CefRefPtr<CefBrowser> browser = cef_main_browser();
  if (!browser)
    return;
  // False asks for an ordinary close, in which the page's unload handlers still run. The closing
  // flag is not set here but in DoClose, when the engine gets that far.
  if (CefRefPtr<CefBrowserHost> host = browser->GetHost())
    host->CloseBrowser(false);
}

void VelkorCefClient::RestartShell(bool /*delete_cache*/) {
  TSQ_LOG(INFO) << "Restarting shell";
}

// --- Wrappers ---

bool VelkorCefClient::CurrentlyOnThread(cef_thread_id_t id) {
  return CefCurrentlyOn(id);
}

bool VelkorCefClient::OnCallbackThread(cef_thread_id_t id) {
  return core::ExpectCallbackThread(CurrentlyOnThread(id));
}

void VelkorCefClient::QuitMessageLoop() {
  CefQuitMessageLoop();
}

CefRefPtr<CefProcessMessage> VelkorCefClient::CreateProcessMessage(
    const char* name) {
  return CefProcessMessage::Create(CefString(name ? name : ""));
}

void VelkorCefClient::PostDelayedTask(base::OnceCallback<void()> task,
                                      int64_t delay_ms) {
  CefPostDelayedTask(TID_UI, std::move(task), delay_ms);
}

void VelkorCefClient::PostTask(base::OnceCallback<void()> task) {
  CefPostTask(TID_UI, std::move(task));
}

bool VelkorCefClient::WhitelistUrl(const char* url) {
  core::SetWhitelist(core::GetWhitelistForUrl(url));
  return true;
}

double VelkorCefClient::OSAccessGetSystemDPI() {
  // A diagonal of 0 stands for an unmeasured screen and falls on the small side of the limit, so
  // the result is 96.
  return ChooseSystemDPI(0, 96);
}

double VelkorCefClient::ChooseSystemDPI(double diagonal_inches,
                                        double dpi_step) {
  // The comparison is strict: 24 inches with a step of 120 gives 120, while exactly 17 inches with
  // the same step gives 96.
  const double dpi = diagonal_inches > 17.0 ? dpi_step : 96;
  TSQ_LOG(INFO) << "System DPI: " << dpi;
  return dpi;
}

void VelkorCefClient::OSAccessBringMainWindowToFront() {
  CefRefPtr<CefBrowser> browser = cef_main_browser();
  if (!browser)
    return;
  if (CefRefPtr<CefBrowserHost> host = browser->GetHost())
    host->SetFocus(true);
}

const char* VelkorCefClient::GetConfigWebAppVersion() {
  return "release";
}

// --- Synchronous messages ---

void VelkorCefClient::SendSynchronousIPCMessage(
    SynchronousIPCMessage* message) {
  if (message == nullptr || !message->request)
    return;
  CefRefPtr<CefListValue> args = message->request->GetArgumentList();
  if (!args)
    return;
  // The id goes behind the existing arguments: with two of them, at indexes 0 and 1, it lands at
  // index 2. This changes the request itself, so sending the same message again would append a
  // second id.
  args->SetInt(args->GetSize(), static_cast<int>(message->message_id));
  core::MutexLock pending(&pending_lock_);
  // Registered before it is sent, so that the answer finds its message however fast it comes. The
  // pending lock is taken before the browser lock, as the lock order requires.
  pending_sync_messages_.push_back(message);
  message->sent_through_ = this;
  CefRefPtr<CefBrowser> browser = cef_main_browser();
  if (!browser) {
    TSQ_LOG(ERROR) << "Synchronous IPC message sent without a main browser.";
    // The message stays on the pending list here; it is removed through
    // ClearPendingSynchronousIPCMessage.
    return;
  }
  browser->GetMainFrame()->SendProcessMessage(PID_RENDERER, message->request);
}

void VelkorCefClient::ClearPendingSynchronousIPCMessage(
    SynchronousIPCMessage* message) {
  if (message == nullptr)
    return;
  core::MutexLock lock(&pending_lock_);
  auto it = std::find(pending_sync_messages_.begin(),
                      pending_sync_messages_.end(), message);
  // A message that is not on the list is ignored, so clearing it both when its wait ends and when
  // it is destroyed does no harm.
  if (it != pending_sync_messages_.end())
    pending_sync_messages_.erase(it);
}

uint32_t VelkorCefClient::GetPendingSyncIPCMessageId(unsigned index) {
  core::MutexLock lock(&pending_lock_);
  if (index >= pending_sync_messages_.size())
    return 0xFFFFFFFFu;
  auto it = pending_sync_messages_.begin();
  std::advance(it, index);
  // The message is read under the pending lock, so a thread clearing it has to wait until its id
  // has been copied.
  return *it ? (*it)->message_id : 0xFFFFFFFFu;
}

// --- Shell configuration ---

void VelkorCefClient::ReadConfigFileCallback(bool success,
                                             const char* data,
                                             uint32_t size,
                                             void* context) {
  if (context == nullptr)
    return;
  auto* client = static_cast<VelkorCefClient*>(context);
  client->ProcessConfigFile(success, data, size);
  // Balances the AddRef in OnAfterCreated, whether or not the download succeeded. It must stay
  // last, since it may drop the final reference and destroy the client.
  client->Release();
}

void VelkorCefClient::ProcessConfigFile(bool success,
                                        const char* data,
                                        uint32_t size) {
  const std::string url = shell_configuration::ProcessConfigFile(
      success, data, size, preference_manager(), platform_utilities(),
      GetConfigWebAppVersion());
  // An empty result means there is nowhere to go, and the browser keeps its current page.
  if (!url.empty())
    BrowseToURL(CefString(url));
}

}  // namespace tsq_shell::cef_objects
