/*
 * Reads media files through FFmpeg. OpenInput admits a file and DescribeInput turns its streams
 * into tracks, which the reader and AudioFile build on. In the reader, SetTrackOutput picks a
 * stream and, unless packets are copied, opens a decoder; CopyNextSample then pulls packets, feeds
 * the decoder when it wants more and converts its frames to sound or pictures. status_ enforces
 * the order of calls: output and range are set before StartReading, and samples come only while
 * reading. Private helpers record a failure or the end and return false, which callers pass
 * straight up.
 */
#include "platform/media/media_reader.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/media/ffmpeg_support.h"

namespace tsq_platform::media {

namespace {

// The demuxers a reader may use: ordinary media containers only. Playlists
// (HLS, DASH), concatenation lists and image sequences would open other
// files or URLs named inside the file.
constexpr char kReadableFormats[] =
    "mov,mp3,wav,aiff,caf,flac,ogg,matroska,aac";

// Also the timescale of the times given to sound samples, so one unit is one stereo frame.
constexpr int kOutputSampleRate = 48000;

// stat() follows symbolic links, so a link to a regular file passes, and it does not open the
// file, so a pipe cannot block here.
bool IsRegularFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Opens path as media and reads its stream information.
int OpenInput(const std::string& path,
              InputContextPtr* input,
              std::string* error) {
  // First, so that the opening below already runs with the reduced log level.
  QuietFFmpegLog();
  if (!IsRegularFile(path)) {
    *error = path.empty() ? "empty path" : "not a regular file: " + path;
    // Stands for every kind of refusal here, an empty path or a directory included; the text in
    // *error tells them apart.
    return AVERROR(ENOENT);
  }
  DictionaryPtr options = LocalFileOnlyOptions();
  // avformat_open_input takes the dictionary by pointer and puts another in its place, holding the
  // options it did not use. The owning pointer therefore gives it up, and it is freed by hand
  // below, on success and on failure.
  AVDictionary* raw_options = options.release();
  av_dict_set(&raw_options, "format_whitelist", kReadableFormats, 0);
  AVFormatContext* context = nullptr;
  int result = avformat_open_input(&context, FileUrlForPath(path).c_str(),
                                   nullptr, &raw_options);
  av_dict_free(&raw_options);
  if (result < 0) {
    *error = "cannot open " + path + ": " + AvErrorToString(result);
    return result;
  }
  // Ownership is taken only now, since avformat_open_input frees the context itself when it fails.
  input->reset(context);
  result = avformat_find_stream_info(context, nullptr);
  if (result < 0) {
    *error =
        "cannot read the streams of " + path + ": " + AvErrorToString(result);
    // Closes the file, so a failed call leaves the caller with an empty pointer and no half-read
    // context.
    input->reset();
    return result;
  }
  return 0;
}

// Brings an FFmpeg time to a whole number of 1 / timescale seconds. A unit with a numerator other
// than 1 is folded into the value: 30 units of 1001/30000 s become 30030 at timescale 30000. A
// missing time or an unusable unit gives an empty MediaTime, which callers recognise by its
// timescale.
MediaTime ToMediaTime(int64_t value, AVRational unit) {
  if (value == AV_NOPTS_VALUE || unit.num <= 0 || unit.den <= 0)
    return MediaTime();
  if (unit.num != 1)
    return MediaTime{av_rescale_q(value, unit, AVRational{1, unit.den}),
                     unit.den};
  return MediaTime{value, unit.den};
}

// An end of 0 with a positive timescale is a real end and makes the range empty; only a negative
// value or a missing timescale runs to the end of the track.
bool IsOpenEnded(MediaTime end) {
  return end.timescale <= 0 || end.value < 0;
}

// FFmpeg keeps the first character in the lowest byte, so the bytes are taken from the bottom up:
// 0x31637661 gives 0x61, 0x76, 0x63, 0x31, which is "avc1".
std::string FourCharacters(uint32_t tag) {
  std::string text;
  for (int i = 0; i < 4; ++i)
    text += static_cast<char>((tag >> (8 * i)) & 0xFF);
  return text;
}

// The sample description code MPEG-4 gives a codec, for containers that
// store none.
std::string MediaSubtypeForCodec(AVCodecID codec) {
  switch (codec) {
    case AV_CODEC_ID_H264:
      return "avc1";
    case AV_CODEC_ID_HEVC:
      return "hvc1";
    case AV_CODEC_ID_AV1:
      return "av01";
    case AV_CODEC_ID_VP8:
      return "vp08";
    case AV_CODEC_ID_VP9:
      return "vp09";
    case AV_CODEC_ID_H263:
      return "h263";
    case AV_CODEC_ID_AAC:
      return "mp4a";
    default:
      return std::string();
  }
}

// FFmpeg names this demuxer with a comma-separated list of formats that starts with "mov", so a
// part of the name is looked for and not the whole.
bool IsMpeg4Family(const AVFormatContext* input) {
  return strstr(input->iformat->name, "mov") != nullptr;
}

// Takes what the stream states and falls back step by step where it states nothing. The caller
// passes video and sound streams only, since any type but video is described as sound.
MediaTrack DescribeStream(const AVFormatContext* input,
                          const AVStream* stream) {
  const AVCodecParameters* parameters = stream->codecpar;
  MediaTrack track;
  track.index = stream->index;
  track.type = parameters->codec_type == AVMEDIA_TYPE_VIDEO ? MediaType::kVideo
                                                            : MediaType::kAudio;
  track.codec_name = avcodec_get_name(parameters->codec_id);
  track.media_subtype = IsMpeg4Family(input) && parameters->codec_tag != 0
                            ? FourCharacters(parameters->codec_tag)
                            : MediaSubtypeForCodec(parameters->codec_id);
  track.duration = ToMediaTime(stream->duration, stream->time_base);
  // Some containers give a length for the whole file but not for each stream; that length, in
  // microseconds, then stands in for the track's.
  if (track.duration.timescale == 0 && input->duration != AV_NOPTS_VALUE)
    track.duration = MediaTime{input->duration, AV_TIME_BASE};
  if (track.type == MediaType::kAudio) {
    track.sample_rate = parameters->sample_rate;
    track.channels = parameters->ch_layout.nb_channels;
    // The stated depth comes first, as the codec alone does not always tell it. The fallback knows
    // fixed-size codecs: 16 for pcm_s16le, 0 for aac.
    track.bits_per_sample = parameters->bits_per_raw_sample > 0
                                ? parameters->bits_per_raw_sample
                                : av_get_bits_per_sample(parameters->codec_id);
    track.bit_rate = parameters->bit_rate;
    // For uncompressed sound the rate follows from the format: 48000 Hz * 2 channels * 16 bits =
    // 1536000 bits per second. The cast comes first so that the product is formed in 64 bits.
    if (track.bit_rate <= 0 && track.bits_per_sample > 0) {
      track.bit_rate = static_cast<int64_t>(track.sample_rate) *
                       track.channels * track.bits_per_sample;
    }
    // The last resort is the rate of the whole file, which counts its other streams too.
    if (track.bit_rate <= 0 && input->bit_rate > 0)
      track.bit_rate = input->bit_rate;
  } else {
    // Square pixels unless the stream says otherwise. A coded 1440x1080 with a pixel ratio of 4:3
    // gives a natural size of 1920x1080.
    double aspect = 1;
    AVRational ratio = parameters->sample_aspect_ratio;
    if (ratio.num > 0 && ratio.den > 0)
      aspect = av_q2d(ratio);
    track.natural_width = parameters->width * aspect;
    track.natural_height = parameters->height;
    // The average rate is preferred; r_frame_rate, FFmpeg's guess at the base rate, serves when
    // there is none. 30000/1001 comes out as about 29.97.
    AVRational rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
      rate = stream->r_frame_rate;
    if (rate.num > 0 && rate.den > 0)
      track.nominal_frame_rate = av_q2d(rate);
    track.estimated_data_rate = parameters->bit_rate;
  }
  return track;
}

void DescribeInput(const AVFormatContext* input, MediaAsset* asset) {
  *asset = MediaAsset();
  // Skipped streams leave gaps between a track's place in the list and its index: with a cover
  // picture as stream 0 and the sound as stream 1, tracks[0].index is 1. Code that goes back to
  // the file must use the index.
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* stream = input->streams[i];
    AVMediaType type = stream->codecpar->codec_type;
    // A song's cover picture is a video stream to FFmpeg, not a track.
    if ((type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) ||
        (stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
      continue;
    asset->tracks.push_back(DescribeStream(input, stream));
  }
  if (input->duration != AV_NOPTS_VALUE && input->duration >= 0) {
    asset->duration = MediaTime{input->duration, AV_TIME_BASE};
  }
}

// Divides as double, so {90000, 48000} gives 1.875; a time without a timescale gives 0.
double Seconds(MediaTime time) {
  return time.timescale > 0 ? static_cast<double>(time.value) / time.timescale
                            : 0;
}

// status_ moves from unknown to reading and from either to an end state, and nothing leads out of
// completed, failed or cancelled. To read again, a caller makes a new reader.
class MediaReaderFFmpeg : public MediaReader {
 public:
  // Takes over an opened input whose stream information has been read, and describes it once;
  // asset() returns this stored copy from then on.
  explicit MediaReaderFFmpeg(InputContextPtr input)
      : input_(std::move(input)),
        packet_(av_packet_alloc()),
        frame_(av_frame_alloc()) {
    DescribeInput(input_.get(), &asset_);
  }
  // A channel layout is a plain C struct that may own a channel map, so it has no owning pointer
  // here and is released by hand.
  ~MediaReaderFFmpeg() override {
    av_channel_layout_uninit(&resampler_layout_);
  }

  const MediaAsset& asset() const override { return asset_; }

  // Drops the earlier output before checking the new one, so a refused call leaves the reader
  // without an output and StartReading then fails. The exception is a call after reading has
  // started, which is turned away before anything is touched.
  bool SetTrackOutput(int track_index,
                      const TrackOutputSettings& settings) override {
    if (status_ != kReaderStatusUnknown)
      return Refuse("the output is set before reading starts");
    stream_ = nullptr;
    decoder_.reset();
    resampler_.reset();
    scaler_.reset();
    format_ = EncodedStreamFormat();
    // The index is looked up among the described tracks, so a cover picture or a subtitle stream
    // cannot be chosen, and an index that matches is a valid one for input_->streams below.
    const MediaTrack* track = nullptr;
    for (const MediaTrack& candidate : asset_.tracks) {
      if (candidate.index == track_index)
        track = &candidate;
    }
    if (!track)
      return Refuse("no track " + std::to_string(track_index));
    const bool pictures = settings.format == TrackOutputFormat::kBgra ||
                          settings.format == TrackOutputFormat::kYuv420;
    if ((settings.format == TrackOutputFormat::kPcm &&
         track->type != MediaType::kAudio) ||
        (pictures && track->type != MediaType::kVideo))
      return Refuse("the output does not suit the track");
    if (settings.width < 0 || settings.height < 0)
      return Refuse("a negative picture size");
    // A size of 0 passes, as it means the track's own size; ConvertPicture checks the real size
    // once a frame is there.
    if (settings.format == TrackOutputFormat::kYuv420 &&
        (settings.width % 2 != 0 || settings.height % 2 != 0))
      return Refuse("4:2:0 pictures need an even size");
    AVStream* stream = input_->streams[track_index];
    if (settings.format == TrackOutputFormat::kPassthrough) {
      format_ = MakeEncodedStreamFormat(stream->codecpar, stream->time_base);
      if (!format_.IsValid())
        return Refuse("the track's format cannot be copied");
    } else if (!OpenDecoder(stream)) {
      return false;
    }
    // Set last, after every check has passed, because StartReading takes a non-null stream_ as the
    // sign of a usable output.
    stream_ = stream;
    settings_ = settings;
    return true;
  }

  EncodedStreamFormat output_format() const override { return format_; }

  // Ignored once reading has started. A start that is zero, negative or without a timescale is
  // stored as an empty time, which later means neither a seek nor a test against the start.
  void SetTimeRange(MediaTime start, MediaTime end) override {
    if (status_ != kReaderStatusUnknown)
      return;
    range_start_ = start.timescale > 0 && start.value > 0 ? start : MediaTime();
    range_end_ = end;
  }

  // A second call, or one after a cancel, returns false and leaves the status as it is; a missing
  // output instead fails the reader for good.
  bool StartReading() override {
    if (status_ != kReaderStatusUnknown)
      return false;
    if (!stream_)
      return Fail("no track output");
    status_ = kReaderStatusReading;
    if (range_start_.timescale > 0) {
      // Seeking on a given stream expects that stream's own unit: a start of {1200, 600}, 2 s, is
      // 180000 in a time base of 1/90000.
      const int64_t target = av_rescale_q(range_start_.value,
                                          AVRational{1, range_start_.timescale},
                                          stream_->time_base);
      // Seeking lands on the last key frame at or before the start; a file
      // that cannot seek is read from its beginning instead, the samples
      // before the start dropped all the same.
      if (av_seek_frame(input_.get(), stream_->index, target,
                        AVSEEK_FLAG_BACKWARD) >= 0 &&
          decoder_) {
        avcodec_flush_buffers(decoder_.get());
      }
    }
    return true;
  }

  // Clears the sample, then takes the path that fits the output: packets are copied, while sound
  // and pictures share one decoding loop and differ only in the converter passed to it.
  bool CopyNextSample(MediaSample* sample) override {
    if (status_ != kReaderStatusReading)
      return false;
    // The caller's buffers are kept: a caller that reads every picture into
    // one sample has its memory refilled instead of freed and allocated
    // again for each picture.
    sample->presentation_time = MediaTime();
    sample->packet = EncodedPacket();
    // clear() keeps the vector's capacity, which is what lets the next resize() reuse the memory.
    sample->pcm.clear();
    sample->pixels.clear();
    sample->width = 0;
    sample->height = 0;
    switch (settings_.format) {
      case TrackOutputFormat::kPassthrough:
        return NextPacket(sample);
      case TrackOutputFormat::kPcm:
        return NextDecoded(sample, &MediaReaderFFmpeg::ConvertSound);
      case TrackOutputFormat::kBgra:
      case TrackOutputFormat::kYuv420:
        return NextDecoded(sample, &MediaReaderFFmpeg::ConvertPicture);
    }
    return false;
  }

  // A reader cancelled before it started cannot be started afterwards, since StartReading wants
  // the unknown status.
  void CancelReading() override {
    if (status_ == kReaderStatusUnknown || status_ == kReaderStatusReading)
      status_ = kReaderStatusCancelled;
  }

  ReaderStatus status() const override { return status_; }
  std::string error() const override { return error_; }

 private:
  // What converting one decoded frame gave.
  enum Converted {
    kConvertedSample,   // a sample to hand out
    kConvertedNothing,  // nothing in range yet; decode on
    kConvertedPastEnd,  // the range has ended
    // Fail() has already stored the reason and the status, so the loop only has to return false.
    kConvertedError,
  };
  using Converter = Converted (MediaReaderFFmpeg::*)(AVFrame*, MediaSample*);

  // For a bad setting: records the reason but leaves the status, so the caller may try another
  // output on the same reader.
  bool Refuse(const std::string& reason) {
    error_ = reason;
    return false;
  }

  // For an error that ends reading. Returns false, as Refuse() and Complete() do, so a caller can
  // report and leave in one statement.
  bool Fail(const std::string& reason) {
    error_ = reason;
    status_ = kReaderStatusFailed;
    return false;
  }

  // The normal end: the caller sees the same false as after a failure, and status() tells the two
  // apart.
  bool Complete() {
    status_ = kReaderStatusCompleted;
    return false;
  }

  // Builds the decoder in a local pointer and moves it into decoder_ only after it has opened, so
  // decoder_ is either null or ready for packets.
  bool OpenDecoder(const AVStream* stream) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
      return Refuse("no decoder for " +
                    std::string(avcodec_get_name(stream->codecpar->codec_id)));
    CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder)
      return Refuse("out of memory");
    int result = avcodec_parameters_to_context(decoder.get(), stream->codecpar);
    if (result >= 0) {
      // Gives the decoder the unit of the packets' times, which it needs when it adjusts them, for
      // instance after trimming encoder delay from sound.
      decoder->pkt_timebase = stream->time_base;
      // Pictures decode on as many threads as there are processors, as
      // players do; one thread would hold a transcode to its decoding speed.
      if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
        decoder->thread_count = 0;
      result = avcodec_open2(decoder.get(), codec, nullptr);
    }
    if (result < 0)
      return Refuse("cannot open the decoder: " + AvErrorToString(result));
    decoder_ = std::move(decoder);
    return true;
  }

