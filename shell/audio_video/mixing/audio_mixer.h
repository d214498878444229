// The audio mix description of the web app and the arithmetic that turns it
// into 48 kHz stereo 16-bit PCM, one window at a time.
#ifndef TSQ_SHELL_AUDIO_VIDEO_MIXING_AUDIO_MIXER_H_
#define TSQ_SHELL_AUDIO_VIDEO_MIXING_AUDIO_MIXER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell/audio_video/mixing/enveloping_curve.h"
#include "shell/core/json_utils.h"
#include "shell/core/rational_number.h"

namespace tsq_shell::audio_video {

class PCMAudioBuffer;

// Parses an audio mix (an output file, a time range, a master volume and a
// list of clips, each a stretch of a source file placed in the mix with fades,
// a volume and an optional volume envelope) and mixes it window by window.
//
// The mix JSON: "outputFile" (string), "volumeMultiplier" (number >= 0),
// "mixStartTime" and "mixEndTime" (times, 0 <= start < end) and "clips" (an
// array, possibly empty). A clip: "source" (string), "startTime", "inTime",
// "duration", "fadeInDuration", "fadeOutDuration" (times; duration > 0, each
// fade between 0 and the duration), "volumeMultiplier" (number >= 0) and an
// optional "volumeEnvelope": an array of segments {"c0".."c3": {"time" (ms of
// the source), "decibels"}}. A time is {"numerator": int, "denominator": int
// > 0} in seconds. Other keys are ignored.
//
// Ownership: owned by its one user, the audio mix manager or a capture's
// export. Threads: one thread at a time. The state below is read by the owner
// and written only by InitializeMix and MixAudio.
class AudioMixer {
 public:
  // One clip of the mix; times in seconds.
  struct AudioClip {
    // The source file, after path processing.
    std::string source;
    // Where the clip starts and ends in the mix's time line.
    RationalNumber start_time;
    RationalNumber end_time;
    // Where the clip starts and ends in the source's time line.
    RationalNumber in_time;
    RationalNumber out_time;
    RationalNumber fade_in_duration;
    RationalNumber fade_out_duration;
    // Linear gain of the clip.
    float volume_multiplier = 0;
    // The envelope's segments in JSON order; may be empty.
    std::vector<EnvelopingCurve> volume_envelope;
  };

  AudioMixer();
  AudioMixer(const AudioMixer&) = delete;
  AudioMixer& operator=(const AudioMixer&) = delete;
  virtual ~AudioMixer();

  // Parses the mix JSON (NUL-terminated) once. Refuses a null or empty text
  // and a second call (keeping the first mix); otherwise returns, and keeps in
  // `initialized`, the result of ParseAudioMixJson.
  virtual bool InitializeMix(const char* json_text);

  // Mixes the next window into out: window_length seconds, or all that is
  // left for kEntireMix, cut at the end of the mix. Returns the window's
  // length, 0/1 when the whole mix has been mixed (out is then untouched), or
  // -1/1 on failure (the position does not move). Blocks while clips load.
  virtual RationalNumber MixAudio(const RationalNumber& window_length,
                                  PCMAudioBuffer& out);

  // A new empty buffer for loading clips, owned by the caller. A seam for
  // tests.
  virtual std::unique_ptr<PCMAudioBuffer> AllocateAudioBuffer();

  // floor((mix_end_time - mix_start_time) * 48000).
  int64_t GetTotalSampleCount() const;

  bool ParseAudioMixJson(const char* json_text);
  bool ParseAudioClips(const core::json& mix);
  static bool AudioClipIsValid(const AudioClip& clip);

  bool initialized = false;
  std::string output_file;
  // Master gain.
  float volume_multiplier = 1.0f;
  RationalNumber mix_start_time;
  RationalNumber mix_end_time;
  // The start of the next window.
  RationalNumber mix_position;
  std::vector<AudioClip> clips;

 private:
  // Adds one clip's share of the window [mix_position, window_end) into the
  // accumulators. False (logged) when the clip cannot be loaded or faded.
  bool MixClip(const AudioClip& clip,
               const RationalNumber& window_end,
               PCMAudioBuffer& clip_buffer,
               std::vector<float>& left,
               std::vector<float>& right);
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_MIXING_AUDIO_MIXER_H_
