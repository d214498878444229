// Reads the properties of an audio file.
#ifndef TSQ_SHELL_AUDIO_VIDEO_COMMON_AUDIO_PROPERTIES_INTERFACE_H_
#define TSQ_SHELL_AUDIO_VIDEO_COMMON_AUDIO_PROPERTIES_INTERFACE_H_

namespace tsq_shell::audio_video {

class AudioFileProperties;

// A reader made by the media factory for one query. Runs on the calling
// thread.
class AudioPropertiesInterface {
 public:
  virtual ~AudioPropertiesInterface() = default;

  // Fills properties (borrowed) from the file at path. False on any failure,
  // logged; fields set before the failure keep their new values.
  virtual bool GetAudioProperties(const char* path,
                                  AudioFileProperties* properties) = 0;
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_COMMON_AUDIO_PROPERTIES_INTERFACE_H_
