// The AAC exporter of this platform: M4A files through the media writer.
#ifndef TSQ_SHELL_AUDIO_VIDEO_MEDIA_IO_AAC_AUDIO_EXPORTER_H_
#define TSQ_SHELL_AUDIO_VIDEO_MEDIA_IO_AAC_AUDIO_EXPORTER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell/audio_video/media_io/aac_audio_exporter_base.h"

namespace tsq_platform::media {
class MediaWriter;
}  // namespace tsq_platform::media

namespace tsq_shell::audio_video {

// Encodes 48 kHz stereo 16-bit PCM as AAC into an M4A file.
//
// The file is written under a hidden name in the output's folder and takes
// the output path only when Finish completes it, replacing a file (or a
// link, never the link's target) that was there. Until then a file already
// at the path stays whole, and an export that fails, is abandoned or is
// destroyed unfinished leaves nothing behind. A folder at the output path is
// refused, never removed.
//
// Ownership and threads as AACAudioExporterBase. The media writer is
// synchronous: each block is encoded when WriteSamples returns.
class AACAudioExporter : public AACAudioExporterBase {
 public:
  AACAudioExporter();
  ~AACAudioExporter() override;

  bool Finish() override;

 protected:
  bool StartInternal() override;
  bool WriteSamplesInternal(const int16_t* left,
                            const int16_t* right,
                            int count) override;

  // Makes the M4A writer of a new file at path; null with the reason in
  // *error. A seam that a subclass may replace.
  virtual std::unique_ptr<tsq_platform::media::MediaWriter> CreateWriter(
      const std::string& path,
      std::string* error);

 private:
  // Cancels an unfinished writer, which removes what it wrote.
  void Abandon();

  std::unique_ptr<tsq_platform::media::MediaWriter> writer_;
  int input_ = -1;
  // The hidden name the writer's file takes when complete; empty when there
  // is no writer.
  std::string temporary_path_;
  // The interleaving buffer, grown on demand and reused between blocks.
  std::vector<int16_t> interleaved_samples_;
  // Stereo frames appended so far.
  int64_t frames_written_ = 0;
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_MEDIA_IO_AAC_AUDIO_EXPORTER_H_