  // The next packet of the output's stream into packet_; false at the end of
  // the file. A read error fails the reader.
  bool ReadStreamPacket(bool* failed) {
    *failed = false;
    // Packets of other streams are read and thrown away until one of the chosen stream turns up,
    // since a demuxer returns all streams interleaved.
    while (true) {
      // Releases the previous packet's data before packet_ is filled again. A packet is therefore
      // valid only until the next call, and what must last has to be copied.
      av_packet_unref(packet_.get());
      int result = av_read_frame(input_.get(), packet_.get());
      if (result == AVERROR_EOF)
        return false;
      if (result < 0) {
        *failed = true;
        Fail("cannot read the file: " + AvErrorToString(result));
        return false;
      }
      if (packet_->stream_index == stream_->index)
        return true;
    }
  }

  // The end is exclusive: with an end of {2, 1}, a time of 180000 in units of 1/90000 is equal to
  // it and so no longer inside. A sample without a time counts as inside, as nothing shows
  // otherwise. av_compare_ts compares across units without rounding.
  bool BeforeEnd(int64_t time, AVRational unit) const {
    if (IsOpenEnded(range_end_) || time == AV_NOPTS_VALUE)
      return true;
    return av_compare_ts(time, unit, range_end_.value,
                         AVRational{1, range_end_.timescale}) < 0;
  }

