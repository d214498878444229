/*
 * Small wrappers over FFmpeg calls that return owning objects or plain values, so callers free
 * nothing by hand.
 */
#include "platform/media/ffmpeg_support.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <mutex>

namespace tsq_platform::media {

std::string AvErrorToString(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  // av_strerror returns a negative value for a code it does not know; the number itself then
  // serves as the text.
  if (av_strerror(code, text, sizeof(text)) < 0 || text[0] == '\0')
    return "error " + std::to_string(code);
  return text;
}

EncodedStreamFormat MakeEncodedStreamFormat(const AVCodecParameters* parameters,
                                            AVRational time_base) {
  if (!parameters || time_base.num <= 0 || time_base.den <= 0)
    return EncodedStreamFormat();
  auto description = std::make_shared<EncodedStreamFormat::Description>();
  description->time_base = time_base;
  description->parameters = avcodec_parameters_alloc();
  if (!description->parameters ||
      avcodec_parameters_copy(description->parameters, parameters) < 0) {
    // The description's destructor frees parameters, null or not, so neither failure leaves
    // anything behind.
    return EncodedStreamFormat();
  }
  return EncodedStreamFormat(std::move(description));
}

std::string FileUrlForPath(const std::string& path) {
  return "file:" + path;
}

DictionaryPtr LocalFileOnlyOptions() {
  AVDictionary* options = nullptr;
  // Without flags av_dict_set copies both strings, and it allocates the dictionary because options
  // starts as null.
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  return DictionaryPtr(options);
}

int UseBt709Matrix(SwsContext* context, bool to_yuv) {
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  // The source's table matters only when the source is Y'CbCr, the
  // destination's only when the destination is; RGB is always full range.
  const int source_full_range = to_yuv ? 1 : 0;
  const int destination_full_range = to_yuv ? 0 : 1;
  // Brightness 0 with contrast and saturation of 1 << 16, which is 1.0 in 16.16 fixed point,
  // leaves the levels unchanged.
  return sws_setColorspaceDetails(context, bt709, source_full_range, bt709,
                                  destination_full_range, 0, 1 << 16, 1 << 16);
}

void QuietFFmpegLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

}  // namespace tsq_platform::media
