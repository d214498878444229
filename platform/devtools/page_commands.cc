/*
 * Wraps DevTools calls on a page in functions that return false and fill `*error` when a step
 * fails. Navigation and capture need the page's session alone. Resizing goes through two sessions:
 * the browser's finds and sizes the window, and the page's measures what surrounds the view. A
 * captured image passes from base64 text to PNG bytes to the decoder, which fills the caller's
 * bitmap.
 */
#include "platform/devtools/page_commands.h"

#include "platform/devtools/base64.h"
#include "platform/devtools/json_fields.h"
#include "platform/devtools/png_decoder.h"

namespace tsq_platform::devtools {

bool Navigate(const DevToolsSession& page,
              std::string_view url,
              NavigationResult* result,
              std::string* error) {
  Reply reply = page.Call("Page.navigate", {{"url", std::string(url)}});
  if (!reply.ok()) {
    *error = "Page.navigate failed: " + reply.error_message;
    return false;
  }
  // The call itself can succeed while the navigation fails, and then the reason comes in
  // `errorText`, so an ok reply is not enough.
  std::string error_text = StringField(reply.result, "errorText");
  if (!error_text.empty()) {
    *error = error_text;
    return false;
  }
  result->frame_id = StringField(reply.result, "frameId");
  result->loader_id = StringField(reply.result, "loaderId");
  return true;
}

bool ResizeView(const DevToolsSession& browser,
                const DevToolsSession& page,
                const std::string& target_id,
                int width,
                int height,
                std::string* error) {
  Reply window =
      browser.Call("Browser.getWindowForTarget", {{"targetId", target_id}});
  if (!window.ok()) {
    *error = "Browser.getWindowForTarget failed: " + window.error_message;
    return false;
  }
  int64_t window_id = IntField(window.result, "windowId", -1);
  const char kSizes[] = "[outerWidth - innerWidth, outerHeight - innerHeight]";
  // `returnByValue` brings the array back as JSON; without it the reply would hold a handle to a
  // remote object and no numbers to read.
  Reply frame = page.Call("Runtime.evaluate",
                          {{"expression", kSizes}, {"returnByValue", true}});
  const nlohmann::json* result = FindField(frame.result, "result");
  const nlohmann::json* value = result ? FindField(*result, "value") : nullptr;
  if (!frame.ok() || !value || !value->is_array() || value->size() != 2 ||
      !(*value)[0].is_number_integer() || !(*value)[1].is_number_integer()) {
    *error = "cannot measure the window's frame";
    return false;
  }
  // Bounds apply to the whole window, so the frame is added to the view: for 1280x720 and a
  // measured [16, 88], the window is set to 1296x808.
  int extra_width = (*value)[0].get<int>();
  int extra_height = (*value)[1].get<int>();
  Reply resized = browser.Call(
      "Browser.setWindowBounds",
      {{"windowId", window_id},
       {"bounds",
        {{"width", width + extra_width}, {"height", height + extra_height}}}});
  if (!resized.ok()) {
    *error = "Browser.setWindowBounds failed: " + resized.error_message;
    return false;
  }
  return true;
}

bool CaptureScreenshot(const DevToolsSession& page,
                       Bitmap* bitmap,
                       std::string* error) {
  Reply reply = page.Call("Page.captureScreenshot",
                          {{"format", "png"}, {"optimizeForSpeed", true}});
  if (!reply.ok()) {
    *error = "Page.captureScreenshot failed: " + reply.error_message;
    return false;
  }
  std::string png;
  if (!Base64Decode(StringField(reply.result, "data"), &png)) {
    *error = "the screenshot is not valid base64";
    return false;
  }
  // `DecodePng` sets `error` itself, so its result is passed on as it is.
  return DecodePng(png, bitmap, error);
}

}  // namespace tsq_platform::devtools
