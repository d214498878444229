/*
 * Reads finished media files back through FFmpeg so that tests can compare stream parameters,
 * packets, pictures and samples with what they expect. The file readers start with Open, which
 * yields a context whose stream parameters are filled in. Probing and packet copying then read
 * packets directly, while the two decoding functions go through OpenDecoder and DecodeAll and pass
 * a callback that converts the frames. The callbacks build their converter from the first frame
 * and keep it for the rest. Nothing is shared between calls; a context and its decoder live for
 * one call.
 */
#include "platform/media/test/media_file_probe.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "platform/media/ffmpeg_support.h"

namespace tsq_platform::media::test {
namespace {

bool Open(const std::string& path,
          InputContextPtr* context,
          std::string* error) {
  QuietFFmpegLog();
  AVFormatContext* raw = nullptr;
  // avformat_open_input takes the options by address and leaves the entries it did not use in a
  // dictionary at that address. Ownership therefore leaves the smart pointer for the call, and
  // what remains is freed by hand whether or not the opening succeeded.
  DictionaryPtr options = LocalFileOnlyOptions();
  AVDictionary* options_raw = options.release();
  int result = avformat_open_input(&raw, FileUrlForPath(path).c_str(), nullptr,
                                   &options_raw);
  av_dict_free(&options_raw);
  if (result < 0) {
    *error = "cannot open " + path + ": " + AvErrorToString(result);
    return false;
  }
  // The context is handed over before the next check, so the failure return below does not leak
  // it. When avformat_open_input itself fails, it has already freed the context.
  context->reset(raw);
  // Some formats leave codec parameters out of their header, so this reads ahead to find them. The
  // packets it reads are buffered, and av_read_frame still returns them later.
  result = avformat_find_stream_info(raw, nullptr);
  if (result < 0) {
    *error = "cannot read " + path + ": " + AvErrorToString(result);
    return false;
  }
  return true;
}

// FFmpeg's name functions return null for values they do not know, and building a std::string from
// null is undefined.
std::string NameOr(const char* name) {
  return name ? name : "";
}

std::string MetadataValue(AVDictionary* metadata, const char* key) {
  const AVDictionaryEntry* entry = av_dict_get(metadata, key, nullptr, 0);
  return entry ? entry->value : "";
}

// Opens the file and a decoder for its first stream of the type; the
// stream's index or -1.
int OpenDecoder(const std::string& path,
                AVMediaType type,
                InputContextPtr* format_out,
                CodecContextPtr* decoder,
                std::string* error) {
  if (!Open(path, format_out, error))
    return -1;
  AVFormatContext* format = format_out->get();
  const AVCodec* codec = nullptr;
  // Among several streams of the type FFmpeg's own ranking decides. Because a codec is asked for,
  // streams without a decoder are passed over.
  const int index = av_find_best_stream(format, type, -1, -1, &codec, 0);
  if (index < 0 || !codec) {
    *error = "no decodable stream";
    return -1;
  }
  // The stream's parameters must be copied before the decoder is opened: they include the setup
  // data that formats such as MP4 keep in the header and not in the packets.
  decoder->reset(avcodec_alloc_context3(codec));
  if (!*decoder ||
      avcodec_parameters_to_context(decoder->get(),
                                    format->streams[index]->codecpar) < 0 ||
      avcodec_open2(decoder->get(), codec, nullptr) < 0) {
    *error = "cannot open the decoder";
    return -1;
  }
  return index;
}

// Feeds every packet of the stream and the end to the decoder, handing each
// frame to receive.
template <typename Receive>
bool DecodeAll(AVFormatContext* format,
               int index,
               AVCodecContext* decoder,
               Receive receive,
               std::string* error) {
  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  bool reading = true;
  // Each pass sends at most one packet and then takes frames until the decoder asks for more, so
  // it has room for the next packet. Once reading ends, the null packet tells the decoder to give
  // up the frames it still holds. It then reports AVERROR_EOF, which is the only successful way
  // out.
  while (true) {
    if (reading) {
      const int result = av_read_frame(format, packet.get());
      if (result < 0) {
        reading = false;
        avcodec_send_packet(decoder, nullptr);
      } else {
        const bool ours = packet->stream_index == index;
        // A packet of another stream counts as sent; the inner loop then finds nothing new and
        // goes back to reading.
        const int sent = ours ? avcodec_send_packet(decoder, packet.get()) : 0;
        // Released before the result is checked, so the error return needs no cleanup and the
        // packet is empty for the next read. The decoder keeps its own reference to the data.
        av_packet_unref(packet.get());
        if (sent < 0) {
          *error = "decoding failed: " + AvErrorToString(sent);
          return false;
        }
      }
    }
    while (true) {
      const int result = avcodec_receive_frame(decoder, frame.get());
      if (result == AVERROR_EOF)
        return true;
      if (result == AVERROR(EAGAIN))
        break;
      if (result < 0) {
        *error = "decoding failed: " + AvErrorToString(result);
        return false;
      }
      // The callback has written its own reason to the caller's error text, so none is added here.
      if (!receive(frame.get()))
        return false;
      av_frame_unref(frame.get());
    }
  }
}

}  // namespace

// Collects every mismatch instead of stopping at the first. A stream 640 wide where 320 was
// expected adds "width 640 (not 320); ", and an empty result means that all eight checks passed.
std::string CheckH264Stream(const ProbedStream& stream,
                            int width,
                            int height,
                            const std::string& profile_name) {
  std::string differences;
  auto check = [&](const char* what, const std::string& actual,
                   const std::string& expected) {
    if (actual != expected)
      differences +=
          std::string(what) + " " + actual + " (not " + expected + "); ";
  };
  check("codec", stream.codec_name, "h264");
  check("profile", stream.profile_name, profile_name);
  check("width", std::to_string(stream.width), std::to_string(width));
  check("height", std::to_string(stream.height), std::to_string(height));
  check("primaries", stream.color_primaries, "bt709");
  check("transfer", stream.color_transfer, "bt709");
  check("matrix", stream.color_space, "bt709");
  check("range", stream.color_range, "tv");
  return differences;
}

bool ProbeMediaFile(const std::string& path,
                    ProbedFile* file,
                    std::string* error) {
  InputContextPtr format;
  if (!Open(path, &format, error))
    return false;
  *file = ProbedFile();
  file->major_brand = MetadataValue(format->metadata, "major_brand");
  file->comment = MetadataValue(format->metadata, "comment");
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* stream = format->streams[i];
    const AVCodecParameters* parameters = stream->codecpar;
    ProbedStream probed;
    probed.media_type =
        NameOr(av_get_media_type_string(parameters->codec_type));
    probed.codec_name = NameOr(avcodec_get_name(parameters->codec_id));
    probed.profile_name =
        NameOr(avcodec_profile_name(parameters->codec_id, parameters->profile));
    probed.width = parameters->width;
    probed.height = parameters->height;
    probed.color_primaries =
        NameOr(av_color_primaries_name(parameters->color_primaries));
    probed.color_transfer =
        NameOr(av_color_transfer_name(parameters->color_trc));
    probed.color_space = NameOr(av_color_space_name(parameters->color_space));
    probed.color_range = NameOr(av_color_range_name(parameters->color_range));
    probed.sample_rate = parameters->sample_rate;
    probed.channels = parameters->ch_layout.nb_channels;
    probed.bit_rate = parameters->bit_rate;
    probed.time_base_numerator = stream->time_base.num;
    probed.time_base_denominator = stream->time_base.den;
    file->streams.push_back(probed);
  }
  // The second step walks the packets. The loop above added one entry per stream in the file's
  // order, so a packet's stream_index is also its index in file->streams.
  PacketPtr packet(av_packet_alloc());
  while (av_read_frame(format.get(), packet.get()) >= 0) {
    file->streams[packet->stream_index].packet_times.push_back(packet->pts);
    av_packet_unref(packet.get());
  }
  return true;
}

