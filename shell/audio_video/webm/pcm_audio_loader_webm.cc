#include "shell/audio_video/webm/pcm_audio_loader_webm.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "shell/audio_video/common/pcm_audio_sample_receiver_interface.h"
#include "shell/core/logging.h"

namespace tsq_shell::audio_video {

namespace {

constexpr int kOutputRate = 48000;
// The Vorbis loader decodes from a quarter second before the start so that
// the resampler has settled by the first wanted sample.
constexpr int64_t kResamplingLeadInNs = 250000000;
// An Opus decoder started in the middle of a stream needs this much audio
// before its output converges; the loader decodes it and drops it, so that a
// range that starts mid-stream (as every mixing window after the first does)
// begins without a dip.
constexpr int64_t kOpusPreRollNs = 80000000;
// The most bytes handed to the receiver at once: its count is an int.
constexpr int64_t kMaxBlockBytes = 1 << 30;
// The most 48 kHz frames one resampler call may give: the piece of decoded
// audio it takes is cut to fit, so the loader's memory stays bounded at any
// input rate.
constexpr double kMaxResampledPiece = 1 << 16;

double Seconds(int64_t ns) {
  return static_cast<double>(ns) / 1e9;
}

// Hands frames [0, frame_count) of interleaved stereo samples to the
// receiver, in blocks its int byte count can hold.
bool DeliverFrames(PCMAudioSampleReceiverInterface& receiver,
                   const int16_t* samples,
                   int64_t frame_count) {
  int64_t bytes = frame_count * 4;
  auto* data = reinterpret_cast<uint8_t*>(const_cast<int16_t*>(samples));
  while (bytes > 0) {
    int64_t block = std::min(bytes, kMaxBlockBytes);
    if (!receiver.AddSamples(data, static_cast<int>(block)))
      return false;
    data += block;
    bytes -= block;
  }
  return true;
}

// Reads one Xiph-laced size at *position: lacing bytes summed up to and
// including the first one below 255.
bool ReadXiphLacedSize(const std::string& data,
                       size_t* position,
                       uint64_t* size) {
  *size = 0;
  while (*position < data.size()) {
    uint8_t byte = static_cast<uint8_t>(data[(*position)++]);
    *size += byte;
    if (byte < 255)
      return true;
  }
  return false;
}

// Each channel's share of the left and the right side when a family 1
// (Vorbis channel order) Opus track of 1 to 8 channels is mixed down: the
// matrix FFmpeg's resampler builds by default, centre and surround channels
// 3 dB down, a rear centre on both sides 6 dB down, the LFE left out.
struct DownmixGains {
  float left;
  float right;
};
constexpr float kMinus3dB = 0.70710678f;
constexpr int kMaxFamilyOneChannels = 8;
constexpr DownmixGains
    kFamilyOneDownmix[kMaxFamilyOneChannels][kMaxFamilyOneChannels] = {
        // Mono.
        {{1, 1}},
        // L R.
        {{1, 0}, {0, 1}},
        // L C R.
        {{1, 0}, {kMinus3dB, kMinus3dB}, {0, 1}},
        // FL FR RL RR.
        {{1, 0}, {0, 1}, {kMinus3dB, 0}, {0, kMinus3dB}},
        // FL C FR RL RR.
        {{1, 0},
         {kMinus3dB, kMinus3dB},
         {0, 1},
         {kMinus3dB, 0},
         {0, kMinus3dB}},
        // FL C FR RL RR LFE.
        {{1, 0},
         {kMinus3dB, kMinus3dB},
         {0, 1},
         {kMinus3dB, 0},
         {0, kMinus3dB},
         {0, 0}},
        // FL C FR SL SR RC LFE.
        {{1, 0},
         {kMinus3dB, kMinus3dB},
         {0, 1},
         {kMinus3dB, 0},
         {0, kMinus3dB},
         {0.5f, 0.5f},
         {0, 0}},
        // FL C FR SL SR RL RR LFE.
        {{1, 0},
         {kMinus3dB, kMinus3dB},
         {0, 1},
         {kMinus3dB, 0},
         {0, kMinus3dB},
         {kMinus3dB, 0},
         {0, kMinus3dB},
         {0, 0}},
};

uint8_t HeadByte(const std::string& head, size_t index) {
  return static_cast<uint8_t>(head[index]);
}

int16_t FloatSampleToInt16(float value) {
  // Decoded audio may overshoot full scale slightly; clamp rather than wrap.
  value = std::clamp(value, -1.0f, 1.0f);
  long scaled =
      value < 0 ? lroundf(value * 32768.0f) : lroundf(value * 32767.0f);
  return static_cast<int16_t>(scaled);
}

}  // namespace

// Releases the codec state of a load when the load ends, however it ends.
class PCMAudioLoaderWebM::DecoderAutoDeallocator {
 public:
  explicit DecoderAutoDeallocator(PCMAudioLoaderWebM* loader)
      : loader_(loader) {}
  DecoderAutoDeallocator(const DecoderAutoDeallocator&) = delete;
  DecoderAutoDeallocator& operator=(const DecoderAutoDeallocator&) = delete;
  ~DecoderAutoDeallocator() { loader_->DeallocateDecoder(); }

