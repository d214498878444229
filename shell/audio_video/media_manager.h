// The registry of long-running media jobs that are not captures: video
// transcoders and audio mixes.
#ifndef TSQ_SHELL_AUDIO_VIDEO_MEDIA_MANAGER_H_
#define TSQ_SHELL_AUDIO_VIDEO_MEDIA_MANAGER_H_

namespace tsq_shell::audio_video {

// Keeps transcoders (ids from 900000 up) and audio mixes (ids from 400000
// up), each half under a lock of its own.
//
// Ownership: the CEF client makes one on the first media request and deletes
// it in its own destructor.
//
// Threads: any thread; each registry's lock serialises access to it.
//
// Only what the host needs is declared here; the registry's operations
// belong to the media subsystem.
class MediaManager {
 public:
  MediaManager();
  MediaManager(const MediaManager&) = delete;
  MediaManager& operator=(const MediaManager&) = delete;
  // Cancels every running transcoder and stops every audio mix, then empties
  // both registries.
  virtual ~MediaManager();
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_MEDIA_MANAGER_H_