  bool NextPacket(MediaSample* sample) {
    bool failed;
    while (ReadStreamPacket(&failed)) {
      const AVPacket* packet = packet_.get();
      const AVRational unit = stream_->time_base;
      // A packet without a presentation time is placed by its decode time. If it has neither, it
      // passes the end test and gets an empty presentation time.
      const int64_t time =
          packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (!BeforeEnd(time, unit))
        return Complete();
      EncodedPacket& copy = sample->packet;
      // A deep copy, because packet_ is reused by the next read while the sample belongs to the
      // caller.
      copy.data.assign(packet->data, packet->data + packet->size);
      // The packet's own times go out untouched, in the stream's unit and with AV_NOPTS_VALUE
      // where one is missing; only sample->presentation_time is converted.
      copy.presentation_time = packet->pts;
      copy.decode_time = packet->dts;
      copy.duration = packet->duration;
      copy.time_base_numerator = unit.num;
      copy.time_base_denominator = unit.den;
      copy.key_frame = (packet->flags & AV_PKT_FLAG_KEY) != 0;
      sample->presentation_time = ToMediaTime(time, unit);
      return true;
    }
    // False came either from a read error, where Fail() has already set the status, or from the
    // end of the file, which completes the reader.
    return failed ? false : Complete();
  }

