// The AAC exporter of this platform: M4A files through the media writer.
#ifndef TSQ_SHELL_AUDIO_VIDEO_MEDIA_IO_AAC_AUDIO_EXPORTER_H_
#define TSQ_SHELL_AUDIO_VIDEO_MEDIA_IO_AAC_AUDIO_EXPORTER_H_

#include <cstdint>
#include <memory>
#include <string>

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
// Encoding runs on a thread of the exporter's own, so that the caller can
// prepare the next blocks meanwhile: WriteSamples queues its blocks and
// returns, waiting only while 30 seconds of sound are still queued. A block
// that fails to encode fails the next WriteSamples or Finish. The media
// writer is touched by one thread at a time: the encoding thread while it
// runs, the caller before it starts and after it has been joined.
//
// Ownership as AACAudioExporterBase; its calls come from one thread at a
// time.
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
  class EncodingThread;

  // Ends the encoding thread (dropping what it has not encoded yet), then
  // cancels an unfinished writer, which removes what it wrote.
  void Abandon();

  std::unique_ptr<tsq_platform::media::MediaWriter> writer_;
  int input_ = -1;
  // Runs from a successful start until Finish or Abandon.
  std::unique_ptr<EncodingThread> encoder_;
  // The hidden name the writer's file takes when complete; empty when there
  // is no writer.
  std::string temporary_path_;
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_MEDIA_IO_AAC_AUDIO_EXPORTER_H_
