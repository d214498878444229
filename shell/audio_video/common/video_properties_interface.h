// Reads the properties of a video file.
#ifndef TSQ_SHELL_AUDIO_VIDEO_COMMON_VIDEO_PROPERTIES_INTERFACE_H_
#define TSQ_SHELL_AUDIO_VIDEO_COMMON_VIDEO_PROPERTIES_INTERFACE_H_

namespace tsq_shell::audio_video {

struct VideoFileProperties;

// A reader made by the media factory for one query. Runs on the calling
// thread.
class VideoPropertiesInterface {
 public:
  virtual ~VideoPropertiesInterface() = default;

  // Fills properties (borrowed) from the first video track of the file at
  // path. False on any failure; fields set before the failure keep their new
  // values.
  virtual bool GetVideoProperties(const char* path,
                                  VideoFileProperties* properties) = 0;
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_COMMON_VIDEO_PROPERTIES_INTERFACE_H_