  // Asks the decoder for a frame first and feeds it only when it answers EAGAIN, as one packet may
  // give several frames or none. It loops until a converter yields a sample, so frames outside the
  // range cost time but never reach the caller.
  bool NextDecoded(MediaSample* sample, Converter convert) {
    while (true) {
      // Once drained, the decoder is not asked again. This matters for sound: the call that
      // returned the resampler's rest leaves the status at reading, and the next call comes
      // straight to the end branch and completes.
      int result = decoder_drained_
                       ? AVERROR_EOF
                       : avcodec_receive_frame(decoder_.get(), frame_.get());
      if (result == 0) {
        Converted converted = (this->*convert)(frame_.get(), sample);
        // The converters have copied what they need, so the decoder's buffers can be released at
        // once.
        av_frame_unref(frame_.get());
        if (converted == kConvertedSample)
          return true;
        if (converted == kConvertedPastEnd)
          return Complete();
        if (converted == kConvertedError)
          return false;
        continue;
      }
      if (result == AVERROR(EAGAIN)) {
        if (!FeedDecoder())
          return false;
        continue;
      }
      if (result == AVERROR_EOF) {
        decoder_drained_ = true;
        // What the resampler still holds comes last.
        if (settings_.format == TrackOutputFormat::kPcm && resampler_ &&
            !resampler_flushed_) {
          // Set before the conversion, so the resampler is emptied once only.
          resampler_flushed_ = true;
          Converted converted = ConvertSound(nullptr, sample);
          if (converted == kConvertedSample)
            return true;
          if (converted == kConvertedError)
            return false;
        }
        // Also reached when the rest was empty or outside the range, since nothing can follow it.
        return Complete();
      }
      return Fail("cannot decode: " + AvErrorToString(result));
    }
  }

