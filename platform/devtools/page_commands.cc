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
  std::string error_text = StringField(reply.result, "errorText");
  if (!error_text.empty()) {
    *error = error_text;
    return false;
  }
  result->frame_id = StringField(reply.result, "frameId");
  result->loader_id = StringField(reply.result, "loaderId");
  return true;
}

bool CaptureScreenshot(const DevToolsSession& page,
                       Bitmap* bitmap,
                       std::string* error) {
  Reply reply = page.Call("Page.captureScreenshot", {{"format", "png"}});
  if (!reply.ok()) {
    *error = "Page.captureScreenshot failed: " + reply.error_message;
    return false;
  }
  std::string png;
  if (!Base64Decode(StringField(reply.result, "data"), &png)) {
    *error = "the screenshot is not valid base64";
    return false;
  }
  return DecodePng(png, bitmap, error);
}

}  // namespace tsq_platform::devtools
