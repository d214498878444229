/*
 * Builds small media files with known content by encoding a drawn picture sequence and a computed
 * tone sweep through FFmpeg. WriteMediaFixture opens all encoders, writes the header, encodes the
 * streams one after another into a single packet list, sorts that list by time and only then
 * writes it out. That order matters: the header needs all streams, and the packet times need the
 * units that the header step settles. A stream's position, videos first and then audio, links its
 * specification, its encoder and its packets. Failures put a text in the caller's error and end
 * the run with false.
 */
#include "platform/media/test/media_fixture_writer.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "platform/media/ffmpeg_support.h"

namespace tsq_platform::media::test {

namespace {

// Keeps the packet's time in seconds, because streams count in different units and their raw times
// cannot be compared when the packets are sorted.
struct EncodedPacketInTime {
  PacketPtr packet;
  int stream = 0;
  double seconds = 0;
};

// One stream being encoded: its encoder, its stream in the file and the
// packets made so far.
struct FixtureStream {
  CodecContextPtr encoder;
  // Belongs to the output context, which frees it, and must not be used after that context is
  // gone.
  AVStream* stream = nullptr;
};

// Returns false in every case so that callers can report and leave in one statement.
bool Failed(std::string* error, const std::string& what, int code) {
  *error = what + ": " + AvErrorToString(code);
  return false;
}

// Drains the encoder's packets into packets.
bool Drain(FixtureStream& fixture,
           int index,
           std::vector<EncodedPacketInTime>* packets,
           std::string* error) {
  while (true) {
    // A new packet for each pass, since the filled one moves into the list.
    PacketPtr packet(av_packet_alloc());
    int result = avcodec_receive_packet(fixture.encoder.get(), packet.get());
    // The encoder wants more input, or has been flushed and is empty. Both end the draining
    // normally.
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
      return true;
    if (result < 0)
      return Failed(error, "cannot encode", result);
    packet->stream_index = index;
    // Without a duration the QuickTime muxer gives the last picture none,
    // and readers drop it.
    if (packet->duration <= 0 &&
        fixture.encoder->codec_type == AVMEDIA_TYPE_VIDEO)
      packet->duration = 1;
    // Converts from the encoder's unit to the stream's, which the muxer may have changed while
    // writing the header. With 1/30 for the encoder and 1/15360 for the stream, tick 1 becomes
    // 512. The duration of 1 set above means one picture in the encoder's unit, so it has to be
    // set before this step.
    av_packet_rescale_ts(packet.get(), fixture.encoder->time_base,
                         fixture.stream->time_base);
    EncodedPacketInTime entry;
    entry.stream = index;
    // Decode time comes first because packets must be written in decode order; presentation times
    // can jump back and forth when pictures are reordered.
    int64_t time = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    entry.seconds = time * av_q2d(fixture.stream->time_base);
    entry.packet = std::move(packet);
    packets->push_back(std::move(entry));
  }
}

// A null frame starts the flush, after which the encoder accepts no more frames. Draining after
// every frame keeps its output from filling up and blocking the next one.
bool Send(FixtureStream& fixture,
          int index,
          AVFrame* frame,
          std::vector<EncodedPacketInTime>* packets,
          std::string* error) {
  int result = avcodec_send_frame(fixture.encoder.get(), frame);
  if (result < 0)
    return Failed(error, "cannot encode", result);
  return Drain(fixture, index, packets, error);
}

bool OpenEncoder(const std::string& name,
                 AVFormatContext* output,
                 FixtureStream& fixture,
                 const std::function<void(AVCodecContext*)>& configure,
                 std::string* error) {
  const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
  if (!codec) {
    *error = "no encoder " + name;
    return false;
  }
  fixture.encoder.reset(avcodec_alloc_context3(codec));
  // Settings must be in place before avcodec_open2, which reads them once.
  configure(fixture.encoder.get());
  // Formats with this flag, such as MP4, keep the codec's setup data in the file header. The
  // encoder produces it separately only if told so before it is opened.
  if (output->oformat->flags & AVFMT_GLOBALHEADER)
    fixture.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int result = avcodec_open2(fixture.encoder.get(), codec, nullptr);
  if (result < 0)
    return Failed(error, "cannot open " + name, result);
  fixture.stream = avformat_new_stream(output, nullptr);
  if (!fixture.stream) {
    *error = "cannot add a stream";
    return false;
  }
  // This is a wish; avformat_write_header may choose another unit.
  fixture.stream->time_base = fixture.encoder->time_base;
  // Copied after opening, when the encoder has filled in its setup data and final parameters.
  result = avcodec_parameters_from_context(fixture.stream->codecpar,
                                           fixture.encoder.get());
  if (result < 0)
    return Failed(error, "cannot describe the stream", result);
  return true;
}

bool EncodeVideo(const FixtureVideo& video,
                 double seconds,
                 FixtureStream& fixture,
                 int index,
                 std::vector<EncodedPacketInTime>* packets,
                 std::string* error) {
  AVCodecContext* encoder = fixture.encoder.get();
  // Rounded to whole pictures: 2 seconds at 30000/1001 give 59.94, so 60 pictures.
  const int count = static_cast<int>(std::lround(
      seconds * video.frame_rate_numerator / video.frame_rate_denominator));
  FramePtr frame(av_frame_alloc());
  frame->format = encoder->pix_fmt;
  frame->width = encoder->width;
  frame->height = encoder->height;
  int result = av_frame_get_buffer(frame.get(), 0);
  if (result < 0)
    return Failed(error, "cannot make a picture", result);
  for (int i = 0; i < count; ++i) {
    // The encoder may still refer to the buffer of the previous picture. In that case this gives
    // the frame its own copy, and drawing does not alter a picture still waiting to be encoded.
    av_frame_make_writable(frame.get());
    for (int y = 0; y < frame->height; ++y) {
      for (int x = 0; x < frame->width; ++x) {
        // A bright bar one eighth of the width moves left by two pixels per picture and wraps
        // round. At width 320 it covers x 0 to 39 in picture 0, and 0 to 19 plus 300 to 319 in
        // picture 10. The diagonal ramp behind it runs from 16 to at most 215, within
        // limited-range luma.
        bool bar = (x + 2 * i) % frame->width < frame->width / 8;
        frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>(
            bar ? 235 : 16 + (x + y) * 200 / (frame->width + frame->height));
      }
    }
    // The chroma planes have half the width and height in 4:2:0 and get one constant value each,
    // so only luma changes over time.
    for (int plane = 1; plane < 3; ++plane) {
      for (int y = 0; y < frame->height / 2; ++y)
        memset(frame->data[plane] + y * frame->linesize[plane],
               plane == 1 ? 100 : 150, static_cast<size_t>(frame->width / 2));
    }
    frame->pts = i;
    if (!Send(fixture, index, frame.get(), packets, error))
      return false;
  }
  return Send(fixture, index, nullptr, packets, error);
}

bool EncodeAudio(const FixtureAudio& audio,
                 double seconds,
                 FixtureStream& fixture,
                 int index,
                 std::vector<EncodedPacketInTime>* packets,
                 std::string* error) {
  AVCodecContext* encoder = fixture.encoder.get();
  std::vector<int16_t> signal =
      SweepSignal(audio.sample_rate, audio.channels, seconds);
  const int total = static_cast<int>(signal.size()) / audio.channels;
  // Tells whether the encoder accepts a short last frame. Otherwise the last frame must be filled
  // up to the full size.
  const bool any_size =
      encoder->codec->capabilities &
      (AV_CODEC_CAP_VARIABLE_FRAME_SIZE | AV_CODEC_CAP_SMALL_LAST_FRAME);
  // Encoders without a fixed frame size, such as PCM, report 0 and get blocks of 1024.
  const int frame_size = encoder->frame_size > 0 ? encoder->frame_size : 1024;

  SwrContext* raw = nullptr;
  int result = swr_alloc_set_opts2(
      &raw, &encoder->ch_layout, encoder->sample_fmt, audio.sample_rate,
      &encoder->ch_layout, AV_SAMPLE_FMT_S16, audio.sample_rate, 0, nullptr);
  // Wrapped before the result is checked, so the error returns free it.
  ResampleContextPtr converter(raw);
  if (result >= 0)
    result = swr_init(converter.get());
  if (result < 0)
    return Failed(error, "cannot convert the sound", result);

  for (int start = 0; start < total; start += frame_size) {
    // One second at 48000 Hz in frames of 1024 gives 46 full frames and 896 samples left over. An
    // encoder that needs full frames gets those 896 followed by 128 of silence.
    const int count = std::min(frame_size, total - start);
    FramePtr frame(av_frame_alloc());
    frame->format = encoder->sample_fmt;
    frame->sample_rate = audio.sample_rate;
    frame->nb_samples = any_size ? count : frame_size;
    av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
    result = av_frame_get_buffer(frame.get(), 0);
    if (result < 0)
      return Failed(error, "cannot make a sound frame", result);
    // The conversion below writes only count samples, so the silence has to be laid down first to
    // cover the rest.
    av_samples_set_silence(frame->extended_data, 0, frame->nb_samples,
                           audio.channels, encoder->sample_fmt);
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(
        signal.data() + static_cast<size_t>(start) * audio.channels)};
    result =
        swr_convert(converter.get(), frame->extended_data, count, in, count);
    if (result < 0)
      return Failed(error, "cannot convert the sound", result);
    // The encoder's time base is one sample, so the start position is the time.
    frame->pts = start;
    if (!Send(fixture, index, frame.get(), packets, error))
      return false;
  }
  return Send(fixture, index, nullptr, packets, error);
}

}  // namespace