  // Sends the next packet, or the end of the stream, to the decoder.
  bool FeedDecoder() {
    // Called only after the decoder has asked for input. True means "ask the decoder again", even
    // when the packet was damaged and gave nothing; the decoder then asks once more and the next
    // packet follows.
    bool failed;
    if (ReadStreamPacket(&failed)) {
      int result = avcodec_send_packet(decoder_.get(), packet_.get());
      // A damaged packet is passed over as players do; the decoder goes on
      // with the next one.
      if (result < 0 && result != AVERROR_INVALIDDATA &&
          result != AVERROR(EAGAIN))
        return Fail("cannot decode: " + AvErrorToString(result));
      return true;
    }
    if (failed)
      return false;
    // A null packet marks the end of the stream. Decoders that reorder pictures or run several
    // threads still hold frames then, and give them out before they report AVERROR_EOF.
    int result = avcodec_send_packet(decoder_.get(), nullptr);
    if (result < 0 && result != AVERROR_EOF)
      return Fail("cannot decode: " + AvErrorToString(result));
    return true;
  }

  // Builds a resampler for the format of this frame and remembers that format, so ConvertSound can
  // tell when a later frame differs. The input comes from the frame and not from the track, whose
  // stated format may not match what the decoder gives.
  bool MakeResampler(AVFrame* frame) {
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    SwrContext* raw = nullptr;
    int result = swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_S16,
                                     kOutputSampleRate, &frame->ch_layout,
                                     static_cast<AVSampleFormat>(frame->format),
                                     frame->sample_rate, 0, nullptr);
    // Owned before the result is looked at, so each failure below frees it.
    ResampleContextPtr resampler(raw);
    if (result >= 0 && frame->ch_layout.nb_channels == 1) {
      // FFmpeg's own matrix puts a mono channel on each side 3 dB down; the
      // WebM loader duplicates it at full level, and so does this one, so
      // both loaders give the same loudness.
      const double unity[2] = {1.0, 1.0};
      // Two outputs by one input, hence two factors and a stride of 1. The matrix must be set
      // before swr_init, which works out the mixing from it.
      result = swr_set_matrix(resampler.get(), unity, 1);
    }
    if (result >= 0)
      result = swr_init(resampler.get());
    if (result < 0)
      return Fail("cannot convert the sound: " + AvErrorToString(result));
    resampler_ = std::move(resampler);
    resampler_input_rate_ = frame->sample_rate;
    resampler_input_format_ = frame->format;
    av_channel_layout_uninit(&resampler_layout_);
    // A copy of its own, because the frame's layout is gone once the frame is released.
    av_channel_layout_copy(&resampler_layout_, &frame->ch_layout);
    return true;
  }

