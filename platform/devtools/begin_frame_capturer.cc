#include "platform/devtools/begin_frame_capturer.h"

#include <utility>

#include "platform/devtools/base64.h"
#include "platform/devtools/json_fields.h"
#include "platform/devtools/png_decoder.h"

namespace tsq_platform::devtools {

namespace {

double ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now() - since)
      .count();
}

}  // namespace

BeginFrameCapturer::BeginFrameCapturer(DevToolsSession page)
    : page_(std::move(page)) {}

BeginFrameCapturer::~BeginFrameCapturer() = default;

bool BeginFrameCapturer::Enable(std::string* error) {
  Reply reply = page_.Call("HeadlessExperimental.enable");
  if (!reply.ok()) {
    *error = "HeadlessExperimental.enable failed: " + reply.error_message;
    return false;
  }
  // The compositor's document timeline counts in steady-clock milliseconds;
  // any other origin (say, 0) leaves animations standing still.
  frame_time_ms_ = std::chrono::duration<double, std::milli>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count();
  started_ = false;
  return true;
}

bool BeginFrameCapturer::BeginFrame(double interval_ms,
                                    Bitmap* bitmap,
                                    std::string* error) {
  if (started_)
    frame_time_ms_ += interval_ms;
  started_ = true;
  nlohmann::json params = {{"frameTimeTicks", frame_time_ms_},
                           {"interval", interval_ms}};
  if (bitmap)
    params["screenshot"] = {{"format", "png"}};
  else
    params["noDisplayUpdates"] = true;

  auto start = std::chrono::steady_clock::now();
  Reply reply = page_.Call("HeadlessExperimental.beginFrame", params);
  double browser_ms = ElapsedMs(start);
  if (!reply.ok()) {
    *error = "HeadlessExperimental.beginFrame failed: " + reply.error_message;
    return false;
  }
  timing_.browser_ms += browser_ms;
  ++timing_.frames;
  if (!bitmap)
    return true;

  start = std::chrono::steady_clock::now();
  const nlohmann::json* data = FindField(reply.result, "screenshotData");
  if (!data || !data->is_string()) {
    // Nothing changed since the last drawn frame, so it is still current.
    if (last_frame_.bgra.empty()) {
      *error = "the first frame came without an image";
      return false;
    }
    *bitmap = last_frame_;
    timing_.decode_ms += ElapsedMs(start);
    return true;
  }
  std::string png;
  if (!Base64Decode(data->get_ref<const std::string&>(), &png)) {
    *error = "the frame image is not valid base64";
    return false;
  }
  if (!DecodePng(png, bitmap, error))
    return false;
  last_frame_ = *bitmap;
  timing_.decode_ms += ElapsedMs(start);
  return true;
}

bool BeginFrameCapturer::PumpUntil(const std::function<bool()>& done,
                                   int max_frames,
                                   double interval_ms,
                                   std::string* error) {
  for (int i = 0; i < max_frames; ++i) {
    if (done())
      return true;
    if (!BeginFrame(interval_ms, nullptr, error))
      return false;
  }
  if (done())
    return true;
  *error =
      "the page was not ready after " + std::to_string(max_frames) + " frames";
  return false;
}

}  // namespace tsq_platform::devtools