bool DecodeVideo(const std::string& path,
                 DecodedVideo* video,
                 std::string* error) {
  InputContextPtr format;
  CodecContextPtr decoder;
  const int index =
      OpenDecoder(path, AVMEDIA_TYPE_VIDEO, &format, &decoder, error);
  if (index < 0)
    return false;
  *video = DecodedVideo();
  video->time_base_numerator = format->streams[index]->time_base.num;
  video->time_base_denominator = format->streams[index]->time_base.den;
  ScaleContextPtr scaler;
  auto receive = [&](AVFrame* frame) {
    // The scaler is made from the first frame, whose size and pixel format are then known. Later
    // frames reuse it and the stored size, so the pictures must keep the same size and format
    // throughout.
    if (!scaler) {
      video->width = frame->width;
      video->height = frame->height;
      scaler.reset(
          sws_getContext(frame->width, frame->height,
                         static_cast<AVPixelFormat>(frame->format),
                         frame->width, frame->height, AV_PIX_FMT_BGRA,
                         SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                         nullptr, nullptr, nullptr));
      // The matrix is set by hand because swscale otherwise converts with BT.601 coefficients,
      // which would shift the colours of BT.709 video.
      if (!scaler || UseBt709Matrix(scaler.get(), /*to_yuv=*/false) < 0) {
        *error = "cannot convert the pictures";
        return false;
      }
    }
    // Rows are packed without padding: a 320 by 240 picture takes 307200 bytes with a stride of
    // 1280. The cast makes the whole product size_t arithmetic.
    std::vector<uint8_t> bgra(static_cast<size_t>(video->width) *
                              video->height * 4);
    uint8_t* planes[1] = {bgra.data()};
    const int strides[1] = {video->width * 4};
    sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height,
              planes, strides);
    video->frames.push_back(std::move(bgra));
    // Pushed together with the picture, so times[i] belongs to frames[i]. FFmpeg derives this
    // value from the packet times when a frame has no usable presentation time.
    video->times.push_back(frame->best_effort_timestamp);
    return true;
  };
  return DecodeAll(format.get(), index, decoder.get(), receive, error);
}