  // Converts one decoded frame (null: the resampler's rest) to 48 kHz
  // stereo.
  Converted ConvertSound(AVFrame* frame, MediaSample* sample) {
    // A stream may change its rate, sample format or channels midway; the resampler is replaced
    // then, and made on the first frame. The null frame of the final flush never makes one.
    if (frame && (!resampler_ || frame->sample_rate != resampler_input_rate_ ||
                  frame->format != resampler_input_format_ ||
                  av_channel_layout_compare(&frame->ch_layout,
                                            &resampler_layout_) != 0)) {
      // Keeps a rate of 0 out of resampler_input_rate_, by which the time below is divided.
      if (frame->sample_rate <= 0 || !MakeResampler(frame))
        return frame->sample_rate <= 0
                   ? (Fail("a frame without a sample rate"), kConvertedError)
                   : kConvertedError;
    }
    // The stream ended without a single decoded frame, so there is no rest to fetch.
    if (!resampler_)
      return kConvertedNothing;
    // The time of the first sample this call gives, with the resampler's
    // delay taken out, in 1 / (input rate * 48000) s.
    const int64_t unit_rate =
        static_cast<int64_t>(resampler_input_rate_) * kOutputSampleRate;
    // INT64_MIN tells swr_next_pts that the time is unknown, and it goes on from its own running
    // output time. This covers frames without a timestamp and the final flush.
    int64_t input_time = INT64_MIN;
    if (frame && frame->best_effort_timestamp != AV_NOPTS_VALUE) {
      input_time = av_rescale(frame->best_effort_timestamp,
                              stream_->time_base.num * unit_rate,
                              stream_->time_base.den);
    }
    // Must come before swr_convert, as it works out the time of the next output from what the
    // resampler holds now, without this frame's samples.
    const int64_t output_time = swr_next_pts(resampler_.get(), input_time);
    // Dividing by the input rate leaves 48000ths of a second, rounded to the nearest by the added
    // half. At 44100 Hz, a time of 1 s is 44100 * 48000 = 2116800000, and the division gives
    // 48000.
    const int64_t first_frame =
        (output_time + resampler_input_rate_ / 2) / resampler_input_rate_;

    const int input_frames = frame ? frame->nb_samples : 0;
    // An upper bound that includes samples still held back, so the buffer is sized for it and cut
    // to the real count afterwards. The factor 2 is for the two interleaved channels.
    const int room = swr_get_out_samples(resampler_.get(), input_frames);
    if (room < 0)
      return (Fail("cannot convert the sound"), kConvertedError);
    sample->pcm.resize(static_cast<size_t>(room) * 2);
    // Interleaved output has a single plane, whatever the layout of the input.
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(sample->pcm.data())};
    const int count = swr_convert(
        resampler_.get(), out, room,
        frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr,
        input_frames);
    if (count < 0) {
      Fail("cannot convert the sound: " + AvErrorToString(count));
      return kConvertedError;
    }
    sample->pcm.resize(static_cast<size_t>(count) * 2);
    // Usual for short first frames, whose samples the resampler keeps until it has enough.
    if (count == 0)
      return kConvertedNothing;
    sample->presentation_time = MediaTime{first_frame, kOutputSampleRate};
    const AVRational unit{1, kOutputSampleRate};
    // Blocks are kept or dropped whole, never trimmed. With an end of 1 s, a block of 1024 frames
    // from 47500 is handed out although it runs to 48524, and one from 48000 ends the reading.
    if (!BeforeEnd(first_frame, unit))
      return kConvertedPastEnd;
    // With a start of 1 s, 1024 frames from 46976 end exactly at 48000 and are dropped, while 1024
    // from 47104 reach 48128 and are kept whole.
    if (range_start_.timescale > 0 &&
        av_compare_ts(first_frame + count, unit, range_start_.value,
                      AVRational{1, range_start_.timescale}) <= 0)
      return kConvertedNothing;
    return kConvertedSample;
  }

  // Tests the range before converting, so the pictures decoded between the key frame and the start
  // are never scaled.
  Converted ConvertPicture(AVFrame* frame, MediaSample* sample) {
    const int64_t time = frame->best_effort_timestamp;
    const AVRational unit = stream_->time_base;
    if (!BeforeEnd(time, unit))
      return kConvertedPastEnd;
    if (range_start_.timescale > 0 && time != AV_NOPTS_VALUE) {
      // Without a duration the picture counts as one unit long. In units of 1/30 s with a start of
      // 1 s, picture 29 of length 1 ends at 30 and is dropped; with a start of {59, 60} it still
      // overlaps and is kept.
      const int64_t end =
          time + (frame->pkt_duration > 0 ? frame->pkt_duration : 1);
      if (av_compare_ts(end, unit, range_start_.value,
                        AVRational{1, range_start_.timescale}) <= 0)
        return kConvertedNothing;
    }
    // A size left at 0 follows each frame, so pictures may change size within a stream;
    // sample->width and height give the size of each one.
    const int width = settings_.width > 0 ? settings_.width : frame->width;
    const int height = settings_.height > 0 ? settings_.height : frame->height;
    const bool bgra = settings_.format == TrackOutputFormat::kBgra;
    const AVPixelFormat format = bgra ? AV_PIX_FMT_BGRA : AV_PIX_FMT_YUV420P;
    // Both sizes are below 2^31, so the product fits in 64 bits.
    const int64_t bytes = bgra ? static_cast<int64_t>(width) * height * 4
                               : static_cast<int64_t>(width) * height * 3 / 2;
    // The size may be odd here although SetTrackOutput refuses odd settings, since 0 takes the
    // frame's own: 853x480 works as BGRA but fails as 4:2:0, whose colour planes have half the
    // width and height.
    if (width <= 0 || height <= 0 || bytes > std::numeric_limits<int>::max() ||
        (!bgra && (width % 2 != 0 || height % 2 != 0))) {
      Fail("pictures of " + std::to_string(width) + "x" +
           std::to_string(height) + " cannot be converted");
      return kConvertedError;
    }
    // Returns the old context when sizes and formats are unchanged, else frees it and makes
    // another. It takes over the old one either way, hence release(); keeping it in scaler_ would
    // free it twice.
    SwsContext* scaler = sws_getCachedContext(
        scaler_.release(), frame->width, frame->height,
        static_cast<AVPixelFormat>(frame->format), width, height, format,
        SWS_BICUBIC, nullptr, nullptr, nullptr);
    scaler_.reset(scaler);
    if (!scaler) {
      Fail("cannot convert the pictures");
      return kConvertedError;
    }
    // Repeated for every picture, as the context may be a new one with the default tables.
    if (bgra)
      UseBt709Matrix(scaler, /*to_yuv=*/false);
    sample->pixels.resize(static_cast<size_t>(bytes));
    uint8_t* planes[4] = {};
    int strides[4] = {};
    // An alignment of 1 packs the rows without padding, in line with the size of pixels. sws_scale
    // returns the number of rows written, so anything but the full height is a failure.
    if (av_image_fill_arrays(planes, strides, sample->pixels.data(), format,
                             width, height, 1) < 0 ||
        sws_scale(scaler, frame->data, frame->linesize, 0, frame->height,
                  planes, strides) != height) {
      Fail("cannot convert the pictures");
      return kConvertedError;
    }
    sample->width = width;
    sample->height = height;
    sample->presentation_time = ToMediaTime(time, unit);
    return kConvertedSample;
  }

  // Declared first and so destroyed last: stream_ points into it.
  InputContextPtr input_;
  MediaAsset asset_;
  PacketPtr packet_;
  FramePtr frame_;

  AVStream* stream_ = nullptr;  // owned by input_
  TrackOutputSettings settings_;
  EncodedStreamFormat format_;
  CodecContextPtr decoder_;
  // True after the decoder has reported its end, which only sound output needs to remember across
  // calls.
  bool decoder_drained_ = false;

  // The three fields that follow describe the input this resampler was made for and change only
  // together with it, in MakeResampler.
  ResampleContextPtr resampler_;
  int resampler_input_rate_ = 0;
  int resampler_input_format_ = -1;
  AVChannelLayout resampler_layout_ = {};
  bool resampler_flushed_ = false;
  ScaleContextPtr scaler_;

  // A timescale of 0 means no start.
  MediaTime range_start_;
  MediaTime range_end_;
  ReaderStatus status_ = kReaderStatusUnknown;
  std::string error_;
};

}  // namespace

