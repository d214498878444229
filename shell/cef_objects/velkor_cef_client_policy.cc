// Navigation, pop-up, display, drag and context-menu policy of the client,
// with the developer-tools URL and the zoom.
#include <cmath>
#include <string>
#include <vector>

#include "build_settings.h"
#include "shell/cef_objects/dev_mode_url_api.h"
#include "shell/cef_objects/process_message_names.h"
#include "shell/cef_objects/velkor_cef_client.h"
#include "shell/cef_objects/web_app_origin.h"
#include "shell/core/logging.h"
#include "shell/core/preference_manager_base.h"
#include "shell/core/preview_manager_base.h"
#include "shell/core/string_utils.h"
#include "shell/core/url_utils.h"

namespace tsq_shell::cef_objects {

namespace {

constexpr char kSettingsSection[] = "Settings";
// Matched as the beginning of a console message, so text after it does not matter.
constexpr char kStorageSecurityError[] =
    "Uncaught SecurityError: Failed to execute 'removeItem' on 'Storage': "
    "access is denied for this document.";

// The allow-list in its order: sign-in host, internal domain, main domain,
// API domain, static-content domain, video-site domain.
bool HostIsAllowed(const std::string& host) {
  for (const char* domain : build_settings::kAllowedDomains) {
    if (core::UrlHostIsFromDomain(host.c_str(), domain))
      return true;
  }
  return false;
}

// Scheme, host and path must stand at the very start, so the host appearing later in a URL does
// not count.
bool BeginsWithStaticHostPath(const std::string& text, const char* path) {
  const std::string host = build_settings::kStaticContentHost;
  return core::StringBeginsWith(text.c_str(), ("http://" + host + path).c_str(),
                                true) ||
         core::StringBeginsWith(text.c_str(),
                                ("https://" + host + path).c_str(), true);
}

}  // namespace

// Host names ignore case, so the host is lowered before the comparison. A URL without a host, such
// as "about:blank", is refused without consulting the list.
bool VelkorCefClient::IsAllowedUrl(const CefString& url) {
  const std::string host =
      core::ToLowerCase(core::GetUrlHost(url.ToString().c_str()).c_str());
  return !host.empty() && HostIsAllowed(host);
}

// Returning true cancels the pop-up, and every path does so: an allowed URL is handed to an
// outside browser and never opens a window of the shell.
bool VelkorCefClient::OnBeforePopup(CefRefPtr<CefBrowser> /*browser*/,
                                    CefRefPtr<CefFrame> /*frame*/,
                                    const CefString& target_url,
                                    const CefString& /*target_frame_name*/,
                                    cef_window_open_disposition_t,
                                    bool /*user_gesture*/,
                                    const CefPopupFeatures& /*popup_features*/,
                                    CefWindowInfo& /*window_info*/,
                                    CefRefPtr<CefClient>& /*client*/,
                                    CefBrowserSettings& /*settings*/,
                                    CefRefPtr<CefDictionaryValue>&,
                                    bool* /*no_javascript_access*/) {
  if (!IsAllowedUrl(target_url))
    return true;
  // Without a preview manager no outside browser can be reached: a failure.
  const int result =
      preview_manager_ ? preview_manager_->OpenUrlWithDefaultApp(
                             target_url.ToString(), PreviewManagerBase::kOrvane)
                       : PreviewManagerBase::kOpenFailed;
  if (result != 0) {
    TSQ_LOG(ERROR) << "OnBeforePopup() failed to open url '"
                   << target_url.ToString() << "' in the default browser";
  }
  return true;
}

// Returning true cancels the navigation.
bool VelkorCefClient::OnBeforeBrowse(CefRefPtr<CefBrowser> browser,
                                     CefRefPtr<CefFrame> /*frame*/,
                                     CefRefPtr<CefRequest> request,
                                     bool /*user_gesture*/,
                                     bool /*is_redirect*/) {
  if (!OnCallbackThread(TID_UI) || !request)
    return false;
  const std::string url = request->GetURL().ToString();
  const bool main_browser = IsMainBrowser(browser);
  // Only normal mode filters, and there both conditions must hold: an allowed URL in a browser
  // other than the main one is still rejected. The other modes let any URL through.
  const bool rejected =
      mode_ == kNormalMode && !(main_browser && IsAllowedUrl(url));
  TSQ_LOG(INFO) << "OnBeforeBrowse() received request from "
                << (main_browser ? "main browser" : "unknown browser");
  if (rejected) {
    TSQ_LOG(ERROR) << "OnBeforeBrowse() rejected request for url: " << url;
    return true;
  }
  TSQ_LOG(INFO) << "OnBeforeBrowse() allowed request for url: " << url;
  return false;
}

void VelkorCefClient::OnAddressChange(CefRefPtr<CefBrowser> browser,
                                      CefRefPtr<CefFrame> frame,
                                      const CefString& url) {
  if (!OnCallbackThread(TID_UI) || !IsMainBrowser(browser) || !frame ||
      !frame->IsMain()) {
    return;
  }
  // The states belong to frames of the previous document. Clear them first, then update the
  // engine, or it would go on pausing requests for their hosts. This comes before the early
  // returns, so a blank page resets them too.
  frame_request_states_.Clear();
  UpdateInterceptedUrls();
  const std::string text = url.ToString();
  if (text.empty() || text == "about:blank")
    return;
  const std::string host = core::GetUrlHost(text.c_str());
  if (host.empty())
    return;
  {
    // The inner block releases the lock before WhitelistUrl is called.
    core::MutexLock lock(&state_lock_);
    web_app_host_ = host;
  }
  WhitelistUrl(text.c_str());
}

void VelkorCefClient::OnStatusMessage(CefRefPtr<CefBrowser> browser,
                                      const CefString& value) {
  if (IsMainBrowser(browser) && !value.empty())
    TSQ_LOG(INFO) << "Status Message: " << value.ToString();
}

bool VelkorCefClient::OnConsoleMessage(CefRefPtr<CefBrowser> browser,
                                       cef_log_severity_t /*level*/,
                                       const CefString& message,
                                       const CefString& source,
                                       int line) {
  if (IsMainBrowser(browser) && !message.empty()) {
    // In dev mode this storage error from the feedback pages is kept out of the shell's log;
    // returning false still lets the engine print it.
    if (mode_ == kDevMode &&
        core::StringBeginsWith(message.c_str(), kStorageSecurityError, true) &&
        BeginsWithStaticHostPath(source.ToString(), "/feedback")) {
      return false;
    }
    TSQ_LOG(INFO) << "CM: \"" << message.ToString() << "\" - "
                  << source.ToString() << ":" << line;
  }
  // True tells the engine to drop the message, so outside dev mode it appears only in the shell's
  // log.
  return mode_ != kDevMode;
}

// Only notifies the web app: every path returns false, which lets the drag go on as usual.
bool VelkorCefClient::OnDragEnter(CefRefPtr<CefBrowser> browser,
                                  CefRefPtr<CefDragData> drag_data,
                                  cef_drag_operations_mask_t /*mask*/) {
  if (!OnCallbackThread(TID_UI) || !IsMainBrowser(browser) || !drag_data)
    return false;
  std::vector<CefString> paths;
  // Drags without files, such as selected text, send no message. Otherwise argument i is the path
  // of file i.
  if (!drag_data->GetFilePaths(paths) || paths.empty())
    return false;
  CefRefPtr<CefProcessMessage> message =
      CreateProcessMessage(messages::kShellDragEnter);
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  for (size_t i = 0; i < paths.size(); ++i)
    args->SetString(i, paths[i]);
  if (CefRefPtr<CefFrame> main_frame = browser->GetMainFrame())
    main_frame->SendProcessMessage(PID_RENDERER, message);
  return false;
}

void VelkorCefClient::OnBeforeContextMenu(
    CefRefPtr<CefBrowser> /*browser*/,
    CefRefPtr<CefFrame> /*frame*/,
    CefRefPtr<CefContextMenuParams> /*params*/,
    CefRefPtr<CefMenuModel> model) {
  if (!OnCallbackThread(TID_UI) || !model)
    return;
  // Dev mode adds to the engine's default items. The other modes empty the menu, and CEF shows no
  // menu without items.
  if (mode_ == kDevMode) {
    model->AddItem(kRefreshCommandId, "Refresh");
    model->AddItem(kOpenDevToolsUrlCommandId, "Open Dev Tools URL");
  } else {
    model->Clear();
  }
}

// False leaves the command to the engine, as needed for the default items that stay in the
// dev-mode menu.
bool VelkorCefClient::OnContextMenuCommand(
    CefRefPtr<CefBrowser> browser,
    CefRefPtr<CefFrame> /*frame*/,
    CefRefPtr<CefContextMenuParams> /*params*/,
    int command_id,
    cef_event_flags_t /*event_flags*/) {
  if (mode_ != kDevMode)
    return false;
  if (command_id == kRefreshCommandId && browser) {
    browser->ReloadIgnoreCache();
    return true;
  }
  if (command_id == kOpenDevToolsUrlCommandId) {
    CefString devtools_url;
    GetDevToolsURL(devtools_url);
    DevModeUrlApiImpl url_api(this, cef_main_browser(), preference_manager_,
                              preview_manager_, devtools_url.ToString());
    url_api.OpenDevToolsUrl();
    return true;
  }
  return false;
}

// The "devtools-url" preference wins over the address built from the port, even when its value is
// empty. It is read on each call, so a change takes effect at once.
void VelkorCefClient::GetDevToolsURL(CefString& url) {
  core::MutexLock lock(&browser_lock_);
  static constexpr char kFormat[] = "http://localhost:%d";
  // sizeof gives 20, counting "%d" and the terminator, so the buffer has 24 bytes. The fixed text
  // takes 17 and the terminator 1, which leaves 6 for the port; 65535 needs 5.
  char buffer[sizeof(kFormat) + 4];
  if (core::PrintString(buffer, sizeof(buffer), kFormat, dev_tools_port_))
    url = CefString(buffer);
  if (!preference_manager_)
    return;
  char* value = nullptr;
  if (preference_manager_->GetString(kSettingsSection, "devtools-url", &value,
                                     nullptr)) {
    url = CefString(value ? value : "");
  }
  // The preference manager hands over an array that must be freed here, after CefString has copied
  // it. Deleting null is harmless when nothing was returned.
  delete[] value;
}

void VelkorCefClient::BrowseToURL(const CefString& url) {
  core::MutexLock lock(&browser_lock_);
  if (!main_browser_ || url.empty())
    return;
  CefRefPtr<CefFrame> frame = main_browser_->GetMainFrame();
  if (!frame)
    return;
  // Recorded even when the page is already showing and the load below is skipped.
  WebAppOrigin::Get().SetStartPage(url.ToString());
  // Compares the exact text, so asking for the current URL does not reload the page.
  if (frame->GetURL().ToString() != url.ToString())
    frame->LoadURL(url);
}

// The level is the base-1.2 logarithm of the scale: 96 dpi gives scale 1 and level 0, 144 dpi
// gives 1.5 and about 2.22, and a setting of 120 percent gives 1.
double VelkorCefClient::CalculateWebAppZoomLevelForScreen() {
  // Automation runs at a fixed level 0, whatever the screen or the preferences, and stores no
  // current zoom.
  if (mode_ == kAutomationMode)
    return 0;
  double scale = 0;
  int percentage = 0;
  if (preference_manager_ &&
      preference_manager_->GetInteger(kSettingsSection, "zoom_percentage",
                                      &percentage, 0) &&
      percentage > 0) {
    TSQ_LOG(INFO) << "User has set zoom percentage to " << percentage << "%";
    scale = percentage / 100.0;
  } else {
    double dpi = OSAccessGetSystemDPI();
    // Written as a negated comparison so that NaN also becomes 96. With the upper limit, the
    // screen can only ask for 100 to 200 percent; the user's own percentage is not limited.
    if (!(dpi >= 96))
      dpi = 96;
    if (dpi > 192)
      dpi = 192;
    scale = dpi / 96.0;
  }
  if (preference_manager_) {
    // Stores the zoom in use, whichever source it came from, under a key apart from the user's
    // setting, so it is not taken for the user's choice next time.
    preference_manager_->SetInteger(kSettingsSection, "current_zoom_percentage",
                                    static_cast<int>(100 * scale));
  }
  return std::log(scale) / std::log(1.2);
}

}  // namespace tsq_shell::cef_objects
