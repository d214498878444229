/*
 * Holds the steps shared by reading audio and video properties: checking the arguments, opening
 * the demuxer and converting its duration to seconds. The duration step needs a demuxer that the
 * opening step has initialized.
 */
#include "shell/audio_video/webm/webm_property_reading.h"

#include <cstdint>

#include "shell/audio_video/webm/webm_demuxer.h"
#include "shell/core/logging.h"

namespace tsq_shell::audio_video {

std::unique_ptr<WebMDemuxer> OpenWebMForProperties(WebMDemuxer* demuxer,
                                                   const char* kind,
                                                   const char* path,
                                                   bool has_record) {
  // Takes ownership first, so every early return deletes the demuxer.
  std::unique_ptr<WebMDemuxer> owned(demuxer);
  const char* method =
      *kind == 'a' ? "GetAudioProperties" : "GetVideoProperties";
  if (!has_record) {
    TSQ_LOG(ERROR) << "Invalid properties passed to " << method;
    return nullptr;
  }
  if (!path || !*path) {
    TSQ_LOG(ERROR) << "Invalid file path passed to " << method;
    return nullptr;
  }
  if (!owned || !owned->Initialize(path)) {
    TSQ_LOG(ERROR) << "Cannot get " << kind << " properties for " << path
                   << ": file is not a WebM file or is corrupt";
    return nullptr;
  }
  return owned;
}

bool GetWebMDurationForProperties(WebMDemuxer& demuxer,
                                  const char* path,
                                  RationalNumber* duration) {
  int64_t nanoseconds = demuxer.GetDuration();
  // A negative value means the duration is unknown; the output is left untouched.
  if (nanoseconds < 0)
    return false;
  // Zero is accepted with a warning. The result is a fraction of a second count: 3000000000 ns
  // over 1000000000 is 3 s.
  if (nanoseconds == 0)
    TSQ_LOG(WARNING) << path << " has a duration of zero";
  *duration = RationalNumber(nanoseconds, 1000000000);
  return true;
}

}  // namespace tsq_shell::audio_video