// The pointer leads into tracks, so it holds only while the asset lives and the list is unchanged.
const MediaTrack* MediaAsset::FirstTrack(MediaType type) const {
  for (const MediaTrack& track : tracks) {
    if (track.type == type)
      return &track;
  }
  return nullptr;
}

// The file is closed on return, as the asset holds copies of all it needs. On failure *asset is
// left as it was.
int ReadMediaAsset(const std::string& path,
                   MediaAsset* asset,
                   std::string* error) {
  InputContextPtr input;
  int result = OpenInput(path, &input, error);
  if (result < 0)
    return result;
  DescribeInput(input.get(), asset);
  return 0;
}

// Hands the opened input on to the reader, so the file is opened and probed only once.
std::unique_ptr<MediaReader> CreateMediaReader(const std::string& path,
                                               std::string* error) {
  InputContextPtr input;
  if (OpenInput(path, &input, error) < 0)
    return nullptr;
  return std::make_unique<MediaReaderFFmpeg>(std::move(input));
}

// ---- AudioFile
// ---------------------------------------------------------------

AudioFile::AudioFile(const MediaTrack& track) : track_(track) {}

AudioFile::~AudioFile() = default;

// static
int AudioFile::Open(const std::string& path, std::unique_ptr<AudioFile>* file) {
  // The asset is local, so the track is copied into the AudioFile. *file is set only on success;
  // the error text is dropped and the code alone returned.
  MediaAsset asset;
  std::string error;
  int result = ReadMediaAsset(path, &asset, &error);
  if (result < 0)
    return result;
  const MediaTrack* track = asset.FirstTrack(MediaType::kAudio);
  if (!track)
    return AVERROR_STREAM_NOT_FOUND;
  // The constructor is private, so std::make_unique could not call it.
  file->reset(new AudioFile(*track));
  if ((*file)->track_.duration.timescale == 0)
    (*file)->track_.duration = asset.duration;
  return 0;
}