 private:
  PCMAudioLoaderWebM* const loader_;
};

PCMAudioLoaderWebM::PCMAudioLoaderWebM() = default;

PCMAudioLoaderWebM::~PCMAudioLoaderWebM() {
  DeallocateDecoder();
}

bool PCMAudioLoaderWebM::ValidateInputParameters(const char* path,
                                                 const RationalNumber& start,
                                                 const RationalNumber& end) {
  if (!path || !*path) {
    TSQ_LOG(ERROR) << "LoadAudioFile passed an invalid file path pointer";
    return false;
  }
  bool valid = start.IsValid() && end.IsValid() && start >= kBeginningOfMedia &&
               (end == kEndOfMedia || end - start >= kTSQAudioSamplePeriod);
  if (!valid) {
    TSQ_LOG(ERROR) << "Cannot load " << path
                   << ": invalid time range. The start time must be "
                      "non-negative, and the time range must be at least 1/"
                   << kOutputRate << "s. Start: " << start.numerator() << "/"
                   << start.denominator() << " End: " << end.numerator() << "/"
                   << end.denominator();
    return false;
  }
  return true;
}

bool PCMAudioLoaderWebM::LoadAudioFile(
    const char* path,
    const RationalNumber& start,
    const RationalNumber& end,
    PCMAudioSampleReceiverInterface& receiver) {
  if (!ValidateInputParameters(path, start, end))
    return false;
  path_ = path;
  DecoderAutoDeallocator deallocator(this);
  std::unique_ptr<WebMDemuxer> demuxer =
      InitializeDemuxerAndValidateProperties();
  if (!demuxer)
    return false;

  const int64_t start_ns = start.GetTimeInNS();
  if (start_ns >= duration_ns_)
    return true;

  if (!InitializeDecoder(demuxer.get())) {
    TSQ_LOG(ERROR) << "Failed to initialize an audio decoder for " << path_;
    return false;
  }

  const double rate = IsOpus() ? kOutputRate : properties_.sampling_rate;
  const bool resampling = NeedsResampling();
  const int64_t seek_ns =
      resampling ? std::max(start_ns, kResamplingLeadInNs) - kResamplingLeadInNs
                 : start_ns;
  const int64_t end_ns = end == kEndOfMedia ? duration_ns_ : end.GetTimeInNS();
  // The decoded audio is cut at the end of the range, except where it is
  // resampled and the range ends inside the file: the resampler gives its
  // output only some samples after their input, so it is fed on past the end
  // until the range's length has come out.
  const bool cut_at_end = !resampling || end == kEndOfMedia;
  if (resampling) {
    // Resampled as it is decoded: the lead-in's share of the output is
    // dropped by its length, and the range's share delivered up to the
    // range's length, so that nothing waits for the end of the range.
    resampled_to_skip_ = std::llround(
        (static_cast<double>(start_ns) - static_cast<double>(seek_ns)) * 1e-9 *
        kOutputRate);
    const double wanted = std::round(
        (static_cast<double>(end_ns) - static_cast<double>(start_ns)) * 1e-9 *
        kOutputRate);
    resampled_to_deliver_ =
        wanted <= 0 ? 0
        : wanted >= static_cast<double>(std::numeric_limits<int64_t>::max())
            ? std::numeric_limits<int64_t>::max()
            : static_cast<int64_t>(wanted);
  }

  WebMFrame previous;
  WebMFrame current;
  WebMFrame next;
  const int64_t read_ns =
      IsOpus() ? std::max(seek_ns, kOpusPreRollNs) - kOpusPreRollNs : seek_ns;
  if (!FindFirstFrame(demuxer.get(), read_ns, previous, current, next))
    return false;
  std::vector<int16_t> samples;
  // A Vorbis decoder gives nothing for the first packet it is fed: that
  // packet only primes it. Feeding it the packet before the first one wanted
  // makes the first wanted packet give its own samples.
  if (!IsOpus() && !previous.data.empty() &&
      DecodeFrame(previous, samples) == kDecodeError) {
    TSQ_LOG(ERROR) << "Failed to load " << path_;
    return false;
  }

  bool first_frame = true;
  // An empty frame marks the end of the stream; there is nothing to decode.
  while (!current.data.empty()) {
    int result = DecodeFrame(current, samples);
    bool stream_ended = false;
    while (result == kDecodeNoSamplesYet) {
      if (next.data.empty()) {
        stream_ended = true;
        break;
      }
      if (!MoveToNextFrame(demuxer.get(), current, next))
        return false;
      result = DecodeFrame(current, samples);
    }
    if (stream_ended)
      break;
    if (result == kDecodeError) {
      TSQ_LOG(ERROR) << "Failed to load " << path_;
      return false;
    }
    // The samples begin at the time of the frame that gave them, less the
    // codec delay: the pre-skip falls before time zero and is dropped.
    const int64_t frame_ts = SampleStart(current);

    // Keep the samples of this frame that lie in [seek, end). Positions are
    // worked out in floating point and compared before they become integers,
    // so a hostile timestamp cannot overflow them.
    const int64_t frames = static_cast<int64_t>(samples.size() / 2);
    int64_t head = 0;
    if (seek_ns > frame_ts) {
      double offset = std::floor(
          (static_cast<double>(seek_ns) - static_cast<double>(frame_ts)) / 1e9 *
          rate);
      head = offset >= static_cast<double>(frames)
                 ? frames
                 : static_cast<int64_t>(offset);
    }
    // The end cuts the frame it falls in; the last frame is cut at the end
    // too, which for a range to the end of the file is the stated duration.
    int64_t tail = frames;
    if (cut_at_end && (next.data.empty() || end_ns < SampleStart(next))) {
      double limit = std::ceil(
          (static_cast<double>(end_ns) - static_cast<double>(frame_ts)) / 1e9 *
          rate);
      if (limit < static_cast<double>(frames))
        tail = limit <= 0 ? 0 : static_cast<int64_t>(limit);
    }
    if (head >= frames) {
      // The seek time lies past this frame's samples: a gap in the stream, a
      // time stamp rounded past the frame's end, or a start after the last
      // sample. Nothing of this frame is wanted.
      if (next.data.empty())
        break;
      if (!first_frame) {
        TSQ_LOG(ERROR) << "Failed to load " << path_ << ": frame at "
                       << Seconds(current.timestamp)
                       << "s contains fewer samples than expected";
        return false;
      }
    } else {
      if (first_frame && resampling && frame_ts > seek_ns) {
        // The sound begins after the seek time: only the part of the
        // lead-in it covers is dropped.
        resampled_to_skip_ =
            frame_ts >= start_ns
                ? 0
                : std::llround((static_cast<double>(start_ns) -
                                static_cast<double>(frame_ts)) *
                               1e-9 * kOutputRate);
      }
      first_frame = false;
      if (tail > head) {
        const int16_t* kept = samples.data() + head * 2;
        if (resampling) {
          if (!ResampleAndAddSamples(kept, tail - head, receiver))
            return false;
        } else if (!DeliverFrames(receiver, kept, tail - head)) {
          TSQ_LOG(ERROR) << "Failed to add decoded samples from " << path_
                         << " at " << Seconds(current.timestamp) << "s";
          return false;
        }
      }
      const bool range_done = (resampling && resampled_to_deliver_ == 0) ||
                              (cut_at_end && end_ns <= SampleStart(next));
      if (next.data.empty() || range_done)
        break;
    }
    if (!MoveToNextFrame(demuxer.get(), current, next))
      return false;
  }
  return true;
}

bool PCMAudioLoaderWebM::MoveToNextFrame(WebMDemuxer* demuxer,
                                         WebMFrame& current,
                                         WebMFrame& next) {
  std::swap(current, next);
  if (demuxer->ReadAudioFrame(next))
    return true;
  TSQ_LOG(ERROR) << "Failed to read an audio frame when decoding " << path_;
  return false;
}

bool PCMAudioLoaderWebM::FindFirstFrame(WebMDemuxer* demuxer,
                                        int64_t seek_ns,
                                        WebMFrame& previous,
                                        WebMFrame& current,
                                        WebMFrame& next) {
  int64_t read_from = seek_ns;
  for (int attempt = 0;; ++attempt) {
    demuxer->Seek(read_from);
    previous.data.clear();
    current.data.clear();
    if (!demuxer->ReadAudioFrame(next)) {
      TSQ_LOG(ERROR) << "Failed to read an audio frame when decoding " << path_;
      return false;
    }
    // current becomes the last frame that starts at or before the seek time,
    // or the first one read when even that starts later; the end of the
    // stream stops the search.
    do {
      std::swap(previous, current);
      if (!MoveToNextFrame(demuxer, current, next))
        return false;
    } while (!next.data.empty() && seek_ns >= next.timestamp);
    // Vorbis wants the frame before as well. When the first frame read is
    // the one to start with, that frame lies in an earlier cluster: read
    // again from there, once.
    if (IsOpus() || !previous.data.empty() || current.data.empty() ||
        current.timestamp <= 0 || attempt > 0)
      return true;
    read_from = current.timestamp - 1;
  }
}

std::unique_ptr<WebMDemuxer>
PCMAudioLoaderWebM::InitializeDemuxerAndValidateProperties() {
  std::unique_ptr<WebMDemuxer> demuxer(CreateWebMDemuxer());
  if (!demuxer || !demuxer->Initialize(path_.c_str())) {
    TSQ_LOG(ERROR) << "Cannot load " << path_
                   << ": file is not a WebM file or is corrupt";
    return nullptr;
  }
  if (!demuxer->GetAudioProperties(properties_)) {
    TSQ_LOG(ERROR) << "Failed to get audio properties for " << path_
                   << " during PCM decoding";
    return nullptr;
  }
  if (properties_.codec_id != "A_OPUS" && properties_.codec_id != "A_VORBIS") {
    TSQ_LOG(ERROR) << "Cannot load " << path_ << ": unsupported audio codec";
    return nullptr;
  }
  duration_ns_ = demuxer->GetDuration();
  if (duration_ns_ < 0) {
    TSQ_LOG(ERROR) << "Cannot load " << path_ << ": failed to get duration";
    return nullptr;
  }
  return demuxer;
}

bool PCMAudioLoaderWebM::IsOpus() const {
  return properties_.codec_id == "A_OPUS";
}

int64_t PCMAudioLoaderWebM::SampleStart(const WebMFrame& frame) const {
  if (!IsOpus())
    return frame.timestamp;
  // The delay comes from the file: saturate rather than overflow.
  int64_t start = 0;
  if (__builtin_sub_overflow(frame.timestamp, codec_delay_ns_, &start))
    return std::numeric_limits<int64_t>::min();
  return start;
}

bool PCMAudioLoaderWebM::InitializeDecoder(WebMDemuxer* demuxer) {
  return IsOpus() ? InitializeOpusDecoder(demuxer)
                  : InitializeVorbisDecoder(demuxer);
}

bool PCMAudioLoaderWebM::InitializeOpusDecoder(WebMDemuxer* demuxer) {
  // The identification header says how the channels are coded. Family 0 is
  // one stream of one or two channels, which the plain decoder takes;
  // family 1 is up to 8 channels in several streams, in Vorbis order.
  std::string head = demuxer->GetAudioCodecHeaders();
  const bool has_head =
      head.size() >= 19 && head.compare(0, 8, "OpusHead") == 0;
  int family = 0;
  int pre_skip = 0;
  if (has_head) {
    family = HeadByte(head, 18);
    pre_skip = HeadByte(head, 10) | (HeadByte(head, 11) << 8);
  }
  bool usable = false;
  opus_family_ = family;
  if (family == 0) {
    usable = properties_.channel_count <= 2;
    opus_channels_ = 2;
  } else if (family == 1) {
    const int channels = HeadByte(head, 9);
    // The channel mapping table follows the stream counts.
    usable = channels >= 1 && channels <= kMaxFamilyOneChannels &&
             head.size() >= 21 + static_cast<size_t>(channels);
    if (usable) {
      opus_channels_ = channels;
      opus_streams_ = HeadByte(head, 19);
      opus_coupled_streams_ = HeadByte(head, 20);
      opus_mapping_.assign(head.begin() + 21, head.begin() + 21 + channels);
      // Louder sides would clip: the gains are scaled so that the side with
      // the most channels in it stays within full scale.
      float largest = 1;
      for (int side = 0; side < 2; ++side) {
        float sum = 0;
        for (int c = 0; c < channels; ++c) {
          const DownmixGains& gains = kFamilyOneDownmix[channels - 1][c];
          sum += side == 0 ? gains.left : gains.right;
        }
        largest = std::max(largest, sum);
      }
      opus_left_gains_.clear();
      opus_right_gains_.clear();
      for (int c = 0; c < channels; ++c) {
        opus_left_gains_.push_back(kFamilyOneDownmix[channels - 1][c].left /
                                   largest);
        opus_right_gains_.push_back(kFamilyOneDownmix[channels - 1][c].right /
                                    largest);
      }
    }
  }
  if (!usable) {
    TSQ_LOG(ERROR) << "Cannot load " << path_
                   << ": multichannel Opus (channel mapping family " << family
                   << ", " << properties_.channel_count
                   << " channels) is not supported";
    return false;
  }
  int error = CreateOpusDecoder();
  if (error != OPUS_OK || (!opus_decoder_ && !opus_multistream_decoder_)) {
    TSQ_LOG(ERROR) << "Failed to create an Opus decoder: " << error;
    return false;
  }
  max_opus_frame_size_ = kMaxOpusFrameSize;
  if (opus_multistream_decoder_) {
    opus_multichannel_.assign(
        static_cast<size_t>(max_opus_frame_size_) * opus_channels_, 0.0f);
  }
  // The decoder's first samples come before the first block's time: the
  // encoder's look-ahead, which the container states as CodecDelay and the
  // header as the pre-skip.
  codec_delay_ns_ = properties_.codec_delay_ns > 0
                        ? properties_.codec_delay_ns
                        : int64_t{pre_skip} * 1000000000 / kOutputRate;
  return true;
}

bool PCMAudioLoaderWebM::InitializeVorbisDecoder(WebMDemuxer* demuxer) {
  codec_headers_ = demuxer->GetAudioCodecHeaders();
  ogg_packet packets[3];
  if (codec_headers_.size() <= 2 || codec_headers_[0] != 2 ||
      !PackageVorbisHeaders(codec_headers_, packets)) {
    TSQ_LOG(ERROR) << "Failed to create a Vorbis decoder: input file has "
                      "malformed codec headers";
    return false;
  }
  vorbis_info_init(&vorbis_info_);
  vorbis_info_initialized_ = true;
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  for (ogg_packet& packet : packets) {
    int error = UploadVorbisHeader(&comment, &packet);
    if (error != 0) {
      TSQ_LOG(ERROR) << "Failed to upload a Vorbis header: " << error;
      vorbis_comment_clear(&comment);
      return false;
    }
  }
  vorbis_comment_clear(&comment);

  int error = InitializeVorbisDSPState();
  if (error != 0) {
    TSQ_LOG(ERROR) << "Failed to initialize the Vorbis DSP state: " << error;
    return false;
  }
  vorbis_dsp_state_initialized_ = true;
  error = InitializeVorbisBlock();
  if (error != 0) {
    TSQ_LOG(ERROR) << "Failed to initialize a Vorbis block: " << error;
    return false;
  }
  vorbis_block_initialized_ = true;
  vorbis_packet_ = {};
  // The stream's own channel count, not the container's: reading a channel
  // the decoder does not have would read outside its buffers.
  vorbis_right_channel_ = vorbis_info_.channels > 1 ? 1 : 0;

  if (NeedsResampling()) {
    error = InitializeResampler();
    if (error != 0 || !resampler_) {
      TSQ_LOG(ERROR) << "Failed to initialize a resampler: " << error;
      return false;
    }
  }
  return true;
}

// static
bool PCMAudioLoaderWebM::PackageVorbisHeaders(const std::string& headers,
                                              ogg_packet packets[3]) {
  if (headers.empty())
    return false;
  size_t position = 1;  // past the packet count
  uint64_t identification_size;
  uint64_t comment_size;
  if (!ReadXiphLacedSize(headers, &position, &identification_size) ||
      !ReadXiphLacedSize(headers, &position, &comment_size))
    return false;
  uint64_t available = headers.size() - position;
  if (identification_size > available ||
      comment_size > available - identification_size)
    return false;
  auto* data =
      reinterpret_cast<unsigned char*>(const_cast<char*>(headers.data())) +
      position;
  for (int i = 0; i < 3; ++i)
    packets[i] = {};
  packets[0].packet = data;
  packets[0].bytes = static_cast<long>(identification_size);
  packets[0].b_o_s = 1;
  packets[1].packet = data + identification_size;
  packets[1].bytes = static_cast<long>(comment_size);
  packets[2].packet = data + identification_size + comment_size;
  packets[2].bytes =
      static_cast<long>(available - identification_size - comment_size);
  return true;
}

int PCMAudioLoaderWebM::DecodeFrame(const WebMFrame& frame,
                                    std::vector<int16_t>& samples) {
  return IsOpus() ? DecodeOpusFrame(frame, samples)
                  : DecodeVorbisFrame(frame, samples);
}

int PCMAudioLoaderWebM::DecodeOpusFrame(const WebMFrame& frame,
                                        std::vector<int16_t>& samples) {
  // The decoder was made for two channels and writes interleaved stereo
  // whatever the track holds, so the scratch buffer is sized and read for
  // two channels.
  opus_scratch_.assign(static_cast<size_t>(max_opus_frame_size_) * 2, 0);
  int decoded = OPUS_INVALID_PACKET;
  if (frame.data.size() <=
      static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    decoded = OpusDecode(frame.data.empty() ? nullptr : frame.data.data(),
                         static_cast<int32_t>(frame.data.size()),
                         opus_scratch_.data());
  }
  if (decoded <= 0) {
    TSQ_LOG(ERROR) << "Decoding the Opus frame at " << Seconds(frame.timestamp)
                   << "s failed with error: " << decoded;
    samples.clear();
    return kDecodeError;
  }
  decoded = std::min(decoded, max_opus_frame_size_);
  samples.assign(opus_scratch_.begin(),
                 opus_scratch_.begin() + static_cast<ptrdiff_t>(decoded) * 2);
  return kDecodeSamples;
}

int PCMAudioLoaderWebM::DecodeVorbisFrame(const WebMFrame& frame,
                                          std::vector<int16_t>& samples) {
  const double t = Seconds(frame.timestamp);
  samples.clear();
  vorbis_packet_.packet = const_cast<unsigned char*>(frame.data.data());
  vorbis_packet_.bytes = static_cast<long>(frame.data.size());
  int error = SynthesizeVorbisBlock();
  if (error != 0) {
    TSQ_LOG(ERROR) << "Failed to synthesize a Vorbis block for the frame at "
                   << t << "s: " << error;
    return kDecodeError;
  }
  error = UploadVorbisBlock();
  if (error != 0) {
    TSQ_LOG(ERROR) << "Failed to upload the Vorbis block for the frame at " << t
                   << "s: " << error;
    return kDecodeError;
  }
  float** pcm = nullptr;
  int count = DecodeVorbisPCM(&pcm);
  if (count < 0) {
    TSQ_LOG(ERROR) << "Failed to decode Vorbis audio data from the frame at "
                   << t << "s: " << count;
    return kDecodeError;
  }
  if (count == 0)
    return kDecodeNoSamplesYet;
  samples.resize(static_cast<size_t>(count) * 2);
  const float* left = pcm[0];
  const float* right = pcm[vorbis_right_channel_];
  for (int i = 0; i < count; ++i) {
    samples[2 * i] = FloatSampleToInt16(left[i]);
    samples[2 * i + 1] = FloatSampleToInt16(right[i]);
  }
  error = NotifyVorbisDecoder(count);
  if (error != 0) {
    TSQ_LOG(ERROR) << "Failed to notify the Vorbis decoder that samples were "
                      "consumed from the frame at "
                   << t << "s: " << error;
    samples.clear();
    return kDecodeError;
  }
  return kDecodeSamples;
}

bool PCMAudioLoaderWebM::NeedsResampling() const {
  return !IsOpus() && properties_.sampling_rate != kOutputRate;
}

bool PCMAudioLoaderWebM::ResampleAndAddSamples(
    const int16_t* samples,
    int64_t frame_count,
    PCMAudioSampleReceiverInterface& receiver) {
  const double ratio = kOutputRate / properties_.sampling_rate;
  // The resampler keeps its filter's history between calls, so pieces give
  // the samples one call over the whole range would give.
  const int64_t max_piece = std::max<int64_t>(
      1, static_cast<int64_t>(std::floor(kMaxResampledPiece / ratio)));
  int64_t consumed = 0;
  while (consumed < frame_count && resampled_to_deliver_ > 0) {
    uint32_t piece_in =
        static_cast<uint32_t>(std::min(max_piece, frame_count - consumed));
    uint32_t piece_out = static_cast<uint32_t>(
        std::ceil(static_cast<double>(piece_in) * ratio) + 16);
    resampled_.resize(static_cast<size_t>(piece_out) * 2);
    int error = ResamplePCM(samples + consumed * 2, &piece_in,
                            resampled_.data(), &piece_out);
    if (error != 0) {
      TSQ_LOG(ERROR) << "Resampling failed with error: " << error << " for "
                     << path_;
      return false;
    }
    if (piece_in == 0 && piece_out == 0)
      break;
    consumed += piece_in;
    // The lead-in comes first, then the range.
    const int64_t produced = piece_out;
    const int64_t skipped = std::min(resampled_to_skip_, produced);
    resampled_to_skip_ -= skipped;
    const int64_t take = std::min(produced - skipped, resampled_to_deliver_);
    if (take > 0 &&
        !DeliverFrames(receiver, resampled_.data() + skipped * 2, take)) {
      TSQ_LOG(ERROR) << "Failed to add resampled samples from " << path_;
      return false;
    }
    resampled_to_deliver_ -= take;
  }
  return true;
}

void PCMAudioLoaderWebM::DeallocateDecoder() {
  if (opus_decoder_) {
    opus_decoder_destroy(opus_decoder_);
    opus_decoder_ = nullptr;
  }
  if (opus_multistream_decoder_) {
    opus_multistream_decoder_destroy(opus_multistream_decoder_);
    opus_multistream_decoder_ = nullptr;
  }
  opus_multichannel_.clear();
  codec_delay_ns_ = 0;
  if (vorbis_block_initialized_) {
    vorbis_block_clear(&vorbis_block_);
    vorbis_block_initialized_ = false;
  }
  if (vorbis_dsp_state_initialized_) {
    vorbis_dsp_clear(&vorbis_dsp_state_);
    vorbis_dsp_state_initialized_ = false;
  }
  if (vorbis_info_initialized_) {
    vorbis_info_clear(&vorbis_info_);
    vorbis_info_initialized_ = false;
  }
  if (resampler_) {
    speex_resampler_destroy(resampler_);
    resampler_ = nullptr;
  }
  resampled_.clear();
  resampled_.shrink_to_fit();
  resampled_to_skip_ = 0;
  resampled_to_deliver_ = 0;
  vorbis_packet_ = {};
  max_opus_frame_size_ = 0;
}

WebMDemuxer* PCMAudioLoaderWebM::CreateWebMDemuxer() {
  return new WebMDemuxer();
}

int PCMAudioLoaderWebM::CreateOpusDecoder() {
  int error = OPUS_OK;
  if (opus_family_ == 1) {
    // libopus checks the stream counts and the mapping against each other.
    opus_multistream_decoder_ = opus_multistream_decoder_create(
        kOutputRate, opus_channels_, opus_streams_, opus_coupled_streams_,
        opus_mapping_.data(), &error);
  } else {
    opus_decoder_ = opus_decoder_create(kOutputRate, 2, &error);
  }
  return error;
}

int PCMAudioLoaderWebM::OpusDecode(const uint8_t* data,
                                   int32_t length,
                                   int16_t* pcm) {
  if (!opus_multistream_decoder_)
    return opus_decode(opus_decoder_, data, length, pcm, max_opus_frame_size_,
                       0);
  const int decoded = opus_multistream_decode_float(
      opus_multistream_decoder_, data, length, opus_multichannel_.data(),
      max_opus_frame_size_, 0);
  const size_t channels = static_cast<size_t>(opus_channels_);
  for (int i = 0; i < decoded; ++i) {
    const float* frame = opus_multichannel_.data() + i * channels;
    float left = 0;
    float right = 0;
    for (size_t c = 0; c < channels; ++c) {
      left += frame[c] * opus_left_gains_[c];
      right += frame[c] * opus_right_gains_[c];
    }
    pcm[2 * i] = FloatSampleToInt16(left);
    pcm[2 * i + 1] = FloatSampleToInt16(right);
  }
  return decoded;
}

int PCMAudioLoaderWebM::UploadVorbisHeader(vorbis_comment* comment,
                                           ogg_packet* packet) {
  return vorbis_synthesis_headerin(&vorbis_info_, comment, packet);
}

int PCMAudioLoaderWebM::InitializeVorbisDSPState() {
  return vorbis_synthesis_init(&vorbis_dsp_state_, &vorbis_info_);
}

int PCMAudioLoaderWebM::InitializeVorbisBlock() {
  return vorbis_block_init(&vorbis_dsp_state_, &vorbis_block_);
}

int PCMAudioLoaderWebM::SynthesizeVorbisBlock() {
  return vorbis_synthesis(&vorbis_block_, &vorbis_packet_);
}

int PCMAudioLoaderWebM::UploadVorbisBlock() {
  return vorbis_synthesis_blockin(&vorbis_dsp_state_, &vorbis_block_);
}

int PCMAudioLoaderWebM::DecodeVorbisPCM(float*** pcm) {
  return vorbis_synthesis_pcmout(&vorbis_dsp_state_, pcm);
}

int PCMAudioLoaderWebM::NotifyVorbisDecoder(int samples) {
  return vorbis_synthesis_read(&vorbis_dsp_state_, samples);
}

int PCMAudioLoaderWebM::InitializeResampler() {
  int error = RESAMPLER_ERR_SUCCESS;
  resampler_ = speex_resampler_init(
      2, static_cast<spx_uint32_t>(properties_.sampling_rate), kOutputRate, 10,
      &error);
  return error;
}

int PCMAudioLoaderWebM::ResamplePCM(const int16_t* in,
                                    uint32_t* in_frames,
                                    int16_t* out,
                                    uint32_t* out_frames) {
  return speex_resampler_process_interleaved_int(resampler_, in, in_frames, out,
                                                 out_frames);
}

}  // namespace tsq_shell::audio_video
