// One audio mix job: mixing a whole mix window by window into an AAC file and
// measuring its waveform on the way.
#ifndef TSQ_SHELL_AUDIO_VIDEO_MIXING_AUDIO_MIX_MANAGER_H_
#define TSQ_SHELL_AUDIO_VIDEO_MIXING_AUDIO_MIX_MANAGER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "shell/core/rational_number.h"
#include "shell/core/synchronization.h"

namespace tsq_shell::audio_video {

class AACAudioExporterBase;
class AudioMixer;

// Runs one mix from start to end: parses it through its own AudioMixer, mixes
// it in windows of GetMixWindowLength(), writes each window to an AAC
// exporter at 192000 bit/s and appends each window's share of the waveform.
//
// Status: kUninitialized -> Initialize -> kInitialized -> Start -> kMixing ->
// kComplete once the last window is written and the file finished; any
// failing step gives kFailed. Stop gives kStopped, which is final: nothing
// that fails or completes afterwards changes it.
//
// Ownership: held by shared ownership (the media registry and each request
// working on the mix). Stop waits a bounded time for a running mix, so the
// mix may outlive the stop; whoever holds the last reference frees it, never
// while CreateAndExportMix runs.
//
// Threads: Initialize and CreateAndExportMix run on one worker thread, which
// alone touches the mixer, the exporter and the waveform fraction. Stop and
// GetStatus may run on any thread. The status lock guards only the status
// and is never held across work; the finish lock guards mix_finished_. The
// two are never held together.
class AudioMixManager {
 public:
  enum Status {
    kFailed = 0,
    kComplete = 1,
    kInitialized = 2,
    kMixing = 3,
    kStopped = 4,
    kUninitialized = 5,
  };

  // The AAC bit rate of every mix.
  static constexpr int kBitrate = 192000;
  // The longest Stop waits for a running mix to reach a window boundary.
  static constexpr int kStopTimeoutMs = 5000;

  AudioMixManager();
  AudioMixManager(const AudioMixManager&) = delete;
  AudioMixManager& operator=(const AudioMixManager&) = delete;
  // Deletes the exporter (abandoning an unfinished file) and the mixer
  // without stopping.
  virtual ~AudioMixManager();

  // Parses the mix JSON and makes the exporter. Succeeds once; any second
  // call fails the manager.
  bool Initialize(const char* json_text);

  // Starts the AAC file at the mix's output path.
  void Start();

  // Mixes, writes and measures the next window, appending its waveform pairs
  // to the two channel vectors; total is the waveform's bucket count for the
  // whole mix. Does nothing unless the status is kMixing.
  void MixNextWindow(std::vector<int8_t>* left_waveform,
                     std::vector<int8_t>* right_waveform,
                     int total);

  // Runs the whole mix on the calling thread and appends its waveform of
  // total buckets per channel (the left channel's pairs, then the right's) to
  // waveform. True unless the mix failed; a mix stopped part-way gives true
  // and the waveform of the windows mixed so far. Blocks until done. A call
  // made while another runs fails at once and leaves that run alone.
  bool CreateAndExportMix(std::vector<int8_t>* waveform, int total);

  // Makes the status kStopped and waits up to kStopTimeoutMs (see
  // set_stop_timeout_ms_for_testing) for a running CreateAndExportMix to end.
  // Any thread but the mixing one.
  virtual void Stop();

  // Seams a subclass may replace. Each returns a new object the caller owns.
  virtual std::unique_ptr<AACAudioExporterBase> CreateAudioExporter();
  virtual std::unique_ptr<AudioMixer> CreateAudioMixer();
  virtual RationalNumber GetMixWindowLength();

  Status GetStatus();
  // Changes the status unless it is kStopped.
  void SetStatus(Status status);

  void set_stop_timeout_ms_for_testing(int ms) { stop_timeout_ms_ = ms; }

 private:
  void Fail(const char* message);

  // Touched by the mixing thread only.
  std::unique_ptr<AudioMixer> mixer_;
  std::unique_ptr<AACAudioExporterBase> exporter_;
  double waveform_fraction_ = 0;
  int stop_timeout_ms_ = kStopTimeoutMs;

  core::Mutex status_lock_;
  Status status_ = kUninitialized;  // Guarded by status_lock_.

  core::Mutex finish_lock_;
  core::ConditionVariable finish_condition_;
  bool mix_finished_ = true;  // Guarded by finish_lock_.
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_MIXING_AUDIO_MIX_MANAGER_H_
