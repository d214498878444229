// Decodes the first sound track of a movie or sound file into the shell's
// working format through the media layer.
#ifndef TSQ_SHELL_AUDIO_VIDEO_MEDIA_IO_PCM_AUDIO_LOADER_H_
#define TSQ_SHELL_AUDIO_VIDEO_MEDIA_IO_PCM_AUDIO_LOADER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell/audio_video/common/pcm_audio_loader_interface.h"
#include "shell/core/rational_number.h"

namespace tsq_platform::media {
class MediaReader;
struct MediaSample;
struct MediaTrack;
struct TrackOutputSettings;
}  // namespace tsq_platform::media

namespace tsq_shell::audio_video {

// Loads any file the media layer reads (all but WebM, which has its own
// loader): the layer decodes and converts to 48000 Hz stereo 16-bit, the
// loader reads a little beyond both ends of the range so that decoder delay
// and resampling never shift the first samples, and trims each block to the
// range exactly. A mono track is heard on both sides at full level, as with
// the WebM loader.
//
// Made by the platform media factory for one load and deleted after it; the
// whole load runs on the calling thread.
class PCMAudioLoader : public PCMAudioLoaderInterface {
 public:
  PCMAudioLoader() = default;
  PCMAudioLoader(const PCMAudioLoader&) = delete;
  PCMAudioLoader& operator=(const PCMAudioLoader&) = delete;
  ~PCMAudioLoader() override = default;

  bool LoadAudioFile(const char* path,
                     const RationalNumber& start,
                     const RationalNumber& end,
                     PCMAudioSampleReceiverInterface& receiver) override;

 protected:
  // Seams over the media layer, each one call. The track output: the
  // reader's SetTrackOutput. StartReading: the reader's. CopyBlockBufferData
  // copies length bytes of the sample's sound from offset; 0 or an error
  // status.
  virtual bool CreateTrackOutput(
      tsq_platform::media::MediaReader* reader,
      const tsq_platform::media::MediaTrack& track,
      const tsq_platform::media::TrackOutputSettings& settings);
  virtual bool StartReading(tsq_platform::media::MediaReader* reader);
  virtual int CopyBlockBufferData(
      const tsq_platform::media::MediaSample& sample,
      size_t offset,
      size_t length,
      uint8_t* destination);

 private:
  // "Cannot load <path> from <start> to <end>: ".
  std::string GetErrorLogPreamble() const;
  // A reader whose output is the first sound track as PCM; null, logged,
  // when there is none.
  std::unique_ptr<tsq_platform::media::MediaReader>
  CreateReaderForFirstAudioTrack(const char* path);
  // Hands the samples of [start, end) to the receiver; end may be
  // kEndOfMedia.
  bool ReceiveSamples(tsq_platform::media::MediaReader* reader,
                      const RationalNumber& start,
                      const RationalNumber& end,
                      PCMAudioSampleReceiverInterface& receiver);

  // The load in progress, for the log preamble.
  std::string path_;
  RationalNumber start_;
  RationalNumber end_;
  // Reused from block to block.
  std::vector<uint8_t> scratch_;
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_MEDIA_IO_PCM_AUDIO_LOADER_H_
