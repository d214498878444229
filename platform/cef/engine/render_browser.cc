/*
 * Forwards calls to the wrapped EngineBrowser, but hands out renderer-side frame objects in place
 * of the frames that browser returns. Lookups by identifier or name first ask the engine browser
 * whether the frame exists, then fetch its twin through FrameObject.
 */
#include "platform/cef/engine/render_browser.h"

#include <utility>

namespace tsq_platform::cef_engine {

// The browser must not be null, since the methods use it unchecked.
RenderBrowser::RenderBrowser(CefRefPtr<EngineBrowser> browser)
    : browser_(std::move(browser)) {}

RenderBrowser::~RenderBrowser() = default;

bool RenderBrowser::IsValid() {
  return browser_->IsValid();
}

bool RenderBrowser::IsLoading() {
  return browser_->IsLoading();
}

void RenderBrowser::Reload() {
  browser_->Reload();
}

void RenderBrowser::ReloadIgnoreCache() {
  browser_->ReloadIgnoreCache();
}

void RenderBrowser::StopLoad() {
  browser_->StopLoad();
}

int RenderBrowser::GetIdentifier() {
  return browser_->GetIdentifier();
}

// Compares identifiers, not pointers, so this view matches the engine browser it wraps and other
// views of it; null matches nothing.
bool RenderBrowser::IsSame(CefRefPtr<CefBrowser> that) {
  return that && that->GetIdentifier() == GetIdentifier();
}

bool RenderBrowser::IsPopup() {
  return browser_->IsPopup();
}

bool RenderBrowser::HasDocument() {
  return browser_->HasDocument();
}

CefRefPtr<CefFrame> RenderBrowser::GetMainFrame() {
  return browser_->FrameObject(Side::kRenderer, browser_->main_frame_id());
}

// The main frame, whichever frame has the focus.
CefRefPtr<CefFrame> RenderBrowser::GetFocusedFrame() {
  return GetMainFrame();
}

CefRefPtr<CefFrame> RenderBrowser::GetFrame(int64_t identifier) {
  // This frame only proves that the identifier is known; it is not what the caller gets.
  CefRefPtr<CefFrame> frame = browser_->GetFrame(identifier);
  return frame ? browser_->FrameObject(Side::kRenderer, identifier) : nullptr;
}

CefRefPtr<CefFrame> RenderBrowser::GetFrame(const CefString& name) {
  CefRefPtr<CefFrame> frame = browser_->GetFrame(name);
  return frame ? browser_->FrameObject(Side::kRenderer, frame->GetIdentifier())
               : nullptr;
}

size_t RenderBrowser::GetFrameCount() {
  return browser_->GetFrameCount();
}

void RenderBrowser::GetFrameIdentifiers(std::vector<int64_t>& identifiers) {
  browser_->GetFrameIdentifiers(identifiers);
}

void RenderBrowser::GetFrameNames(std::vector<CefString>& names) {
  browser_->GetFrameNames(names);
}

}  // namespace tsq_platform::cef_engine
