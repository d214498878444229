// The render side's view of a browser: the same browser without a host, its
// frames the render-side twins.
#ifndef TSQ_PLATFORM_CEF_ENGINE_RENDER_BROWSER_H_
#define TSQ_PLATFORM_CEF_ENGINE_RENDER_BROWSER_H_

#include <cstdint>
#include <vector>

#include "platform/cef/cef_browser.h"
#include "platform/cef/engine/engine_browser.h"

namespace tsq_platform::cef_engine {

// Shared by whoever asked for it; holds the browser. Any thread.
class RenderBrowser final : public CefBrowser {
 public:
  explicit RenderBrowser(CefRefPtr<EngineBrowser> browser);
  RenderBrowser(const RenderBrowser&) = delete;
  RenderBrowser& operator=(const RenderBrowser&) = delete;

  bool IsValid() override;
  CefRefPtr<CefBrowserHost> GetHost() override { return nullptr; }
  bool CanGoBack() override { return false; }
  void GoBack() override {}
  bool CanGoForward() override { return false; }
  void GoForward() override {}
  bool IsLoading() override;
  void Reload() override;
  void ReloadIgnoreCache() override;
  void StopLoad() override;
  int GetIdentifier() override;
  bool IsSame(CefRefPtr<CefBrowser> that) override;
  bool IsPopup() override;
  bool HasDocument() override;
  CefRefPtr<CefFrame> GetMainFrame() override;
  CefRefPtr<CefFrame> GetFocusedFrame() override;
  CefRefPtr<CefFrame> GetFrame(int64_t identifier) override;
  CefRefPtr<CefFrame> GetFrame(const CefString& name) override;
  size_t GetFrameCount() override;
  void GetFrameIdentifiers(std::vector<int64_t>& identifiers) override;
  void GetFrameNames(std::vector<CefString>& names) override;

 private:
  ~RenderBrowser() override;

  const CefRefPtr<EngineBrowser> browser_;
  IMPLEMENT_REFCOUNTING(RenderBrowser);
};

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_ENGINE_RENDER_BROWSER_H_
