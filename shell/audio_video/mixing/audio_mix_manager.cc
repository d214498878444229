/*
 * Runs one audio mix as a small state machine: Initialize makes the mixer and the exporter, and
 * CreateAndExportMix claims the job, starts the output file and calls MixNextWindow until the
 * status leaves kMixing. Each window goes from the mixer into a PCMAudioBuffer, from there to the
 * exporter, and is then measured into waveform bytes. The status alone steers the loop, so a
 * failure, the last window or a Stop from another thread ends it at the next check. mix_finished_
 * tells a waiting Stop that the run is over.
 */
#include "shell/audio_video/mixing/audio_mix_manager.h"

#include <sys/time.h>
#include <climits>
#include <cmath>

#include "shell/audio_video/common/av_factory.h"
#include "shell/audio_video/factory/create_av_factory.h"
#include "shell/audio_video/media_io/aac_audio_exporter_base.h"
#include "shell/audio_video/mixing/audio_mixer.h"
#include "shell/audio_video/mixing/pcm_audio_buffer.h"
#include "shell/core/logging.h"

namespace tsq_shell::audio_video {
namespace {

const RationalNumber kZero(0, 1);

}  // namespace

AudioMixManager::AudioMixManager() = default;

AudioMixManager::~AudioMixManager() = default;

bool AudioMixManager::Initialize(const char* json_text) {
  if (GetStatus() != kUninitialized) {
    TSQ_LOG(ERROR) << "AudioMixManager reinitialization attempted";
    SetStatus(kFailed);
    return false;
  }
  mixer_ = CreateAudioMixer();
  if (!mixer_ || !mixer_->InitializeMix(json_text)) {
    TSQ_LOG(ERROR) << "AudioMixManager failed to initialize audio mixer";
    SetStatus(kFailed);
    return false;
  }
  exporter_ = CreateAudioExporter();
  if (!exporter_) {
    TSQ_LOG(ERROR) << "AudioMixManager failed to allocate audio exporter";
    SetStatus(kFailed);
    return false;
  }
  SetStatus(kInitialized);
  return true;
}

void AudioMixManager::Start() {
  if (GetStatus() != kInitialized) {
    TSQ_LOG(ERROR) << "AudioMixManager failed because it was not initialized";
    SetStatus(kFailed);
    return;
  }
  if (!exporter_->Start(mixer_->output_file.c_str(), kBitrate)) {
    TSQ_LOG(ERROR) << "Audio exporter failed to start for file "
                   << mixer_->output_file;
    SetStatus(kFailed);
    return;
  }
  // A Stop that came in while the exporter was starting wins: the status stays kStopped and the
  // mixing loop is not entered.
  SetStatus(kMixing);
}

// Messages end in "file " because the output path is appended. mixer_ must exist, so Initialize
// logs its own failures instead.
void AudioMixManager::Fail(const char* message) {
  TSQ_LOG(ERROR) << message << mixer_->output_file;
  SetStatus(kFailed);
}

void AudioMixManager::MixNextWindow(std::vector<int8_t>* left_waveform,
                                    std::vector<int8_t>* right_waveform,
                                    int total) {
  if (GetStatus() != kMixing)
    return;
  const RationalNumber window = GetMixWindowLength();
  PCMAudioBuffer buffer;
  const RationalNumber mixed = mixer_->MixAudio(window, buffer);
  // A negative length is the mixer's failure signal; zero is a valid empty window.
  if (mixed < kZero) {
    Fail("AudioMixManager failed to mix file ");
    return;
  }
  const int64_t count = buffer.GetSampleCount();
  if (count > 0 && !exporter_->WriteSamples(buffer.left().data(),
                                            buffer.right().data(), count)) {
    Fail("AudioMixManager failed to write to file ");
    return;
  }

  // The window's share of the waveform's buckets. The fractions left over by
  // the windows are carried so that the shares add up to the total. A mix
  // shorter than one sample has no share to give.
  int64_t buckets = 0;
  const int64_t total_samples = mixer_->GetTotalSampleCount();
  if (total_samples > 0) {
    const double share =
        static_cast<double>(count) *
        (static_cast<double>(total) / static_cast<double>(total_samples));
    // With 75 s and 4 buckets, each 30 s window has a share of 1.6: the first gives 1 and carries
    // 0.6, the second reaches 1.2, gives 2 and carries 0.2.
    const double fraction = share - std::floor(share) + waveform_fraction_;
    if (fraction >= 1) {
      waveform_fraction_ = fraction - 1;
      buckets = static_cast<int64_t>(std::trunc(share + 1));
    } else {
      waveform_fraction_ = fraction;
      buckets = static_cast<int64_t>(std::trunc(share));
    }
  }
  // An empty window is skipped, but one with samples needs at least one bucket or the mix fails.
  if (count > 0 && !buffer.GetWaveformData(
                       static_cast<int>(std::min<int64_t>(
                           std::max<int64_t>(buckets, INT_MIN), INT_MAX)),
                       left_waveform, right_waveform)) {
    Fail("AudioMixManager failed to get waveform data for file ");
    return;
  }

  // A window shorter than asked for is the last one. A mix that ends exactly on a window boundary
  // needs one more, empty, window to get here.
  if (mixed < window) {
    if (exporter_->Finish())
      SetStatus(kComplete);
    else
      Fail("AudioMixManager failed to finish exporting to file ");
  }
}

bool AudioMixManager::CreateAndExportMix(std::vector<int8_t>* waveform,
                                         int total) {
  {
    // The claim and the running flag are one step: a second request for the
    // same mix that arrives while this one runs must neither start the mixer
    // again nor touch this run's status.
    core::MutexLock lock(&finish_lock_);
    if (!mix_finished_) {
      TSQ_LOG(ERROR) << "AudioMixManager failed because it was not initialized";
      return false;
    }
    mix_finished_ = false;
  }
  Start();
  std::vector<int8_t> right;
  while (GetStatus() == kMixing)
    MixNextWindow(waveform, &right, total);

  // Rounding can leave the windows' shares one bucket short of the total;
  // the last bucket of each channel stands in for it.
  if (GetStatus() == kComplete && !right.empty() &&
      static_cast<int64_t>(right.size()) < 2 * static_cast<int64_t>(total)) {
    // A bucket is a (min, max) pair, so a full channel has 2 * total bytes: 27 buckets need 54,
    // and 26 leave 52. At most one pair is added.
    const int8_t left_min = (*waveform)[waveform->size() - 2];
    const int8_t left_max = (*waveform)[waveform->size() - 1];
    waveform->push_back(left_min);
    waveform->push_back(left_max);
    const int8_t right_min = right[right.size() - 2];
    const int8_t right_max = right[right.size() - 1];
    right.push_back(right_min);
    right.push_back(right_max);
  }
  waveform->insert(waveform->end(), right.begin(), right.end());

  // Reached after a failed Start too; otherwise Stop would wait until its deadline for a run that
  // has ended.
  core::MutexLock lock(&finish_lock_);
  mix_finished_ = true;
  finish_condition_.SignalAll();
  return GetStatus() != kFailed;
}

void AudioMixManager::Stop() {
  // Set before waiting, so that the mixing loop sees it at its next check and can end.
  SetStatus(kStopped);
  core::MutexLock lock(&finish_lock_);
  if (mix_finished_)
    return;
  struct timeval now;
  gettimeofday(&now, nullptr);
  const struct timespec deadline = core::ComputeDeadline(now, stop_timeout_ms_);
  // Wakes without a signal are waited out against the one deadline.
  while (!mix_finished_) {
    if (!finish_condition_.WaitUntil(&finish_lock_, deadline)) {
      if (!mix_finished_)
        TSQ_LOG(ERROR) << "AudioMixManager timed out waiting for mix to stop";
      return;
    }
  }
}

std::unique_ptr<AACAudioExporterBase> AudioMixManager::CreateAudioExporter() {
  std::unique_ptr<AvFactory> factory = CreateAvFactory();
  return std::unique_ptr<AACAudioExporterBase>(
      factory ? factory->CreateAACAudioExporter() : nullptr);
}

std::unique_ptr<AudioMixer> AudioMixManager::CreateAudioMixer() {
  return std::make_unique<AudioMixer>();
}

RationalNumber AudioMixManager::GetMixWindowLength() {
  return kAudioMixWindowLength;
}

AudioMixManager::Status AudioMixManager::GetStatus() {
  core::MutexLock lock(&status_lock_);
  return status_;
}

void AudioMixManager::SetStatus(Status status) {
  core::MutexLock lock(&status_lock_);
  // Test and write share one hold of the lock, so a kComplete from the mixing thread cannot
  // overwrite a Stop that came just before.
  if (status_ != kStopped)
    status_ = status;
}

}  // namespace tsq_shell::audio_video
