// A frame of a browser as the API sees it, on one side: the browser side's
// CefFrame or its render-side twin. Made on demand; every instance of a frame
// answers for the same frame state, which the browser keeps.
#ifndef TSQ_PLATFORM_CEF_ENGINE_ENGINE_FRAME_H_
#define TSQ_PLATFORM_CEF_ENGINE_ENGINE_FRAME_H_

#include <cstdint>

#include "platform/cef/cef_frame.h"
#include "platform/cef/engine/engine_browser.h"

namespace tsq_platform::cef_engine {

// Shared by whoever asked for the frame; holds its browser. Any thread.
class EngineFrame final : public CefFrame {
 public:
  EngineFrame(CefRefPtr<EngineBrowser> browser, Side side, int64_t id);
  EngineFrame(const EngineFrame&) = delete;
  EngineFrame& operator=(const EngineFrame&) = delete;

  bool IsValid() override;
  void LoadURL(const CefString& url) override;
  void LoadRequest(CefRefPtr<CefRequest> request) override;
  void ExecuteJavaScript(const CefString& code,
                         const CefString& script_url,
                         int start_line) override;
  bool IsMain() override;
  bool IsFocused() override;
  CefString GetName() override;
  int64_t GetIdentifier() override { return id_; }
  CefRefPtr<CefFrame> GetParent() override;
  CefString GetURL() override;
  CefRefPtr<CefBrowser> GetBrowser() override;
  // The render side's frame on TID_RENDERER; null elsewhere.
  CefRefPtr<CefV8Context> GetV8Context() override;
  void SendProcessMessage(CefProcessId target_process,
                          CefRefPtr<CefProcessMessage> message) override;

 private:
  ~EngineFrame() override;

  const CefRefPtr<EngineBrowser> browser_;
  const Side side_;
  const int64_t id_;
  IMPLEMENT_REFCOUNTING(EngineFrame);
};

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_ENGINE_ENGINE_FRAME_H_
