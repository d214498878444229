// Joins a movie's encoded video and its sound into the finished movie.
#ifndef TSQ_SHELL_AUDIO_VIDEO_COMMON_VIDEO_EXPORTER_INTERFACE_H_
#define TSQ_SHELL_AUDIO_VIDEO_COMMON_VIDEO_EXPORTER_INTERFACE_H_

#include <cstdint>

namespace tsq_shell::audio_video {

// An exporter made by the media factory for one export: the capture finish
// calls Export() once on its worker thread and then deletes it. The files it
// reads stay the caller's to delete.
class VideoExporterInterface {
 public:
  virtual ~VideoExporterInterface() = default;

  // Writes the movie at output_path from the video track of the file at
  // video_path and, when audio_path is neither null nor empty, the sound of
  // the file at audio_path, with metadata (null or empty: none) as the
  // movie's comment. Blocks until the movie is complete or the export has
  // failed; true when the movie was written completely. The paths are
  // borrowed for the call.
  virtual bool Export(const char* video_path,
                      const char* audio_path,
                      const char* metadata,
                      const char* output_path) = 0;

  // Replaces the time limit of the copy, in nanoseconds.
  virtual void set_export_timeout_ns(uint64_t timeout_ns) = 0;
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_COMMON_VIDEO_EXPORTER_INTERFACE_H_
