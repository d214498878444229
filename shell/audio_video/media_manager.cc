/*
 * Keeps transcoders and audio mixes in two maps keyed by id, each with its own lock and counter. A
 * create call gets its job from a virtual Allocate method and files it as a shared pointer, which
 * the Get methods copy out. Removal moves the registry's share into a local, stops the job under
 * the lock and lets the share go after unlocking. Running mixes are counted apart from registered
 * ones, through RunningMix claims.
 */
#include "shell/audio_video/media_manager.h"

#include <utility>

#include "shell/audio_video/common/av_factory.h"
#include "shell/audio_video/common/media_limits.h"
#include "shell/audio_video/factory/create_av_factory.h"
#include "shell/audio_video/media_io/video_transcoder_base.h"
#include "shell/audio_video/mixing/audio_mix_manager.h"
#include "shell/core/logging.h"

namespace tsq_shell::audio_video {

// One limit serves both halves, but each compares its own count with it: a limit of 2 allows two
// unfinished transcoders and two running mixes together.
MediaManager::MediaManager() : max_jobs_(MaxConcurrentMediaJobs()) {}

MediaManager::RunningMix::RunningMix(MediaManager* manager)
    : manager_(manager) {
  // The check and the increment share one lock, so two mixes starting together cannot both take
  // the last place. With a limit of 2, the third claim sees 2 >= 2 and leaves the count at 2.
  core::MutexLock lock(&manager_->mix_lock_);
  if (manager_->running_mixes_ >= manager_->max_jobs_) {
    TSQ_LOG(ERROR) << "Refused an audio mix: " << manager_->running_mixes_
                   << " mixes are running already";
    return;
  }
  ++manager_->running_mixes_;
  admitted_ = true;
}

MediaManager::RunningMix::~RunningMix() {
  // A refused claim never raised the count, so lowering it here would give away a place that
  // another mix still holds.
  if (!admitted_)
    return;
  core::MutexLock lock(&manager_->mix_lock_);
  --manager_->running_mixes_;
}

MediaManager::~MediaManager() {
  StopAllTranscoders();
  StopAllAudioMixers();
}

int MediaManager::CreateVideoTranscoder(
    scoped_refptr<file_io::FileIOManagerBase> file_io_manager) {
  if (!file_io_manager) {
    TSQ_LOG(ERROR) << "Null file manager pointer passed to "
                      "CreateVideoTranscoder";
    return -1;
  }
  // Held from the count to the insertion, so concurrent calls cannot both pass the limit.
  core::MutexLock lock(&transcoder_lock_);
  int unfinished = 0;
  // Transcoders in other states stay registered until removed but use no place, whereas one that
  // was created and never started does.
  for (const auto& [id, transcoder] : transcoders_) {
    const VideoTranscoderBase::TranscodeState state = transcoder->state();
    if (state == VideoTranscoderBase::kUninitialized ||
        state == VideoTranscoderBase::kInitialized ||
        state == VideoTranscoderBase::kRunning) {
      ++unfinished;
    }
  }
  if (unfinished >= max_jobs_) {
    TSQ_LOG(ERROR) << "Refused a video transcode: " << unfinished
                   << " transcodes are unfinished already";
    return kBusy;
  }
  std::unique_ptr<VideoTranscoderBase> transcoder =
      AllocateTranscoder(std::move(file_io_manager));
  if (!transcoder)
    return -1;
  const int id = next_transcoder_id_++;
  transcoders_[id] = std::move(transcoder);
  return id;
}

std::shared_ptr<VideoTranscoderBase> MediaManager::GetVideoTranscoder(int id) {
  core::MutexLock lock(&transcoder_lock_);
  auto it = transcoders_.find(id);
  return it == transcoders_.end() ? nullptr : it->second;
}

bool MediaManager::RemoveTranscoder(int id) {
  std::shared_ptr<VideoTranscoderBase> removed;
  {
    core::MutexLock lock(&transcoder_lock_);
    auto it = transcoders_.find(id);
    if (it == transcoders_.end())
      return false;
    removed = std::move(it->second);
    transcoders_.erase(it);
    if (removed->state() == VideoTranscoderBase::kRunning)
      removed->Cancel();
  }
  // The registry's share goes here, outside the lock; a request still using
  // the transcoder keeps it alive until it is done.
  return true;
}

void MediaManager::StopAllTranscoders() {
  std::map<int, std::shared_ptr<VideoTranscoderBase>> removed;
  {
    core::MutexLock lock(&transcoder_lock_);
    // The swap empties the registry in one step, and the local map, declared outside the lock's
    // block, releases the shares after unlocking.
    removed.swap(transcoders_);
    for (auto& [id, transcoder] : removed) {
      if (transcoder->state() == VideoTranscoderBase::kRunning)
        transcoder->Cancel();
    }
  }
}

int MediaManager::CreateAudioMixManager() {
  core::MutexLock lock(&mix_lock_);
  std::unique_ptr<AudioMixManager> mix = AllocateAudioMixManager();
  if (!mix)
    return -1;
  const int id = next_mix_id_++;
  mixes_[id] = std::move(mix);
  return id;
}

std::shared_ptr<AudioMixManager> MediaManager::GetAudioMixManager(int id) {
  core::MutexLock lock(&mix_lock_);
  auto it = mixes_.find(id);
  return it == mixes_.end() ? nullptr : it->second;
}

bool MediaManager::RemoveAudioMixManager(int id) {
  std::shared_ptr<AudioMixManager> removed;
  {
    core::MutexLock lock(&mix_lock_);
    auto it = mixes_.find(id);
    if (it == mixes_.end())
      return false;
    removed = std::move(it->second);
    mixes_.erase(it);
    // Unlike a transcoder, a mix is stopped whatever its state.
    removed->Stop();
  }
  return true;
}

void MediaManager::StopAllAudioMixers() {
  std::map<int, std::shared_ptr<AudioMixManager>> removed;
  {
    core::MutexLock lock(&mix_lock_);
    removed.swap(mixes_);
    for (auto& [id, mix] : removed)
      mix->Stop();
  }
}

std::unique_ptr<VideoTranscoderBase> MediaManager::AllocateTranscoder(
    scoped_refptr<file_io::FileIOManagerBase> file_io_manager) {
  return std::unique_ptr<VideoTranscoderBase>(
      CreateAvFactory()->CreateVideoTranscoder(std::move(file_io_manager)));
}

std::unique_ptr<AudioMixManager> MediaManager::AllocateAudioMixManager() {
  return std::make_unique<AudioMixManager>();
}

}  // namespace tsq_shell::audio_video