bool DecodeAudio(const std::string& path,
                 DecodedAudio* audio,
                 std::string* error) {
  InputContextPtr format;
  CodecContextPtr decoder;
  const int index =
      OpenDecoder(path, AVMEDIA_TYPE_AUDIO, &format, &decoder, error);
  if (index < 0)
    return false;
  *audio = DecodedAudio();
  audio->sample_rate = decoder->sample_rate;
  audio->channels = decoder->ch_layout.nb_channels;
  ResampleContextPtr converter;
  auto receive = [&](AVFrame* frame) {
    // Rate and channel layout are the same on both sides and only the sample format changes. No
    // resampling filter holds samples back, so the converter needs no flush after the last frame.
    if (!converter) {
      SwrContext* raw = nullptr;
      if (swr_alloc_set_opts2(&raw, &frame->ch_layout, AV_SAMPLE_FMT_S16,
                              frame->sample_rate, &frame->ch_layout,
                              static_cast<AVSampleFormat>(frame->format),
                              frame->sample_rate, 0, nullptr) < 0 ||
          swr_init(raw) < 0) {
        // The context moves to the smart pointer only after swr_init succeeds, so a failure has to
        // free it here.
        swr_free(&raw);
        *error = "cannot convert the samples";
        return false;
      }
      converter.reset(raw);
    }
    // The vector grows by the frame's full size, is written in place and is then cut to the count
    // really converted. A stereo frame of 1024 samples per channel adds 2048 values.
    const size_t start = audio->samples.size();
    audio->samples.resize(start + static_cast<size_t>(frame->nb_samples) *
                                      audio->channels);
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(&audio->samples[start])};
    const int count = swr_convert(
        converter.get(), out, frame->nb_samples,
        const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (count < 0) {
      *error = "cannot convert the samples";
      return false;
    }
    audio->samples.resize(start + static_cast<size_t>(count) * audio->channels);
    return true;
  };
  return DecodeAll(format.get(), index, decoder.get(), receive, error);
}

bool ReadEncodedStream(const std::string& path,
                       const std::string& media_type,
                       EncodedStreamFormat* format_out,
                       std::vector<EncodedPacket>* packets,
                       std::string* error) {
  InputContextPtr format;
  if (!Open(path, &format, error))
    return false;
  // Any text other than "video" selects audio.
  const AVMediaType type =
      media_type == "video" ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
  // No decoder is asked for, unlike in OpenDecoder, so a stream that FFmpeg cannot decode can
  // still be copied.
  const int index = av_find_best_stream(format.get(), type, -1, -1, nullptr, 0);
  if (index < 0) {
    *error = "no " + media_type + " stream in " + path;
    return false;
  }
  const AVStream* stream = format->streams[index];
  *format_out = MakeEncodedStreamFormat(stream->codecpar, stream->time_base);
  packets->clear();
  PacketPtr packet(av_packet_alloc());
  while (av_read_frame(format.get(), packet.get()) >= 0) {
    if (packet->stream_index == index) {
      EncodedPacket copy;
      // The bytes are copied because av_packet_unref below gives up the packet's buffer.
      copy.data.assign(packet->data, packet->data + packet->size);
      // Times stay in the stream's own unit, and the packet carries that unit along so that it can
      // be read without the file.
      copy.presentation_time = packet->pts;
      copy.decode_time = packet->dts;
      copy.duration = packet->duration;
      copy.time_base_numerator = stream->time_base.num;
      copy.time_base_denominator = stream->time_base.den;
      copy.key_frame = packet->flags & AV_PKT_FLAG_KEY;
      packets->push_back(std::move(copy));
    }
    av_packet_unref(packet.get());
  }
  return format_out->IsValid();
}

// Both pictures must hold at least width * height * 4 bytes, as the sizes are not checked. If
// every colour value is off by 5, the mean squared error is 25 and the result is 10 * log10(65025
// / 25), about 34.2 dB.
double BgraPsnr(const std::vector<uint8_t>& a,
                const std::vector<uint8_t>& b,
                int width,
                int height) {
  double squared_error = 0;
  const size_t pixels = static_cast<size_t>(width) * height;
  for (size_t i = 0; i < pixels; ++i) {
    for (int channel = 0; channel < 3; ++channel) {
      const double difference =
          static_cast<double>(a[i * 4 + channel]) - b[i * 4 + channel];
      squared_error += difference * difference;
    }
  }
  // Identical pictures would divide by zero below, so they get a fixed value. An empty picture
  // ends here too.
  if (squared_error == 0)
    return 100;
  const double mean = squared_error / (pixels * 3.0);
  return 10 * std::log10(255.0 * 255.0 / mean);
}

}  // namespace tsq_platform::media::test
