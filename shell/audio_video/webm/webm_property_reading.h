// The steps the two WebM property readers share.
#ifndef TSQ_SHELL_AUDIO_VIDEO_WEBM_WEBM_PROPERTY_READING_H_
#define TSQ_SHELL_AUDIO_VIDEO_WEBM_WEBM_PROPERTY_READING_H_

#include <memory>

#include "shell/core/rational_number.h"

namespace tsq_shell::audio_video {

class WebMDemuxer;

// Checks a property query's arguments and initialises demuxer (taken over)
// for path. kind is "audio" or "video", as the readers' lines name it. Null,
// logged, when the record is missing, the path empty or the file unreadable.
std::unique_ptr<WebMDemuxer> OpenWebMForProperties(WebMDemuxer* demuxer,
                                                   const char* kind,
                                                   const char* path,
                                                   bool has_record);

// The file's duration in seconds; false when the file gives none. A zero
// duration is logged as a warning and kept.
bool GetWebMDurationForProperties(WebMDemuxer& demuxer,
                                  const char* path,
                                  RationalNumber* duration);

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_WEBM_WEBM_PROPERTY_READING_H_
