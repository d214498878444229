// Frame-exact rendering of a page in the headless shell: the page produces a
// frame only when asked ("HeadlessExperimental.beginFrame"), and the frame
// returned shows the page's state at the frame time given. Time runs from
// a day past the steady (CLOCK_MONOTONIC) clock at Enable() and advances by
// exactly the interval of each frame, so CSS animations and
// requestAnimationFrame timestamps step by that interval, however long the
// frames take. performance.now() does not follow it. Time never goes back:
// frames sent to the same page by other means must not overtake this clock,
// or the page stands still until it catches up.
//
// Requires a headless shell launched with LaunchOptions::begin_frame_control
// and a page target created with enable_begin_frame_control.
//
// The browser draws one frame at a time and refuses a frame asked for while
// another is pending. RequestFrame sends a frame's command and CollectFrame
// waits for it; the next frame may be asked for as soon as the reply is in
// (`on_reply`), before the image is decoded, so that the browser draws the
// next frame while the previous one is decoded and delivered.
//
// Ownership: the engine owns one per capture page; the client must outlive
// it. Threads: the methods block on the browser; call them from one thread,
// not the reader thread.
#ifndef TSQ_PLATFORM_DEVTOOLS_BEGIN_FRAME_CAPTURER_H_
#define TSQ_PLATFORM_DEVTOOLS_BEGIN_FRAME_CAPTURER_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/devtools/bitmap.h"
#include "platform/devtools/devtools_session.h"

namespace tsq_platform::devtools {

class BeginFrameCapturer {
 public:
  // Milliseconds spent waiting for the browser and decoding, summed over the
  // frames so far. A frame asked for ahead is waited for only as long as
  // the browser is still at it when it is collected.
  struct Timing {
    double browser_ms = 0;
    double decode_ms = 0;
    int frames = 0;
    // Of those, the frames drawn with a screenshot.
    int drawn = 0;
  };

  explicit BeginFrameCapturer(DevToolsSession page);
  ~BeginFrameCapturer();

  BeginFrameCapturer(const BeginFrameCapturer&) = delete;
  BeginFrameCapturer& operator=(const BeginFrameCapturer&) = delete;

  // Turns begin-frame control on for the page and starts the clock.
  bool Enable(std::string* error);

  // A frame asked for and not yet collected; empty when none is.
  class FrameRequest {
   public:
    bool pending() const { return slot_ != nullptr; }

   private:
    friend class BeginFrameCapturer;
    struct Slot;
    std::shared_ptr<Slot> slot_;
    bool draw_ = false;
  };

  // Advances time by `interval_ms` and asks for the frame at the new time,
  // drawn (`draw`) or not, without waiting for it.
  FrameRequest RequestFrame(double interval_ms, bool draw);
  // Waits for the frame of `request`, calls `on_reply` (when set) once the
  // browser has answered it successfully, and then, for a drawn frame,
  // decodes it into `bitmap` (see BeginFrame). Leaves `request` empty.
  bool CollectFrame(FrameRequest* request,
                    Bitmap* bitmap,
                    std::string* error,
                    const std::function<void()>& on_reply = {});

  // Advances time by `interval_ms` and produces one frame. With `bitmap`,
  // the frame is drawn and decoded into it; a frame without damage is the
  // previous frame again, or an empty bitmap while nothing has been drawn
  // yet (the renderer had no content ready). Without it, nothing is drawn
  // (used while a page loads, which needs frames to progress).
  bool BeginFrame(double interval_ms, Bitmap* bitmap, std::string* error);

  // Produces undrawn frames until `done` returns true (checked before each
  // frame) or `timeout` has passed; false with `error` set then. A loading
  // page needs frames to progress, but its network work takes real time, so
  // frames are spaced a few milliseconds apart.
  bool PumpUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout,
                 double interval_ms,
                 std::string* error);

  // The frame time of the last frame, in steady-clock milliseconds (a day
  // ahead of the steady clock's own time at Enable()).
  double frame_time_ms() const { return frame_time_ms_; }
  const Timing& timing() const { return timing_; }

 private:
  const DevToolsSession page_;
  // The clock at Enable(), in whole milliseconds, and the time past it;
  // each frame time is derived from these rather than summed, so it does
  // not drift.
  double origin_ms_ = 0;
  double elapsed_ms_ = 0;
  double frame_time_ms_ = 0;
  bool started_ = false;
  // The image of the last drawn frame, PNG.
  std::string last_png_;
  Timing timing_;
};

}  // namespace tsq_platform::devtools

#endif  // TSQ_PLATFORM_DEVTOOLS_BEGIN_FRAME_CAPTURER_H_
