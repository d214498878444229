// The registry of long-running media jobs that are not captures: video
// transcoders and audio mixes.
#ifndef TSQ_SHELL_AUDIO_VIDEO_MEDIA_MANAGER_H_
#define TSQ_SHELL_AUDIO_VIDEO_MEDIA_MANAGER_H_

#include <map>
#include <memory>

#include "platform/cef/cef_base.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/synchronization.h"

namespace tsq_shell::audio_video {

class AudioMixManager;
class VideoTranscoderBase;

// Keeps transcoders (ids from 900000 up) and audio mixes (ids from 400000
// up), each half under a lock of its own, so that a later media request
// finds the job an earlier one created. Ids are never reused, and an id is
// taken only when a job is registered.
//
// Ownership: the jobs are held by shared ownership. Get* hands the caller a
// share, so a job that a concurrent request removes stays alive until its
// last user lets it go; a removal stops (cancels) the job first, so that user
// sees it stopped. The destructor stops and releases every job.
//
// Threads: any thread. The two halves never take each other's lock. A
// removal holds its half's lock while the job stops, so other requests of
// that half wait meanwhile.
class MediaManager {
 public:
  static constexpr int kFirstTranscoderId = 900000;
  static constexpr int kFirstAudioMixId = 400000;
  // CreateVideoTranscoder's answer while as many transcodes as the machine
  // may run are unfinished.
  static constexpr int kBusy = -2;

  // A mix's claim on one of the running-mix places, held while it runs.
  class RunningMix {
   public:
    // manager is not owned and must outlive this object.
    explicit RunningMix(MediaManager* manager);
    RunningMix(const RunningMix&) = delete;
    RunningMix& operator=(const RunningMix&) = delete;
    ~RunningMix();
    // False when every place was taken (logged); the mix must not run.
    bool admitted() const { return admitted_; }

   private:
    MediaManager* const manager_;
    bool admitted_ = false;
  };

  MediaManager();
  MediaManager(const MediaManager&) = delete;
  MediaManager& operator=(const MediaManager&) = delete;
  // Cancels every running transcoder and stops every audio mix, then empties
  // both registries.
  virtual ~MediaManager();

  // Registers a new, uninitialised transcoder that writes through
  // `file_io_manager`; its id, or -1 for a null manager (logged) or when no
  // transcoder can be made, or kBusy (logged) while max_jobs() transcoders
  // are unfinished.
  int CreateVideoTranscoder(
      scoped_refptr<file_io::FileIOManagerBase> file_io_manager);
  // A share of the transcoder of `id`; null for an id not registered.
  std::shared_ptr<VideoTranscoderBase> GetVideoTranscoder(int id);
  // Cancels the transcoder of `id` when it is running and drops the
  // registry's share; false for an id not registered.
  bool RemoveTranscoder(int id);
  // Cancels every running transcoder in id order, then empties the registry.
  void StopAllTranscoders();

  // Registers a new audio mix in its initial state; its id, or -1 when none
  // can be made.
  int CreateAudioMixManager();
  // A share of the mix of `id`; null for an id not registered.
  std::shared_ptr<AudioMixManager> GetAudioMixManager(int id);
  // Stops the mix of `id` (waiting a bounded time for a running mix to end)
  // and drops the registry's share; false for an id not registered.
  bool RemoveAudioMixManager(int id);
  // Stops every mix in id order, then empties the registry.
  void StopAllAudioMixers();

  // How many transcodes, and how many mixes, may run at once.
  int max_jobs() const { return max_jobs_; }
  void set_max_jobs_for_testing(int jobs) { max_jobs_ = jobs; }

 protected:
  // Seams that make the jobs; null when none can be made. By default the
  // platform media factory's transcoder and a plain mix manager.
  virtual std::unique_ptr<VideoTranscoderBase> AllocateTranscoder(
      scoped_refptr<file_io::FileIOManagerBase> file_io_manager);
  virtual std::unique_ptr<AudioMixManager> AllocateAudioMixManager();

 private:
  core::Mutex transcoder_lock_;
  // Guarded by transcoder_lock_.
  std::map<int, std::shared_ptr<VideoTranscoderBase>> transcoders_;
  int next_transcoder_id_ = kFirstTranscoderId;

  int max_jobs_;  // Set at construction, or by a test before any request.

  core::Mutex mix_lock_;
  // Guarded by mix_lock_.
  std::map<int, std::shared_ptr<AudioMixManager>> mixes_;
  int next_mix_id_ = kFirstAudioMixId;
  int running_mixes_ = 0;
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_MEDIA_MANAGER_H_
