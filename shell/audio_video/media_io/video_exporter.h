// The movie exporter of this platform: joins the H.264 stream file of a
// capture and its AAC sound into a QuickTime movie through the media reader
// and writer.
#ifndef TSQ_SHELL_AUDIO_VIDEO_MEDIA_IO_VIDEO_EXPORTER_H_
#define TSQ_SHELL_AUDIO_VIDEO_MEDIA_IO_VIDEO_EXPORTER_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/media_reader.h"
#include "platform/media/media_writer.h"
#include "shell/audio_video/common/video_exporter_interface.h"
#include "shell/core/synchronization.h"

namespace tsq_shell::audio_video {

class AudioFileProperties;

// Copies the first video track of the video file packet for packet into a
// QuickTime movie (whatever the output's extension), with the metadata text
// as the movie's comment. The first sound track of the audio file is copied
// packet for packet too when it is stereo AAC, as the AAC exporter makes it;
// other sound is encoded as stereo AAC at its own sample rate and 192 kbit/s.
//
// The two tracks are copied in one loop, in the order of their decode
// times, so that the muxer never has to hold one track while the other is
// read. The copy runs on a worker thread of the export's own while Export()
// waits for it; the time-out bounds each step of the copy: the export fails
// when no sample could be copied for that long. A limit on the whole copy
// would fail long movies that are making progress: encoding the sound of a
// 10-minute movie (when it is not AAC already) takes about 20 s on two cores.
//
// The movie is written under a hidden name in the output's folder and takes
// the output path only when complete. A plain file already at the path
// stays whole until then, also when the export fails or times out; anything
// else at the path (a folder, a link) fails the export and is never
// removed. A failed or timed-out export leaves no file behind.
//
// Ownership: the caller's, for one Export(). Threads: Export() blocks its
// caller; the worker thread is joined before Export() returns.
class VideoExporter : public VideoExporterInterface {
 public:
  // The default time-out: 10 s.
  static constexpr uint64_t kDefaultExportTimeoutNs = 10000000000ull;

  VideoExporter();
  VideoExporter(const VideoExporter&) = delete;
  VideoExporter& operator=(const VideoExporter&) = delete;
  ~VideoExporter() override;

  bool Export(const char* video_path,
              const char* audio_path,
              const char* metadata,
              const char* output_path) override;
  void set_export_timeout_ns(uint64_t timeout_ns) override;

 protected:
  // ---- Seams a test may replace. ----
  // A reader of the file at path; null with the reason in *error.
  virtual std::unique_ptr<tsq_platform::media::MediaReader> CreateAssetReader(
      const std::string& path,
      std::string* error);
  // The QuickTime writer of the movie at path; null with the reason in
  // *error.
  virtual std::unique_ptr<tsq_platform::media::MediaWriter> CreateAssetWriter(
      const std::string& path,
      std::string* error);
  virtual bool GetAudioProperties(const char* path,
                                  AudioFileProperties* properties);

 private:
  class CopyThread;

  // One track's pipe: its reader, the writer input it feeds and the sample
  // read but not yet written.
  struct TrackReaderWriter {
    tsq_platform::media::MediaType type = tsq_platform::media::MediaType::kVideo;
    const char* path = nullptr;
    std::unique_ptr<tsq_platform::media::MediaReader> reader;
    int input = -1;
    // Packets copied unchanged; else decoded sound that is encoded again.
    bool copied = false;
    tsq_platform::media::MediaSample sample;
    bool has_sample = false;
    bool done = false;
  };

  std::string GetErrorLogPreamble() const;
  void LogError(const std::string& text) const;

  // An empty output path, or something at it that may not be replaced, is
  // logged and fails.
  bool CheckOutputPath();
  // The reader side of a track; false (logged) when there is none.
  bool CreateReader(tsq_platform::media::MediaType type,
                    const char* path,
                    TrackReaderWriter* track);
  // The writer with one input per track; null (logged) on failure.
  std::unique_ptr<tsq_platform::media::MediaWriter> CreateWriter();
  bool AddWriterInput(TrackReaderWriter* track);
  bool ExportVideo();

  // The worker's part: copies every sample until the tracks end, an append
  // fails or the time-out passes.
  void CopySamples();
  // Reads the track's next sample into it, or marks it done.
  void ReadNext(TrackReaderWriter* track);
  bool AppendSample(TrackReaderWriter* track);
  // The track whose waiting sample decodes first; null when all are done.
  TrackReaderWriter* NextTrack();
  // Called by the worker after each sample it copied.
  void NoteProgress();

  const char* video_path_ = nullptr;
  const char* audio_path_ = nullptr;
  const char* metadata_text_ = nullptr;
  const char* output_path_ = nullptr;
  uint64_t export_timeout_ns_ = kDefaultExportTimeoutNs;
  // Written by the worker, read by Export() after the join.
  bool all_samples_written_ = true;
  // Set by Export() (or the worker) when the time-out passed; the worker
  // stops at its next sample.
  std::atomic<bool> timed_out_{false};

  std::vector<TrackReaderWriter> tracks_;
  std::unique_ptr<tsq_platform::media::MediaWriter> writer_;

  // Guards the worker's progress and end, which Export() waits for.
  core::Mutex progress_lock_;
  core::ConditionVariable progress_signal_;
  // Written by Export() before the worker starts and by the worker; read
  // by both.
  std::chrono::steady_clock::time_point last_progress_;
  std::chrono::nanoseconds timeout_{0};
  bool copy_ended_ = false;
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_MEDIA_IO_VIDEO_EXPORTER_H_
