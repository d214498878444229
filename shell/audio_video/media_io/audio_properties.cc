/*
 * Reads an audio file's format, bit depth, bit rate and duration and turns them into one record. A
 * query checks its arguments, holds the file open while it runs, and fetches each property by
 * asking for its size first and then for its value. The media layer is reached through three
 * overridable calls, so a subclass can replace its answers. Failures are logged and returned as
 * false.
 */
#include "shell/audio_video/media_io/audio_properties.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/media/media_reader.h"
#include "shell/audio_video/common/audio_file_properties.h"
#include "shell/core/logging.h"

namespace tsq_shell::audio_video {

using tsq_platform::media::AudioDataFormat;
using tsq_platform::media::AudioFile;

class AudioProperties::AudioFileAccess {
 public:
  AudioFileAccess(AudioProperties* owner, const char* path) {
    // Assigned in the body, after file_ and status_ have been initialised, so the open call fills
    // a pointer that already exists.
    status_ = owner->AudioFileOpenURLWrapper(path, &file_);
  }
  AudioFileAccess(const AudioFileAccess&) = delete;
  AudioFileAccess& operator=(const AudioFileAccess&) = delete;
  ~AudioFileAccess() = default;

  int status() const { return status_; }
  AudioFile* file() const { return file_.get(); }

 private:
  std::unique_ptr<AudioFile> file_;
  int status_ = 0;
};

template <typename T>
bool AudioProperties::GetProperty(uint32_t property,
                                  AudioFile* file,
                                  const char* path,
                                  T* value,
                                  const T* default_value) {
  uint32_t size = 0;
  if (AudioFileGetPropertyInfoWrapper(file, property, &size) != 0) {
    TSQ_LOG(ERROR) << "Cannot get info for audio property " << property
                   << " for " << path << ".";
    return false;
  }
  // Checked before the value is fetched, because the next call writes through an untyped pointer,
  // and more bytes than *value holds would overrun it.
  if (size != sizeof(T)) {
    TSQ_LOG(ERROR) << "Audio property " << property << " for " << path
                   << " could not be retrieved due to an unexpected size ("
                   << "actual: " << size << " expected: " << sizeof(T) << ")";
    return false;
  }
  int status = AudioFileGetPropertyWrapper(file, property, &size, value);
  // The default stands in only for a property reported as unsupported; another error fails even
  // when a default is given. The size query above has to succeed first in either case.
  if (status == tsq_platform::media::kAudioFilePropertyUnsupported &&
      default_value) {
    *value = *default_value;
    return true;
  }
  if (status == 0)
    return true;
  TSQ_LOG(ERROR) << "Failed to get expected audio property " << property
                 << " from " << path << ". Status code: " << status;
  return false;
}

bool AudioProperties::GetAudioProperties(const char* path,
                                         AudioFileProperties* properties) {
  if (!properties) {
    TSQ_LOG(ERROR) << "Invalid properties passed to GetAudioProperties";
    return false;
  }
  if (!path || !*path) {
    TSQ_LOG(ERROR) << "Invalid file path passed to GetAudioProperties";
    return false;
  }
  AudioFileAccess access(this, path);
  // Both are checked: a status of 0 without a file would otherwise lead to calls through a null
  // pointer.
  if (access.status() != 0 || !access.file()) {
    TSQ_LOG(ERROR) << "Cannot get audio properties for " << path << ": "
                   << "unable to open URL. Status code: " << access.status();
    return false;
  }
  AudioDataFormat format;
  const int32_t no_bit_depth = 0;
  int32_t bit_depth = 0;
  uint32_t bit_rate = 0;
  double seconds = 0;
  // The first failure ends the chain, with *properties still untouched. The null pointers are
  // typed because T is deduced from both arguments, which a plain nullptr would not allow. The bit
  // depth alone has a default, 0.
  if (!GetProperty(tsq_platform::media::kAudioFileDataFormat, access.file(),
                   path, &format,
                   static_cast<const AudioDataFormat*>(nullptr)) ||
      !GetProperty(tsq_platform::media::kAudioFileSourceBitDepth, access.file(),
                   path, &bit_depth, &no_bit_depth) ||
      !GetProperty(tsq_platform::media::kAudioFileBitRate, access.file(), path,
                   &bit_rate, static_cast<const uint32_t*>(nullptr)) ||
      !GetProperty(tsq_platform::media::kAudioFileEstimatedDuration,
                   access.file(), path, &seconds,
                   static_cast<const double*>(nullptr)))
    return false;
  // The duration is a fraction over the sample rate; without a rate it
  // would have no denominator.
  const int sample_rate = static_cast<int>(format.sample_rate);
  // A rate of 0.5 is 0 after the cast and is refused. The finite test is needed for NaN, for which
  // seconds < 0 is false.
  if (sample_rate <= 0 || !std::isfinite(seconds) || seconds < 0) {
    TSQ_LOG(ERROR) << "Cannot get audio properties for " << path
                   << ": no sample rate or duration";
    return false;
  }
  // The checks are over, so the caller gets a complete record or an untouched one. The duration
  // keeps the sample rate as its denominator: 2.5 s at 44100 Hz becomes 110250/44100.
  properties->channels = static_cast<int>(format.channels_per_frame);
  properties->sample_rate = sample_rate;
  properties->bits_per_sample = bit_depth;
  // Capped before the cast: a rate of 3000000000 does not fit an int and is stored as 2147483647.
  properties->bit_rate = static_cast<int>(std::min<uint32_t>(
      bit_rate, static_cast<uint32_t>(std::numeric_limits<int>::max())));
  // In 64 bits: a 32-bit count of samples ends after about 12 hours.
  properties->duration =
      RationalNumber(static_cast<int64_t>(seconds * format.sample_rate),
                     static_cast<uint64_t>(sample_rate));
  return true;
}

int AudioProperties::AudioFileOpenURLWrapper(const char* path,
                                             std::unique_ptr<AudioFile>* file) {
  return AudioFile::Open(path, file);
}

int AudioProperties::AudioFileGetPropertyInfoWrapper(AudioFile* file,
                                                     uint32_t property,
                                                     uint32_t* size) {
  return file->GetPropertyInfo(property, size);
}

int AudioProperties::AudioFileGetPropertyWrapper(AudioFile* file,
                                                 uint32_t property,
                                                 uint32_t* size,
                                                 void* value) {
  return file->GetProperty(property, size, value);
}

}  // namespace tsq_shell::audio_video
