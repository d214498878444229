/*
 * Checks the arguments of an AAC export and cuts long sample blocks into chunks before the
 * subclass sees them. Start stores the path and bit rate, then calls StartInternal; WriteSamples
 * feeds WriteSamplesInternal. The stored path also marks the exporter as started.
 */
#include "shell/audio_video/media_io/aac_audio_exporter_base.h"

#include <algorithm>

#include "shell/core/logging.h"
#include "shell/core/string_utils.h"

namespace tsq_shell::audio_video {

AACAudioExporterBase::AACAudioExporterBase() = default;

AACAudioExporterBase::~AACAudioExporterBase() = default;

bool AACAudioExporterBase::Start(const char* path, int bitrate) {
  if (core::StringIsEmpty(path)) {
    TSQ_LOG(ERROR) << "Failed to write audio: output path is empty.";
    return false;
  }
  if (output_path_) {
    TSQ_LOG(ERROR) << "Failed to write audio to " << path
                   << ": exporter already initialized to write to "
                   << *output_path_;
    return false;
  }
  // Refusals up to here come before output_path_ is set, so a first start refused for its
  // arguments can be tried again.
  if (bitrate <= 0) {
    TSQ_LOG(ERROR)
        << "Failed to write audio: bitrate is not a positive number.";
    return false;
  }
  output_path_ = path;
  bitrate_ = bitrate;
  return StartInternal();
}

bool AACAudioExporterBase::WriteSamples(const int16_t* left,
                                        const int16_t* right,
                                        int64_t count) {
  if (!left || !right || count <= 0) {
    TSQ_LOG(ERROR) << GetErrorLogPreamble()
                   << "invalid WriteSamples arguments. "
                   << static_cast<const void*>(left) << " "
                   << static_cast<const void*>(right) << " " << count;
    return false;
  }
  bool written = true;
  for (int64_t done = 0; done < count && written;) {
    // The minimum is taken in 64 bits and is at most 96000, so it fits an int. A count of 200000
    // gives chunks of 96000, 96000 and 8000.
    const int chunk =
        static_cast<int>(std::min<int64_t>(count - done, kMaxFramesPerChunk));
    written = WriteSamplesInternal(left + done, right + done, chunk);
    done += chunk;
  }
  return written;
}

std::string AACAudioExporterBase::GetErrorLogPreamble() const {
  return std::string("Failed writing audio to ") +
         (output_path_ ? *output_path_ : "null") + ": ";
}

}  // namespace tsq_shell::audio_video