// Makes interleaved samples of a tone rising steadily from 200 to 2000 Hz. The phase is the
// integral of that frequency, which keeps the wave free of jumps; halfway through it stands at
// 1100 Hz. Each further channel doubles the frequency, so channel 1 runs from 400 to 4000 Hz and
// channels can be told apart. Amplitude must stay within 1, or the values no longer fit 16 bits.
std::vector<int16_t> SweepSignal(int rate,
                                 int channels,
                                 double seconds,
                                 double amplitude) {
  constexpr double kFrom = 200;
  constexpr double kTo = 2000;
  const size_t frames = static_cast<size_t>(std::llround(seconds * rate));
  std::vector<int16_t> samples(frames * static_cast<size_t>(channels));
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double phase =
        2 * M_PI * (kFrom * t + (kTo - kFrom) * t * t / (2 * seconds));
    for (int c = 0; c < channels; ++c) {
      const double value = amplitude * std::sin(phase * (1 << c));
      samples[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
          static_cast<int16_t>(std::lround(value * 32767));
    }
  }
  return samples;
}

bool WriteMediaFixture(const std::string& path,
                       const FixtureSpec& spec,
                       std::string* error) {
  QuietFFmpegLog();
  AVFormatContext* raw_output = nullptr;
  int result = avformat_alloc_output_context2(&raw_output, nullptr,
                                              spec.format.c_str(), nullptr);
  if (result < 0)
    return Failed(error, "no muxer " + spec.format, result);
  // Closes the file before freeing the context that points to it, on every return path. The
  // pointer is still null if an encoder fails before avio_open.
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> output(
      raw_output, [](AVFormatContext* context) {
        if (context->pb)
          avio_closep(&context->pb);
        avformat_free_context(context);
      });

  std::vector<FixtureStream> streams(spec.video.size() + spec.audio.size());
  size_t next = 0;
  for (const FixtureVideo& video : spec.video) {
    auto configure = [&](AVCodecContext* encoder) {
      encoder->width = video.width;
      encoder->height = video.height;
      encoder->pix_fmt = AV_PIX_FMT_YUV420P;
      encoder->time_base =
          AVRational{video.frame_rate_denominator, video.frame_rate_numerator};
      encoder->framerate =
          AVRational{video.frame_rate_numerator, video.frame_rate_denominator};
      encoder->gop_size = 12;
      encoder->bit_rate = 400000;
      // av_opt_set changes nothing and returns an error when an encoder lacks the option. The
      // results are not checked, so the same calls serve encoders with different speed options.
      av_opt_set(encoder->priv_data, "preset", "ultrafast", 0);
      av_opt_set(encoder->priv_data, "deadline", "realtime", 0);
      av_opt_set_int(encoder->priv_data, "cpu-used", 8, 0);
    };
    if (!OpenEncoder(video.encoder, output.get(), streams[next++], configure,
                     error))
      return false;
  }
  for (const FixtureAudio& audio : spec.audio) {
    auto configure = [&](AVCodecContext* encoder) {
      // Takes the first sample format the encoder lists; EncodeAudio converts the 16-bit signal to
      // it.
      encoder->sample_fmt = encoder->codec->sample_fmts
                                ? encoder->codec->sample_fmts[0]
                                : AV_SAMPLE_FMT_S16;
      encoder->sample_rate = audio.sample_rate;
      av_channel_layout_default(&encoder->ch_layout, audio.channels);
      encoder->time_base = AVRational{1, audio.sample_rate};
      if (audio.bit_rate > 0)
        encoder->bit_rate = audio.bit_rate;
    };
    if (!OpenEncoder(audio.encoder, output.get(), streams[next++], configure,
                     error))
      return false;
  }

  result =
      avio_open(&output->pb, FileUrlForPath(path).c_str(), AVIO_FLAG_WRITE);
  if (result < 0)
    return Failed(error, "cannot create " + path, result);
  // All streams must exist by now, and encoding must wait until after this call because Drain uses
  // the stream units it settles.
  result = avformat_write_header(output.get(), nullptr);
  if (result < 0)
    return Failed(error, "cannot write the header", result);

  std::vector<EncodedPacketInTime> packets;
  for (size_t i = 0; i < streams.size(); ++i) {
    const int index = static_cast<int>(i);
    // With one video and two audio specifications, stream 2 is audio entry 1.
    bool ok = i < spec.video.size()
                  ? EncodeVideo(spec.video[i], spec.seconds, streams[i], index,
                                &packets, error)
                  : EncodeAudio(spec.audio[i - spec.video.size()], spec.seconds,
                                streams[i], index, &packets, error);
    if (!ok)
      return false;
  }
  // Whole streams were encoded in turn, so their packets must be mixed by time. The stable sort
  // keeps packets with equal times in stream order, video before audio.
  std::stable_sort(
      packets.begin(), packets.end(),
      [](const EncodedPacketInTime& a, const EncodedPacketInTime& b) {
        return a.seconds < b.seconds;
      });
  for (EncodedPacketInTime& entry : packets) {
    // Takes over the packet's data and leaves the packet blank; the list then frees only the empty
    // shell.
    result = av_interleaved_write_frame(output.get(), entry.packet.get());
    if (result < 0)
      return Failed(error, "cannot write a packet", result);
  }
  // Writes out packets still queued for interleaving and completes the file, so it must run before
  // the output is closed.
  result = av_write_trailer(output.get());
  if (result < 0)
    return Failed(error, "cannot finish the file", result);
  return true;
}

}  // namespace tsq_platform::media::test
