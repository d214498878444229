// Writing 48 kHz stereo 16-bit PCM into an AAC file.
#ifndef TSQ_SHELL_AUDIO_VIDEO_MEDIA_IO_AAC_AUDIO_EXPORTER_BASE_H_
#define TSQ_SHELL_AUDIO_VIDEO_MEDIA_IO_AAC_AUDIO_EXPORTER_BASE_H_

#include <cstdint>
#include <optional>
#include <string>

namespace tsq_shell::audio_video {

// The portable half of an AAC exporter: argument checks and the cutting of
// long blocks into chunks. A subclass writes the file.
//
// One exporter writes one file: Start, then WriteSamples any number of times,
// then Finish, then destroy it. An exporter that was started and not finished
// abandons its file when destroyed.
//
// Ownership: callers get one from the media factory and own it. Threads: one
// thread at a time.
class AACAudioExporterBase {
 public:
  // The most frames handed to WriteSamplesInternal at once: two seconds.
  static constexpr int kMaxFramesPerChunk = 96000;

  AACAudioExporterBase();
  AACAudioExporterBase(const AACAudioExporterBase&) = delete;
  AACAudioExporterBase& operator=(const AACAudioExporterBase&) = delete;
  virtual ~AACAudioExporterBase();

  // Begins the file at path with the AAC bit rate in bits per second. Refuses
  // an empty path, a second start and a bit rate of 0 or less. The path is
  // kept even when StartInternal fails, so an exporter starts at most once.
  bool Start(const char* path, int bitrate);

  // Writes count stereo frames, one array per channel (borrowed for the call),
  // in chunks of at most kMaxFramesPerChunk; stops at the first chunk that
  // fails. Refuses null arrays and a count of 0 or less. May block.
  bool WriteSamples(const int16_t* left, const int16_t* right, int64_t count);

  // Ends the file; true when it is complete. May block.
  virtual bool Finish() = 0;

  // "Failed writing audio to <path>: ", with "null" before Start.
  std::string GetErrorLogPreamble() const;

 protected:
  virtual bool StartInternal() = 0;
  virtual bool WriteSamplesInternal(const int16_t* left,
                                    const int16_t* right,
                                    int count) = 0;

  // Null before Start.
  const char* output_path() const {
    return output_path_ ? output_path_->c_str() : nullptr;
  }
  int bitrate() const { return bitrate_; }

 private:
  // A copy of the caller's path, so it cannot dangle while the file is open.
  std::optional<std::string> output_path_;
  int bitrate_ = 0;
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_MEDIA_IO_AAC_AUDIO_EXPORTER_BASE_H_
