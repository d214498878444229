/*
 * Carries out the developer mode's navigation, page-URL and developer-tools operations by passing
 * them to the browser given at construction. The references are fixed from then on, so a null
 * browser makes each call a quiet no-op for the object's whole life. GoToUrl also moves the web
 * app's start page, and OpenDevToolsUrl picks between the engine's own tools and an external
 * browser.
 */
#include "shell/cef_objects/dev_mode_url_api.h"

#include <utility>

#include "platform/cef/cef_frame.h"
#include "platform/cef/cef_settings.h"
#include "platform/cef/cef_types.h"
#include "shell/cef_objects/web_app_origin.h"
#include "shell/core/preference_manager_base.h"
#include "shell/core/preview_manager_base.h"

namespace tsq_shell {

namespace {

constexpr char kSettingsSection[] = "Settings";
constexpr char kUseBuiltInDevToolsKey[] = "use-built-in-devtools";

}  // namespace

DevModeUrlApiImpl::DevModeUrlApiImpl(
    CefRefPtr<CefClient> client,
    CefRefPtr<CefBrowser> browser,
    preferences::PreferenceManagerBase* preference_manager,
    PreviewManagerBase* preview_manager,
    const std::string& devtools_url)
    : client_(std::move(client)),
      browser_(std::move(browser)),
      preference_manager_(preference_manager),
      preview_manager_(preview_manager),
      devtools_url_(devtools_url) {}

DevModeUrlApiImpl::~DevModeUrlApiImpl() = default;

std::string DevModeUrlApiImpl::GetUrl() {
  if (!browser_)
    return std::string();
  CefRefPtr<CefFrame> frame = browser_->GetMainFrame();
  return frame ? frame->GetURL().ToString() : std::string();
}

void DevModeUrlApiImpl::GoBack() {
  if (browser_)
    browser_->GoBack();
}

void DevModeUrlApiImpl::GoForward() {
  if (browser_)
    browser_->GoForward();
}

void DevModeUrlApiImpl::ReloadPage() {
  if (browser_)
    browser_->ReloadIgnoreCache();
}

void DevModeUrlApiImpl::GoToUrl(const std::string& url) {
  if (!browser_ || url.empty())
    return;
  CefRefPtr<CefFrame> frame = browser_->GetMainFrame();
  // Without a main frame the start page also stays as it was, because this returns before
  // SetStartPage.
  if (!frame)
    return;
  // The developer's choice of page: the web app from now on.
  cef_objects::WebAppOrigin::Get().SetStartPage(url);
  // The start page is recorded even when the load is skipped. The comparison is on exact text, so
  // a URL differing only by a trailing slash is loaded again.
  if (frame->GetURL().ToString() != url)
    frame->LoadURL(url);
}

void DevModeUrlApiImpl::OpenDevToolsUrl() {
  // Stays false without a preference manager, which selects the external browser.
  bool built_in = false;
  if (preference_manager_) {
    preference_manager_->GetBoolean(kSettingsSection, kUseBuiltInDevToolsKey,
                                    &built_in, false);
  }
  if (built_in) {
    CefRefPtr<CefBrowserHost> host = browser_ ? browser_->GetHost() : nullptr;
    if (host && client_) {
      // -1, -1: inspect no element.
      host->ShowDevTools(CefWindowInfo(), client_, CefBrowserSettings(),
                         CefPoint(-1, -1));
    }
    // Returns even when the host or client was null: the external browser is no fallback for the
    // built-in tools.
    return;
  }
  if (!devtools_url_.empty() && preview_manager_)
    preview_manager_->OpenUrlWithBrowser(devtools_url_,
                                         PreviewManagerBase::kOrvane);
}

}  // namespace tsq_shell
