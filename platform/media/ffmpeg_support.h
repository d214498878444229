// Helpers shared by the FFmpeg files of the media layer: error text, owning
// pointers for FFmpeg's objects, the rules for local paths and for colour.
//
// Only the media layer's own sources and tests include this header, since it
// brings in FFmpeg's; nothing above platform/media sees FFmpeg.
#ifndef TSQ_PLATFORM_MEDIA_FFMPEG_SUPPORT_H_
#define TSQ_PLATFORM_MEDIA_FFMPEG_SUPPORT_H_

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>

#include "platform/media/encoded_stream.h"

namespace tsq_platform::media {

// FFmpeg's text for an error code (av_strerror), e.g. "Invalid argument";
// never empty.
std::string AvErrorToString(int code);

// ---- Owning pointers --------------------------------------------------------

struct CodecContextDeleter {
  void operator()(AVCodecContext* context) const {
    avcodec_free_context(&context);
  }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScaleContextDeleter {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};
struct ResampleContextDeleter {
  void operator()(SwrContext* context) const { swr_free(&context); }
};
struct DictionaryDeleter {
  void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};
// An input context, closed with avformat_close_input().
struct InputContextDeleter {
  void operator()(AVFormatContext* context) const {
    avformat_close_input(&context);
  }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using ScaleContextPtr = std::unique_ptr<SwsContext, ScaleContextDeleter>;
using ResampleContextPtr = std::unique_ptr<SwrContext, ResampleContextDeleter>;
using DictionaryPtr = std::unique_ptr<AVDictionary, DictionaryDeleter>;
using InputContextPtr = std::unique_ptr<AVFormatContext, InputContextDeleter>;

// ---- Copied streams ---------------------------------------------------------

struct EncodedStreamFormat::Description {
  Description() = default;
  Description(const Description&) = delete;
  Description& operator=(const Description&) = delete;
  ~Description() { avcodec_parameters_free(&parameters); }

  AVCodecParameters* parameters = nullptr;  // Owned.
  // The unit of the source stream's times.
  AVRational time_base = {1, 1};
};

// A format holding a copy of parameters and the source stream's time base;
// an empty format when copying fails or the time base is not positive.
EncodedStreamFormat MakeEncodedStreamFormat(const AVCodecParameters* parameters,
                                            AVRational time_base);

// ---- Paths ------------------------------------------------------------------

// The URL under which FFmpeg opens the local file at path: "file:" + path,
// so that a path such as "concat:a|b", "pipe:1" or "http://host/x" names a
// file of that name and never a protocol.
std::string FileUrlForPath(const std::string& path);

// Options for opening a FileUrlForPath() URL that keep FFmpeg to local files
// ("protocol_whitelist" "file"), also for the files a format refers to.
DictionaryPtr LocalFileOnlyOptions();

// ---- Colour -----------------------------------------------------------------

// Makes a conversion between full-range RGB and limited-range Y'CbCr use the
// BT.709 matrix, which libswscale would otherwise take as BT.601. to_yuv
// tells the direction. Returns 0 or a negative error code.
int UseBt709Matrix(SwsContext* context, bool to_yuv);

// ---- Logging ----------------------------------------------------------------

// Keeps FFmpeg's own log to errors. Its encoders otherwise print statistics
// for every file to standard error. Any thread; the first call acts.
void QuietFFmpegLog();

}  // namespace tsq_platform::media

#endif  // TSQ_PLATFORM_MEDIA_FFMPEG_SUPPORT_H_
