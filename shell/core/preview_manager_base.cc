/*
 * Keeps the table of browser keys and decides where a URL goes when the default application does
 * not open it; starting programs is left to the subclass.
 */
#include "shell/core/preview_manager_base.h"

#include "shell/core/url_utils.h"

namespace tsq_shell {

PreviewManagerBase::PreviewManagerBase(const BrowserMap& browsers) {
  for (const BrowserEntry& entry : browsers) {
    // The lookup sees only the entries copied so far, so the first of two equal keys wins.
    if (!FindBrowser(entry.first))
      browsers_.push_back(entry);
  }
}

PreviewManagerBase::~PreviewManagerBase() = default;

int PreviewManagerBase::OpenUrlWithDefaultApp(
    const std::string& url,
    const std::string& fallback_browser_key) {
  if (OpenUrlWithDefaultAppInternal(url) == kOpened)
    return kOpened;
  // The result is final: if this browser fails, the table's first one is not tried.
  if (!fallback_browser_key.empty() && FindBrowser(fallback_browser_key))
    return OpenUrlWithBrowser(url, fallback_browser_key);
  if (browsers_.empty())
    return kBrowserNotAvailable;
  return OpenUrlWithBrowser(url, browsers_.front().first);
}

// static
bool PreviewManagerBase::IsWebUrl(const std::string& url) {
  std::string scheme = core::GetUrlScheme(url.c_str());
  return scheme == "http" || scheme == "https";
}

const std::vector<std::string>* PreviewManagerBase::FindBrowser(
    const std::string& browser_key) const {
  for (const BrowserEntry& entry : browsers_) {
    if (entry.first == browser_key)
      return &entry.second;
  }
  return nullptr;
}

}  // namespace tsq_shell
