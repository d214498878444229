/*
 * Answers a property query by opening the file with a demuxer, copying the first video track's
 * description into the caller's record and turning its frame rate into a fraction. The demuxer
 * comes from the virtual CreateWebMDemuxer, so a subclass can supply another one. The record is
 * written only after the last check has passed, so a failed query leaves it as it was.
 */
#include "shell/audio_video/webm/video_properties_webm.h"

#include <cmath>
#include <cstdint>
#include <memory>

#include "shell/audio_video/common/video_file_properties.h"
#include "shell/audio_video/webm/webm_demuxer.h"
#include "shell/audio_video/webm/webm_property_reading.h"
#include "shell/core/logging.h"

namespace tsq_shell::audio_video {

RationalNumber WebMFrameRateToRationalNumber(double rate) {
  static const RationalNumber kCommonRates[] = {
      RationalNumber(24000, 1001), RationalNumber(24, 1),
      RationalNumber(30000, 1001), RationalNumber(30, 1),
      RationalNumber(60000, 1001), RationalNumber(60, 1),
  };
  for (const RationalNumber& common : kCommonRates) {
    double value = static_cast<double>(common.numerator()) /
                   static_cast<double>(common.denominator());
    // Neighbouring rates such as 24000/1001 and 24 lie about 0.024 apart, so windows of 0.01
    // cannot overlap and the table's order does not matter. 23.98 is 0.004 from 24000/1001 and
    // snaps to it.
    if (std::fabs(rate - value) <= 0.01)
      return common;
  }
  RationalNumber fraction;
  fraction.FromDouble(rate, 3);
  return fraction;
}

bool VideoPropertiesWebM::GetVideoProperties(const char* path,
                                             VideoFileProperties* properties) {
  std::unique_ptr<WebMDemuxer> demuxer = OpenWebMForProperties(
      CreateWebMDemuxer(), "video", path, properties != nullptr);
  if (!demuxer)
    return false;
  WebMVideoProperties video;
  if (!demuxer->GetVideoProperties(video))
    return false;
  RationalNumber duration;
  if (!GetWebMDurationForProperties(*demuxer, path, &duration))
    return false;

  RationalNumber frame_rate = WebMFrameRateToRationalNumber(video.frame_rate);
  // A rate that fits no fraction, such as 1e300, must stop here, before the record is touched.
  if (!frame_rate.IsValid()) {
    TSQ_LOG(ERROR) << "An invalid frame rate of " << video.frame_rate
                   << " was returned for " << path;
    return false;
  }
  properties->duration = duration;
  properties->frame_rate = frame_rate;
  properties->width = video.display_width;
  properties->height = video.display_height;
  properties->has_audio = demuxer->ContainsAudio();
  if (video.codec_id == "V_VP9")
    properties->encoding_format = "VP9";
  else if (video.codec_id == "V_VP8")
    properties->encoding_format = "VP8";
  else
    properties->encoding_format = "Unknown";
  return true;
}

WebMDemuxer* VideoPropertiesWebM::CreateWebMDemuxer() {
  return new WebMDemuxer();
}

}  // namespace tsq_shell::audio_video
