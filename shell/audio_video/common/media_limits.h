// What one media request may ask of the machine. The web app is trusted with
// the user's files, not with the machine's every core and gigabyte: a request
// beyond these is refused before anything starts, so that one runaway export
// cannot starve the shell's own answers.
#ifndef TSQ_SHELL_AUDIO_VIDEO_COMMON_MEDIA_LIMITS_H_
#define TSQ_SHELL_AUDIO_VIDEO_COMMON_MEDIA_LIMITS_H_

#include <algorithm>
#include <thread>

namespace tsq_shell::audio_video {

// The longest side of a capture view, a movie or a transcode's output; the
// H.264 encoder's own limit is higher.
constexpr int kMaxMediaSide = 8192;

// The cores the machine reports, at least 1.
inline int MachineCores() {
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// Capture browsers one capture may ask for: one a core, at most 16. More
// browsers than cores only queue for them.
inline int MaxCaptureBrowsers() {
  return std::min(16, MachineCores());
}

// Capture processes alive at once, and transcodes and mixes running at once,
// each: two a core.
inline int MaxConcurrentMediaJobs() {
  return 2 * MachineCores();
}

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_COMMON_MEDIA_LIMITS_H_
