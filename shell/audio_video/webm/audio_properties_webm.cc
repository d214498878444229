/*
 * Fills a properties record from a WebM file: the file is opened, its audio description read, then
 * its duration, and only after that are the remaining fields written, so an earlier failure leaves
 * those as they were.
 */
#include "shell/audio_video/webm/audio_properties_webm.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "shell/audio_video/common/audio_file_properties.h"
#include "shell/audio_video/webm/webm_demuxer.h"
#include "shell/audio_video/webm/webm_property_reading.h"
#include "shell/core/logging.h"

namespace tsq_shell::audio_video {

bool AudioPropertiesWebM::GetAudioProperties(const char* path,
                                             AudioFileProperties* properties) {
  std::unique_ptr<WebMDemuxer> demuxer = OpenWebMForProperties(
      CreateWebMDemuxer(), "audio", path, properties != nullptr);
  if (!demuxer)
    return false;
  WebMAudioProperties audio;
  if (!demuxer->GetAudioProperties(audio)) {
    // Only a missing audio track gets its own message here; any other failure just returns false.
    if (!demuxer->ContainsAudio()) {
      TSQ_LOG(ERROR) << "Cannot get audio properties for " << path
                     << ": file does not contain audio";
    }
    return false;
  }
  if (!GetWebMDurationForProperties(*demuxer, path, &properties->duration))
    return false;
  properties->bits_per_sample = audio.bit_depth;
  properties->channels = audio.channel_count;
  // The demuxer keeps rates within the int range.
  properties->sample_rate = static_cast<int>(std::lround(audio.sampling_rate));
  // The rate of the uncompressed samples: 16 bits * 2 channels * 48000 gives 1536000. A depth of 0
  // gives 0, and a product past int becomes the int maximum instead of wrapping.
  int bit_rate;
  if (__builtin_mul_overflow(audio.bit_depth, audio.channel_count, &bit_rate) ||
      __builtin_mul_overflow(bit_rate, properties->sample_rate, &bit_rate))
    bit_rate = std::numeric_limits<int>::max();
  properties->bit_rate = bit_rate;
  return true;
}

WebMDemuxer* AudioPropertiesWebM::CreateWebMDemuxer() {
  return new WebMDemuxer();
}

}  // namespace tsq_shell::audio_video
