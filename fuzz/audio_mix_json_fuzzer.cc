// Parses arbitrary text as the web app's audio mix description. Only the
// parse runs: nothing is mixed, so no clip's source is ever opened and no
// output is written. A mix that is accepted must hold what the parser
// promises, checked here in exact 128-bit arithmetic rather than in the
// fractions' own 64-bit arithmetic.
#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/audio_video/mixing/audio_mixer.h"
#include "shell/core/rational_number.h"

namespace {

using tsq_shell::audio_video::AudioMixer;
using tsq_shell::audio_video::RationalNumber;

// a <=> b without overflow: every field here comes from 32-bit JSON numbers
// or one sum or difference of them, so the cross products fit in 128 bits.
int Compare(const RationalNumber& a, const RationalNumber& b) {
  const __int128 left = static_cast<__int128>(a.numerator()) * b.denominator();
  const __int128 right = static_cast<__int128>(b.numerator()) * a.denominator();
  return left < right ? -1 : left > right ? 1 : 0;
}

// end - start as an unreduced fraction of 128-bit integers.
struct ExactDifference {
  ExactDifference(const RationalNumber& start, const RationalNumber& end)
      : numerator(static_cast<__int128>(end.numerator()) * start.denominator() -
                  static_cast<__int128>(start.numerator()) * end.denominator()),
        denominator(static_cast<__int128>(start.denominator()) *
                    end.denominator()) {}

  __int128 numerator;
  __int128 denominator;
};

// 0 <= part <= out - in, exactly.
bool FitsBetween(const RationalNumber& part,
                 const RationalNumber& in,
                 const RationalNumber& out) {
  const ExactDifference length(in, out);
  return part.numerator() >= 0 && part.numerator() * length.denominator <=
                                      length.numerator * part.denominator();
}

const RationalNumber kZero(0, 1);

void Check(bool condition) {
  if (!condition)
    __builtin_trap();
}

// The whole samples at 48 kHz in end - start, computed exactly.
__int128 ExactSampleCount(const RationalNumber& start,
                          const RationalNumber& end) {
  const ExactDifference length(start, end);
  return length.numerator * 48000 / length.denominator;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The mixer takes NUL-terminated text; an embedded NUL ends it early, as
  // it would for the shell's callers.
  const std::string text(reinterpret_cast<const char*>(data), size);
  AudioMixer mixer;
  if (!mixer.InitializeMix(text.c_str())) {
    Check(!mixer.initialized);
    return 0;
  }
  Check(mixer.initialized && !mixer.output_file.empty());
  Check(mixer.volume_multiplier >= 0);
  Check(mixer.mix_start_time.IsValid() && mixer.mix_end_time.IsValid());
  Check(Compare(mixer.mix_start_time, kZero) >= 0);
  Check(Compare(mixer.mix_start_time, mixer.mix_end_time) < 0);
  Check(mixer.mix_position == mixer.mix_start_time);
  Check(mixer.GetTotalSampleCount() ==
        ExactSampleCount(mixer.mix_start_time, mixer.mix_end_time));

  for (const AudioMixer::AudioClip& clip : mixer.clips) {
    Check(AudioMixer::AudioClipIsValid(clip));
    Check(Compare(clip.start_time, kZero) >= 0 &&
          Compare(clip.in_time, kZero) >= 0);
    Check(Compare(clip.in_time, clip.out_time) < 0 &&
          Compare(clip.start_time, clip.end_time) < 0);
    Check(FitsBetween(clip.fade_in_duration, clip.in_time, clip.out_time));
    Check(FitsBetween(clip.fade_out_duration, clip.in_time, clip.out_time));
  }

  // A second description never replaces the first.
  const size_t clip_count = mixer.clips.size();
  Check(!mixer.InitializeMix(text.c_str()) && mixer.initialized &&
        mixer.clips.size() == clip_count);
  return 0;
}
