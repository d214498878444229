/*
 * Forwards frame calls to the browser together with the frame's id, so the handle itself holds no
 * page state. Queries have the browser fill a local FrameState for that id and give an empty or
 * null answer when the lookup fails. The side fixed at construction decides which browser object,
 * parent handle and message origin the caller gets.
 */
#include "platform/cef/engine/engine_frame.h"

#include <utility>

#include "platform/cef/cef_task.h"

namespace tsq_platform::cef_engine {

EngineFrame::EngineFrame(CefRefPtr<EngineBrowser> browser,
                         Side side,
                         int64_t id)
    : browser_(std::move(browser)), side_(side), id_(id) {}

EngineFrame::~EngineFrame() = default;

bool EngineFrame::IsValid() {
  EngineBrowser::FrameState state;
  // The order matters: |state| is read only after the lookup has filled it, and an invalid browser
  // makes its frames invalid whatever their own state says.
  return browser_->IsValid() && browser_->GetFrameState(id_, &state) &&
         state.valid;
}

void EngineFrame::LoadURL(const CefString& url) {
  // Wraps the address in a new request so that both ways of loading go through LoadUrlInFrame.
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL(url);
  browser_->LoadUrlInFrame(id_, request);
}

void EngineFrame::LoadRequest(CefRefPtr<CefRequest> request) {
  if (request)
    browser_->LoadUrlInFrame(id_, request);
}

void EngineFrame::ExecuteJavaScript(const CefString& code,
                                    const CefString& script_url,
                                    int start_line) {
  browser_->ExecuteJavaScriptInFrame(id_, code.ToString(),
                                     script_url.ToString(), start_line);
}

bool EngineFrame::IsMain() {
  return id_ == browser_->main_frame_id();
}

bool EngineFrame::IsFocused() {
  return IsMain();
}

CefString EngineFrame::GetName() {
  EngineBrowser::FrameState state;
  return browser_->GetFrameState(id_, &state) ? CefString(state.name)
                                              : CefString();
}

CefRefPtr<CefFrame> EngineFrame::GetParent() {
  EngineBrowser::FrameState state;
  // Parent id 0 means no parent. The context's NextFrameId counts from 1, so 0 is free to serve as
  // the marker.
  if (!browser_->GetFrameState(id_, &state) || state.parent_id == 0)
    return nullptr;
  return browser_->FrameObject(side_, state.parent_id);
}

CefString EngineFrame::GetURL() {
  EngineBrowser::FrameState state;
  return browser_->GetFrameState(id_, &state) ? CefString(state.url)
                                              : CefString();
}

CefRefPtr<CefBrowser> EngineFrame::GetBrowser() {
  if (side_ == Side::kBrowser)
    return browser_.get();
  return browser_->render_browser();
}

CefRefPtr<CefV8Context> EngineFrame::GetV8Context() {
  if (side_ != Side::kRenderer || !CefCurrentlyOn(TID_RENDERER))
    return nullptr;
  return browser_->RenderContext(id_);
}

void EngineFrame::SendProcessMessage(CefProcessId target_process,
                                     CefRefPtr<CefProcessMessage> message) {
  browser_->SendProcessMessageFromFrame(side_, id_, target_process, message);
}

}  // namespace tsq_platform::cef_engine
