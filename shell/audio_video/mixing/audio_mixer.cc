/*
 * Turns a JSON mix description into windows of 48 kHz stereo samples. InitializeMix parses and
 * checks the text, fills the clip list and puts mix_position at the start of the mix. Each
 * MixAudio call then has MixClip add the overlapping clips into two float accumulators, applies
 * the master gain, hands the sums to the output buffer and moves mix_position on. MixAudio refuses
 * to work until InitializeMix has succeeded. Times stay RationalNumbers until a sample count, a
 * gain or an envelope lookup needs a plain number.
 */
#include "shell/audio_video/mixing/audio_mixer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "shell/audio_video/mixing/pcm_audio_buffer.h"
#include "shell/core/logging.h"
#include "shell/core/path_strings.h"
#include "shell/core/string_utils.h"
#include "shell/core/url_utils.h"

namespace tsq_shell::audio_video {
namespace {

constexpr int kSampleRate = 48000;

const RationalNumber kZero(0, 1);
// MixAudio's answer on failure; the end of the mix is reported as kZero, so a caller can tell the
// two apart.
const RationalNumber kNegativeOne(-1, 1);
const char kClips[] = "clips";
const char kVolumeEnvelope[] = "volumeEnvelope";

// The sample position of a time: the quotient of t * 48000 by its
// denominator, which is the floor for the times here (none is negative). The
// product is taken in 128 bits: times of the mix JSON may have denominators
// near 2^62 after one sum or difference, whose numerators times 48000 would
// wrap in 64 bits.
int64_t ToSamples(const RationalNumber& t) {
  const __int128 samples = static_cast<__int128>(t.numerator()) * kSampleRate /
                           static_cast<__int128>(t.denominator());
  // A huge numerator over a small denominator can give a quotient beyond 64 bits, which a plain
  // narrowing would turn into an unrelated number.
  return static_cast<int64_t>(
      std::clamp<__int128>(samples, std::numeric_limits<int64_t>::min(),
                           std::numeric_limits<int64_t>::max()));
}

// The text as a path of this platform, URI-decoded; empty (with a log line)
// when there is no text.
std::string ProcessFilePath(const std::string& text) {
  std::string path;
  if (core::Utf8ToTsqString(text.c_str(), &path) == 0) {
    TSQ_LOG(ERROR) << "Failed to parse file path: " << text;
    return std::string();
  }
  // Escapes such as %20 must already be plain characters when the path is put into the platform's
  // form.
  path = core::DecodeString(path);
  core::FormatPathForPlatform(&path);
  return path;
}

// The gain a fade has reached when `remaining` of its `full` length is still
// to come. A fade of no length has no samples to apply a gain to; it counts as
// complete instead of dividing 0 by 0, so no NaN is ever handed on.
float FadeGainAt(const RationalNumber& remaining, const RationalNumber& full) {
  const double full_ms = full.GetTimeInMS();
  if (full_ms == 0)
    return 1.0f;
  // With 2 s still to come of a 4 s fade this is 1 - 2000/4000 = 0.5.
  return 1.0f - static_cast<float>(remaining.GetTimeInMS() / full_ms);
}

bool ReadControlPoint(const core::json& segment,
                      const char* name,
                      EnvelopingCurve::Vec2D* point) {
  auto it = segment.find(name);
  return it != segment.end() &&
         core::GetJsonFloatField(*it, "time", &point->x) &&
         core::GetJsonFloatField(*it, "decibels", &point->y);
}

// Appends the segments of a clip's "volumeEnvelope" to envelope. False when
// the member is not an array or a segment lacks a control point or a number.
bool ReadEnvelope(const core::json& envelope_json,
                  std::vector<EnvelopingCurve>* envelope) {
  // An empty array passes and leaves the envelope empty, which MixClip treats like a clip without
  // one.
  if (!envelope_json.is_array())
    return false;
  for (const core::json& segment : envelope_json) {
    if (!segment.is_object())
      return false;
    EnvelopingCurve::Vec2D c[4];
    if (!ReadControlPoint(segment, "c0", &c[0]) ||
        !ReadControlPoint(segment, "c1", &c[1]) ||
        !ReadControlPoint(segment, "c2", &c[2]) ||
        !ReadControlPoint(segment, "c3", &c[3])) {
      return false;
    }
    // JSON order is kept without sorting, and MixClip's search walks the segments in this order.
    envelope->emplace_back(c[0], c[1], c[2], c[3]);
  }
  return true;
}

// Milliseconds of start + i / 48000 s as a float, from the exact fraction
// (start.num * 48000 + i * start.den) / (start.den * 48000), without the cost
// of reducing it for every sample.
float SampleTimeInMS(const RationalNumber& start, int64_t i) {
  // For start = 3/2 and i = 24000 the fraction is (3 * 48000 + 24000 * 2) / (2 * 48000) = 192000 /
  // 96000 = 2 s, so the result is 2000.
  const __int128 denominator =
      static_cast<__int128>(start.denominator()) * kSampleRate;
  const __int128 numerator =
      static_cast<__int128>(start.numerator()) * kSampleRate +
      static_cast<__int128>(i) * start.denominator();
  return static_cast<float>(static_cast<double>(numerator) * 1000.0 /
                            static_cast<double>(denominator));
}

}  // namespace

AudioMixer::AudioMixer() = default;

AudioMixer::~AudioMixer() = default;

bool AudioMixer::InitializeMix(const char* json_text) {
  if (core::StringIsEmpty(json_text)) {
    TSQ_LOG(ERROR) << "Null or empty mix JSON received in audio mixer";
    return false;
  }
  if (initialized) {
    TSQ_LOG(ERROR) << "Audio mixer reinitialization attempted.";
    return false;
  }
  // Parsing writes members as it goes, so this flag, not the members, tells whether the mix is
  // complete.
  initialized = ParseAudioMixJson(json_text);
  return initialized;
}

bool AudioMixer::ParseAudioMixJson(const char* json_text) {
  core::json mix;
  if (!core::ParseJsonString(json_text, &mix)) {
    TSQ_LOG(ERROR) << "Audio mixer failed to parse mix JSON.\n" << json_text;
    return false;
  }
  std::string output;
  if (!core::GetJsonStringField(mix, "outputFile", &output)) {
    TSQ_LOG(ERROR) << "Audio mix JSON contains invalid output file.\n"
                   << json_text;
    return false;
  }
  // Set before the times are checked because the messages below name the mix by this path.
  output_file = ProcessFilePath(output);
  if (output_file.empty()) {
    TSQ_LOG(ERROR) << "Audio mix JSON contains empty output file.\n"
                   << json_text;
    return false;
  }
  TSQ_LOG(INFO) << "Parsing audio mix JSON for file " << output_file;

  // The range test runs only once the number has been read; 0 is accepted and mutes the mix.
  if (!core::GetJsonFloatField(mix, "volumeMultiplier", &volume_multiplier) ||
      volume_multiplier < 0) {
    TSQ_LOG(ERROR) << "Audio mix JSON contains invalid volume multiplier.\n"
                   << json_text;
    return false;
  }
  if (!core::GetJsonRationalNumberField(mix, "mixStartTime", &mix_start_time) ||
      !core::GetJsonRationalNumberField(mix, "mixEndTime", &mix_end_time)) {
    TSQ_LOG(ERROR) << "Audio mix JSON contains invalid mix start or end time.\n"
                   << json_text;
    return false;
  }
  if (mix_start_time < kZero) {
    TSQ_LOG(ERROR) << "Negative mix start time for file " << output_file;
    return false;
  }
  // A mix from 10 s to 10 s is refused here, so mixing begins with the position below the end, as
  // MixAudio's end test needs.
  if (mix_start_time >= mix_end_time) {
    TSQ_LOG(ERROR) << "Mix duration is less than or equal to zero for file "
                   << output_file;
    return false;
  }
  auto clips_json = mix.find(kClips);
  if (clips_json == mix.end() || !clips_json->is_array() ||
      !ParseAudioClips(mix)) {
    TSQ_LOG(ERROR) << "Audio mix JSON contains unparseable clips array.\n"
                   << json_text;
    return false;
  }
  // Mixing begins at the mix's own start, not at 0; a clip that began earlier is entered part-way
  // by MixClip.
  mix_position = mix_start_time;
  return true;
}

bool AudioMixer::ParseAudioClips(const core::json& mix) {
  auto clips_json = mix.find(kClips);
  if (clips_json == mix.end() || !clips_json->is_array())
    return false;
  for (const core::json& clip_json : *clips_json) {
    AudioClip clip;
    std::string source;
    // The result is not tested here; a source that ends up as an empty path is refused by
    // AudioClipIsValid below.
    core::GetJsonStringField(clip_json, "source", &source);
    clip.source = ProcessFilePath(source);

    RationalNumber duration;
    bool well_formed =
        core::GetJsonRationalNumberField(clip_json, "startTime",
                                         &clip.start_time) &&
        core::GetJsonRationalNumberField(clip_json, "inTime", &clip.in_time) &&
        core::GetJsonRationalNumberField(clip_json, "duration", &duration) &&
        core::GetJsonRationalNumberField(clip_json, "fadeInDuration",
                                         &clip.fade_in_duration) &&
        core::GetJsonRationalNumberField(clip_json, "fadeOutDuration",
                                         &clip.fade_out_duration) &&
        core::GetJsonFloatField(clip_json, "volumeMultiplier",
                                &clip.volume_multiplier);
    if (well_formed && clip_json.contains(kVolumeEnvelope)) {
      well_formed =
          ReadEnvelope(clip_json[kVolumeEnvelope], &clip.volume_envelope);
    }
    if (!well_formed) {
      TSQ_LOG(ERROR) << "Audio mix clip for file " << clip.source
                     << " is malformed.\n"
                     << clip_json.dump();
      return false;
    }
    // One duration is added on both time lines, so a cut of the mix range equals the same cut of
    // the source range, which MixClip relies on. With inTime 1/4, startTime 3/2 and duration 2,
    // out_time is 9/4 and end_time 7/2.
    clip.out_time = clip.in_time + duration;
    clip.end_time = clip.start_time + duration;
    // A field that cannot be read was reported above as malformed; this step judges the values,
    // such as a negative start or an overlong fade.
    if (!AudioClipIsValid(clip)) {
      TSQ_LOG(ERROR) << "Audio mix clip JSON definition is invalid.\n"
                     << clip_json.dump();
      return false;
    }
    clips.push_back(std::move(clip));
  }
  return true;
}

// static
bool AudioMixer::AudioClipIsValid(const AudioClip& clip) {
  const RationalNumber length = clip.out_time - clip.in_time;
  // Each fade is compared with the length on its own, so a 10 s clip with two fades of 6 s passes.
  return !clip.source.empty() && clip.start_time.IsValid() &&
         clip.in_time.IsValid() && clip.out_time.IsValid() &&
         clip.fade_in_duration.IsValid() && clip.fade_out_duration.IsValid() &&
         clip.in_time >= kZero && clip.start_time >= kZero &&
         clip.fade_in_duration >= kZero && clip.fade_out_duration >= kZero &&
         clip.volume_multiplier >= 0 && clip.out_time > clip.in_time &&
         clip.fade_in_duration <= length && clip.fade_out_duration <= length;
}

// Rounds down once for the whole mix, while MixAudio rounds down per window; the two totals agree
// when each window is a whole number of samples.
int64_t AudioMixer::GetTotalSampleCount() const {
  return ToSamples(mix_end_time - mix_start_time);
}

std::unique_ptr<PCMAudioBuffer> AudioMixer::AllocateAudioBuffer() {
  return std::make_unique<PCMAudioBuffer>();
}

RationalNumber AudioMixer::MixAudio(const RationalNumber& window_length,
                                    PCMAudioBuffer& out) {
  if (!initialized) {
    TSQ_LOG(ERROR) << "Audio mix failed because it was not initialized.";
    return kNegativeOne;
  }
  // Equality is enough because the length below is cut to what remains, so the last window lands
  // exactly on the end.
  if (mix_position == mix_end_time)
    return kZero;

  const RationalNumber remaining = mix_end_time - mix_position;
  // A 75 s mix asked for in 30 s windows gives 30, 30 and then 15.
  const RationalNumber length =
      (window_length == kEntireMix || !(window_length < remaining))
          ? remaining
          : window_length;
  // Kept at 0 or above because a negative count would become a huge size_t below.
  const int64_t n = std::max<int64_t>(ToSamples(length), 0);
  // Floats let overlapping clips add up past the 16-bit range, so a later clip of opposite sign
  // can still bring the sum back.
  std::vector<float> left(static_cast<size_t>(n), 0.0f);
  std::vector<float> right(static_cast<size_t>(n), 0.0f);

  std::unique_ptr<PCMAudioBuffer> clip_buffer = AllocateAudioBuffer();
  const RationalNumber window_end = mix_position + length;
  for (const AudioClip& clip : clips) {
    // Both ranges exclude their end, so a clip ending at 30 s has no part in a window starting
    // there. The clips that remain share a stretch longer than zero with the window, which keeps
    // MixClip's portion positive.
    if (clip.start_time >= window_end || clip.end_time <= mix_position)
      continue;
    // Leaving here drops the partly filled accumulators and keeps the position, so the same window
    // can be asked for again.
    if (!MixClip(clip, window_end, *clip_buffer, left, right))
      return kNegativeOne;
  }

  if (!clips.empty() && n > 0) {
    for (float& value : left)
      value *= volume_multiplier;
    for (float& value : right)
      value *= volume_multiplier;
  }
  if (!out.SetSamples(left, right)) {
    TSQ_LOG(ERROR) << "Failed to set the final mix samples for file "
                   << output_file;
    return kNegativeOne;
  }
  // Moves on only after out has taken the samples; an earlier step would lose the window on
  // failure.
  mix_position += length;
  return length;
}

bool AudioMixer::MixClip(const AudioClip& clip,
                         const RationalNumber& window_end,
                         PCMAudioBuffer& clip_buffer,
                         std::vector<float>& left,
                         std::vector<float>& right) {
  // Works on copies, since later windows trim the same clip again from its full range and fades.
  RationalNumber in = clip.in_time;
  RationalNumber out = clip.out_time;
  RationalNumber fade_in = clip.fade_in_duration;
  RationalNumber fade_out = clip.fade_out_duration;
  RationalNumber offset = clip.start_time - mix_position;

  // A clip that began in an earlier window continues its fade-in from where
  // that window left it.
  float fade_in_start_gain = 0;
  if (clip.start_time < mix_position) {
    // For a clip from 28 s to 40 s with a 4 s fade-in and a window starting at 30 s, 2 s are
    // skipped, 2 s of fade remain and the start gain is 1 - 2/4 = 0.5.
    const RationalNumber skipped = mix_position - clip.start_time;
    in += skipped;
    offset = kZero;
    // Once the skipped part covers the whole fade, nothing remains and the gain below comes out as
    // 1.
    fade_in = std::max(fade_in - skipped, kZero);
    fade_in_start_gain = FadeGainAt(fade_in, clip.fade_in_duration);
  }
  // A clip that continues into a later window stops its fade-out part-way.
  float fade_out_end_gain = 0;
  if (clip.end_time > window_end) {
    // For a clip ending at 31 s with a 2 s fade-out and a window ending at 30 s, 1 s is cut, 1 s
    // of fade remains and the end gain is 1 - 1/2 = 0.5.
    const RationalNumber cut = clip.end_time - window_end;
    out -= cut;
    fade_out = std::max(fade_out - cut, kZero);
    fade_out_end_gain = FadeGainAt(fade_out, clip.fade_out_duration);
  }
  const RationalNumber portion = out - in;
  float fade_in_end_gain = 1;
  // The fade-in outlasts this portion, so it stops short of full gain. The gain must be computed
  // before fade_in is overwritten, because it needs the part left for the next window.
  if (fade_in > portion) {
    fade_in_end_gain = FadeGainAt(fade_in - portion, clip.fade_in_duration);
    fade_in = portion;
  }
  float fade_out_start_gain = 1;
  // The fade-out began in an earlier window. For a clip of 0 to 100 s with an 80 s fade-out and a
  // window of 30 to 60 s, 40 s of fade remain after the cut and the portion is 30 s, so the start
  // gain is 1 - 10/80 = 0.875.
  if (fade_out > portion) {
    fade_out_start_gain =
        FadeGainAt(fade_out - portion, clip.fade_out_duration);
    fade_out = portion;
  }

  if (!clip_buffer.LoadAudioFile(clip.source.c_str(), in, out)) {
    TSQ_LOG(ERROR) << "Failed to load clip for audio mix. file=" << clip.source;
    return false;
  }
  // Fades are applied to the loaded samples, before the clip's volume and envelope are multiplied
  // in below.
  if (!clip_buffer.CreateFades(static_cast<int>(ToSamples(fade_in)),
                               fade_in_start_gain, fade_in_end_gain,
                               static_cast<int>(ToSamples(fade_out)),
                               fade_out_start_gain, fade_out_end_gain)) {
    TSQ_LOG(ERROR) << "Failed to apply fade transitions to clip. source  file="
                   << clip.source;
    return false;
  }

  const int64_t offset_samples = ToSamples(offset);
  const int64_t count = clip_buffer.GetSampleCount();
  const int64_t n = static_cast<int64_t>(left.size());
  // A loader may deliver a sample or two more than the portion holds; what
  // would pass the window's end is cut.
  const int64_t usable = std::min(count, n - offset_samples);
  // Rounding to whole samples can leave no room in the window or nothing to add; that counts as
  // success.
  if (usable <= 0)
    return true;
  const int16_t* l = clip_buffer.left().data();
  const int16_t* r = clip_buffer.right().data();
  float* mix_left = left.data() + offset_samples;
  float* mix_right = right.data() + offset_samples;
  const float volume = clip.volume_multiplier;

  if (clip.volume_envelope.empty()) {
    for (int64_t i = 0; i < usable; ++i) {
      // Added, not assigned, because other clips may already have written to the same samples.
      mix_left[i] += static_cast<float>(l[i]) * volume;
      mix_right[i] += static_cast<float>(r[i]) * volume;
    }
    return true;
  }

  const std::vector<EnvelopingCurve>& envelope = clip.volume_envelope;
  // Sample times only rise, so each search resumes at the segment found last instead of at the
  // first one.
  size_t cursor = 0;
  for (int64_t i = 0; i < usable; ++i) {
    // Counted from the trimmed in point, so the envelope follows the source's time line and goes
    // on correctly in a later window.
    float t = SampleTimeInMS(in, i);
    size_t segment = cursor;
    // Passes over the segments that end before t; one ending exactly at t is still used.
    while (segment < envelope.size() &&
           envelope[segment].control_point(3).x < t)
      ++segment;
    if (segment < envelope.size()) {
      cursor = segment;
    } else {
      // Past the last segment its final level holds.
      segment = envelope.size() - 1;
      t = envelope[segment].control_point(3).x;
    }
    const float level = envelope[segment].VolumeAtTimeFromStart(t);
    // Decibels to linear gain: 0 dB gives 1, and -6.0206 dB gives about 0.5.
    const float gain = std::pow(10.0f, level / 20.0f);
    mix_left[i] += (static_cast<float>(l[i]) * volume) * gain;
    mix_right[i] += (static_cast<float>(r[i]) * volume) * gain;
  }
  return true;
}

}  // namespace tsq_shell::audio_video
