#include "platform/devtools/begin_frame_capturer.h"

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/devtools/base64.h"
#include "platform/devtools/json_fields.h"
#include "platform/devtools/png_decoder.h"

namespace tsq_platform::devtools {

namespace {

constexpr std::chrono::milliseconds kPumpPause{5};

// How far the frame clock starts ahead of the steady clock. A page reads its
// animation clock outside frames too (a style change in a task, the load),
// and then moves it up to the steady clock whenever that is later; frames
// whose times lie behind it afterwards change nothing until they catch up.
// Frames take longer than their interval, so a clock that started at the
// steady clock falls behind it within seconds. A day ahead, the frames alone
// set the page's time for any export.
constexpr double kClockLeadMs = 24.0 * 3600 * 1000;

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
  // Whole milliseconds keep whole-millisecond intervals exact after the
  // browser's conversion to microseconds.
  origin_ms_ =
      std::floor(std::chrono::duration<double, std::milli>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count()) +
      kClockLeadMs;
  elapsed_ms_ = 0;
  frame_time_ms_ = origin_ms_;
  started_ = false;
  return true;
}

struct BeginFrameCapturer::FrameRequest::Slot {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Reply> reply;
};

BeginFrameCapturer::FrameRequest BeginFrameCapturer::RequestFrame(
    double interval_ms,
    bool draw) {
  if (started_)
    elapsed_ms_ += interval_ms;
  started_ = true;
  frame_time_ms_ = origin_ms_ + elapsed_ms_;
  nlohmann::json params = {{"frameTimeTicks", frame_time_ms_},
                           {"interval", interval_ms}};
  // PNG stays lossless; the faster setting only compresses less, which
  // more than halves the browser's time per frame for detailed pictures.
  // Most of a drawn frame's time is the browser's own: for a 1280x720
  // canvas animation its trace shows the software compositor drawing the
  // frame for the copy (about a quarter), the copy's bitmap crossing from
  // the compositor's process (a sixth) and the PNG encoding (a tenth). No
  // other lossless way out is quicker: a WebP screenshot took over twice as
  // long, and Page.captureScreenshot waits for a frame of its own. An
  // undrawn frame skips all of it, so only frames whose pixels are wanted
  // are drawn.
  if (draw)
    params["screenshot"] = {{"format", "png"}, {"optimizeForSpeed", true}};
  else
    params["noDisplayUpdates"] = true;
  FrameRequest request;
  request.slot_ = std::make_shared<FrameRequest::Slot>();
  request.draw_ = draw;
  page_.Send("HeadlessExperimental.beginFrame", params,
             [slot = request.slot_](Reply reply) {
               std::lock_guard<std::mutex> lock(slot->mu);
               slot->reply = std::move(reply);
               slot->cv.notify_all();
             });
  return request;
}

bool BeginFrameCapturer::CollectFrame(FrameRequest* request,
                                      Bitmap* bitmap,
                                      std::string* error,
                                      const std::function<void()>& on_reply) {
  std::shared_ptr<FrameRequest::Slot> slot = std::move(request->slot_);
  request->slot_ = nullptr;
  if (!slot) {
    *error = "no frame was asked for";
    return false;
  }
  auto start = std::chrono::steady_clock::now();
  Reply reply;
  {
    std::unique_lock<std::mutex> lock(slot->mu);
    if (!slot->cv.wait_for(lock, kDefaultCallTimeout,
                           [&] { return slot->reply.has_value(); })) {
      *error = "HeadlessExperimental.beginFrame timed out";
      return false;
    }
    reply = std::move(*slot->reply);
  }
  timing_.browser_ms += ElapsedMs(start);
  if (!reply.ok()) {
    *error = "HeadlessExperimental.beginFrame failed: " + reply.error_message;
    return false;
  }
  ++timing_.frames;
  if (request->draw_)
    ++timing_.drawn;
  if (on_reply)
    on_reply();
  if (!request->draw_ || !bitmap)
    return true;

  start = std::chrono::steady_clock::now();
  if (!reply.screenshot_data) {
    // Nothing changed since the last drawn frame, so it is still current.
    // Before the first one, a busy renderer may not have handed its content
    // over yet: there is nothing to show, and a later frame draws it.
    bool decoded = true;
    if (last_png_.empty())
      *bitmap = Bitmap();
    else
      decoded = DecodePng(last_png_, bitmap, error);
    timing_.decode_ms += ElapsedMs(start);
    return decoded;
  }
  std::string png;
  if (!Base64Decode(*reply.screenshot_data, &png)) {
    *error = "the frame image is not valid base64";
    return false;
  }
  if (!DecodePng(png, bitmap, error))
    return false;
  // The compressed image is kept rather than a copy of the pixels: a drawn
  // frame without damage comes only when a view that has not changed is
  // asked for again, and decoding again then is cheaper than copying every
  // frame's pixels in case one comes.
  last_png_ = std::move(png);
  timing_.decode_ms += ElapsedMs(start);
  return true;
}

bool BeginFrameCapturer::BeginFrame(double interval_ms,
                                    Bitmap* bitmap,
                                    std::string* error) {
  FrameRequest request = RequestFrame(interval_ms, bitmap != nullptr);
  return CollectFrame(&request, bitmap, error);
}

bool BeginFrameCapturer::PumpUntil(const std::function<bool()>& done,
                                   std::chrono::milliseconds timeout,
                                   double interval_ms,
                                   std::string* error) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done())
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      break;
    if (!BeginFrame(interval_ms, nullptr, error))
      return false;
    std::this_thread::sleep_for(kPumpPause);
  }
  *error = "the page was not ready within " + std::to_string(timeout.count()) +
           " ms";
  return false;
}

}  // namespace tsq_platform::devtools