// Depends on the code alone and not on the file: a source bit depth has a size even for a lossy
// track, and only GetProperty reports it as unsupported.
int AudioFile::GetPropertyInfo(uint32_t property, uint32_t* size) const {
  switch (property) {
    case kAudioFileDataFormat:
      *size = sizeof(AudioDataFormat);
      return 0;
    case kAudioFileSourceBitDepth:
      *size = sizeof(int32_t);
      return 0;
    case kAudioFileBitRate:
      *size = sizeof(uint32_t);
      return 0;
    case kAudioFileEstimatedDuration:
      *size = sizeof(double);
      return 0;
    default:
      return AVERROR(EINVAL);
  }
}

int AudioFile::GetProperty(uint32_t property,
                           uint32_t* size,
                           void* value) const {
  uint32_t expected = 0;
  int result = GetPropertyInfo(property, &expected);
  if (result < 0)
    return result;
  // The size must match exactly, a larger buffer being refused too, so a caller with the wrong
  // type in mind gets an error and not a partly filled value.
  if (!size || !value || *size != expected)
    return AVERROR(EINVAL);
  switch (property) {
    case kAudioFileDataFormat: {
      AudioDataFormat format;
      format.sample_rate = track_.sample_rate;
      format.channels_per_frame = static_cast<uint32_t>(track_.channels);
      format.bits_per_channel = static_cast<uint32_t>(track_.bits_per_sample);
      // Copied as bytes, so value need not be aligned for the type.
      memcpy(value, &format, sizeof(format));
      return 0;
    }
    case kAudioFileSourceBitDepth: {
      if (track_.bits_per_sample <= 0)
        return kAudioFilePropertyUnsupported;
      int32_t depth = track_.bits_per_sample;
      memcpy(value, &depth, sizeof(depth));
      return 0;
    }
    case kAudioFileBitRate: {
      // Clamped to what 32 bits hold: a negative rate gives 0 and 5000000000 gives 4294967295,
      // where a bare cast would wrap round.
      uint32_t rate = static_cast<uint32_t>(
          std::min<int64_t>(std::max<int64_t>(track_.bit_rate, 0),
                            std::numeric_limits<uint32_t>::max()));
      memcpy(value, &rate, sizeof(rate));
      return 0;
    }
    case kAudioFileEstimatedDuration: {
      // A length the file does not state comes out as 0 seconds and still counts as success.
      double seconds = Seconds(track_.duration);
      memcpy(value, &seconds, sizeof(seconds));
      return 0;
    }
  }
  return AVERROR(EINVAL);
}

}  // namespace tsq_platform::media
