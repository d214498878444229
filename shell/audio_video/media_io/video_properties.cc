/*
 * Fills a VideoFileProperties from the first video track of a media file. GetVideoProperties
 * checks its arguments, reads the asset and hands the track's raw numbers and subtype to three
 * stateless helpers, which turn them into a fraction, pixel counts and a codec name. The helpers
 * do their own range checks, so odd track values need no test before the call. The result is
 * written only once a video track is found, so a false return leaves *properties untouched.
 */
#include "shell/audio_video/media_io/video_properties.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/media/media_reader.h"
#include "shell/audio_video/common/video_file_properties.h"
#include "shell/core/logging.h"

namespace tsq_shell::audio_video {

using tsq_platform::media::MediaAsset;
using tsq_platform::media::MediaTrack;
using tsq_platform::media::MediaType;

RationalNumber NominalFrameRateToRationalNumber(double rate) {
  // The tolerance must stay below the 0.024 gap between 23.976 and 24: a rate of 24 then falls
  // through to 24000/1000.
  if (std::fabs(rate - 24000.0 / 1001) <= 0.01)
    return RationalNumber(24000, 1001);
  if (std::fabs(rate - 30000.0 / 1001) <= 0.01)
    return RationalNumber(30000, 1001);
  if (std::fabs(rate - 60000.0 / 1001) <= 0.01)
    return RationalNumber(60000, 1001);
  // Thousandths, rounded half away from zero; a rate beyond any count of
  // thousandths has no fraction.
  const double thousandths = std::round(rate * 1000);
  // NaN fails each comparison above and ends here. The bound lies just under 2^63, which keeps the
  // cast to int64_t defined.
  if (!std::isfinite(thousandths) || std::fabs(thousandths) >= 9.2e18)
    return RationalNumber(0, 1);
  return RationalNumber(static_cast<int64_t>(thousandths), 1000);
}

int NaturalSizeToPixels(double size) {
  if (!std::isfinite(size) || size <= 0)
    return 0;
  // Tested before rounding so that the narrowing to int cannot overflow; infinity has already
  // become 0.
  if (size >= std::numeric_limits<int>::max())
    return std::numeric_limits<int>::max();
  return static_cast<int>(std::lround(size));
}

std::string EncodingFormatForMediaSubtype(const std::string& subtype) {
  // The match is exact and case-sensitive.
  if (subtype == "avc1")
    return "H.264";
  if (subtype == "h263")
    return "H.263";
  if (subtype == "hvc1" || subtype == "hev1" || subtype == "muxa")
    return "HEVC";
  if (subtype == "av01")
    return "AV1";
  if (subtype == "vp08")
    return "VP8";
  if (subtype == "vp09")
    return "VP9";
  return "Unknown";
}

bool VideoProperties::GetVideoProperties(const char* path,
                                         VideoFileProperties* properties) {
  if (!properties) {
    TSQ_LOG(ERROR) << "Invalid properties passed to GetVideoProperties";
    return false;
  }
  if (!path || !*path) {
    TSQ_LOG(ERROR) << "Invalid file path passed to GetVideoProperties";
    return false;
  }
  MediaAsset asset;
  std::string error;
  if (tsq_platform::media::ReadMediaAsset(path, &asset, &error) != 0)
    return false;
  const MediaTrack* track = asset.FirstTrack(MediaType::kVideo);
  if (!track)
    return false;

  // In 64 bits: a 32-bit count of a fine time scale ends after hours.
  properties->duration =
      track->duration.timescale > 0
          ? RationalNumber(track->duration.value,
                           static_cast<uint64_t>(track->duration.timescale))
          : RationalNumber(0, 1);
  properties->width = NaturalSizeToPixels(track->natural_width);
  properties->height = NaturalSizeToPixels(track->natural_height);
  // Clamped in 64 bits before narrowing: -5 becomes 0 and 3000000000 becomes 2147483647.
  properties->data_rate = static_cast<int>(
      std::min<int64_t>(std::max<int64_t>(track->estimated_data_rate, 0),
                        std::numeric_limits<int>::max()));
  properties->frame_rate =
      NominalFrameRateToRationalNumber(track->nominal_frame_rate);
  properties->encoding_format =
      EncodingFormatForMediaSubtype(track->media_subtype);
  properties->has_audio = asset.FirstTrack(MediaType::kAudio) != nullptr;
  return true;
}

}  // namespace tsq_shell::audio_video
