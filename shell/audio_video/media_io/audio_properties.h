// Audio properties of files the media layer reads (everything but WebM).
#ifndef TSQ_SHELL_AUDIO_VIDEO_MEDIA_IO_AUDIO_PROPERTIES_H_
#define TSQ_SHELL_AUDIO_VIDEO_MEDIA_IO_AUDIO_PROPERTIES_H_

#include <cstdint>
#include <memory>

#include "shell/audio_video/common/audio_properties_interface.h"

namespace tsq_platform::media {
class AudioFile;
}

namespace tsq_shell::audio_video {

// Describes the first sound track of a movie or sound file through the media
// layer's audio file properties. Made by the platform media factory, and by
// the movie exporter directly, for one query; runs on the calling thread.
class AudioProperties : public AudioPropertiesInterface {
 public:
  AudioProperties() = default;
  AudioProperties(const AudioProperties&) = delete;
  AudioProperties& operator=(const AudioProperties&) = delete;
  ~AudioProperties() override = default;

  bool GetAudioProperties(const char* path,
                          AudioFileProperties* properties) override;

 protected:
  // Seams over the media layer, each one call; they return its status, 0 on
  // success. Open fills *file with a file the caller owns.
  virtual int AudioFileOpenURLWrapper(
      const char* path,
      std::unique_ptr<tsq_platform::media::AudioFile>* file);
  virtual int AudioFileGetPropertyInfoWrapper(
      tsq_platform::media::AudioFile* file,
      uint32_t property,
      uint32_t* size);
  virtual int AudioFileGetPropertyWrapper(tsq_platform::media::AudioFile* file,
                                          uint32_t property,
                                          uint32_t* size,
                                          void* value);

 private:
  // Holds the file open for one query.
  class AudioFileAccess;

  // Reads one property of type T into *value: its size must be sizeof(T).
  // When the file does not have it and a default is given, *value becomes
  // the default. False, logged, on any other failure.
  template <typename T>
  bool GetProperty(uint32_t property,
                   tsq_platform::media::AudioFile* file,
                   const char* path,
                   T* value,
                   const T* default_value);
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_MEDIA_IO_AUDIO_PROPERTIES_H_
