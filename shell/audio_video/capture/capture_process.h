// One export job of the web app: a set of off-screen capture browsers that
// render the same capture page, and the encoders that turn the frames they
// paint into movies and GIF files.
#ifndef TSQ_SHELL_AUDIO_VIDEO_CAPTURE_CAPTURE_PROCESS_H_
#define TSQ_SHELL_AUDIO_VIDEO_CAPTURE_CAPTURE_PROCESS_H_

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/cef/cef_base.h"
#include "shell/audio_video/capture/capture_api.h"
#include "shell/audio_video/encoding/encoder_options_base.h"
#include "shell/audio_video/encoding/encoding_frame_queue.h"
#include "shell/audio_video/encoding/video_encoder_base.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/geometry.h"
#include "shell/core/synchronization.h"

namespace tsq_shell::core {
class PlatformUtilsBase;
}

namespace tsq_shell::audio_video {

class AACAudioExporterBase;
class AudioMixer;
class CaptureBrowser;
class VideoExporterInterface;

// Owns the capture browsers of one export, the frame queue they all paint
// into and one encoder per output path. Browsers that write to the same
// output path share its encoder, so a movie is rendered by several browsers
// in parallel, each taking its share of the frames. When the last browser of
// a movie reports its part done, the encoder is finished, the sound track is
// mixed into an AAC file, the movie exporter joins both into the output and
// the intermediate files are removed.
//
// Intermediate files: the movie's video and sound are written next to the
// output under hidden names made from its "_video" and "_audio" names (see
// GetIntermediateFilePath) and this process's id, in the form the file
// service gives its temporaries: ".movie_video.mov.tsq-PID-N-NS". The
// process reserves each by creating an empty file there first, so it never
// replaces or deletes a file it did not make. It removes its reservations
// when the record ends: after the export, at Stop and CaptureFailed, and at
// destruction. Encoders and exporters write hidden files that take their
// names only when complete, so a stopped or failed capture leaves nothing
// behind; what a killed one left is swept by the next capture into that
// folder once its process has ended and it has been untouched for a minute.
// Only the log names them: the page and the web app see ids, statuses and
// the output path.
//
// Ownership: reference counted. The manager holds one reference, each
// browser holds one on its process, and the process one on each browser
// until Stop releases them; callers of the manager's GetCaptureProcess get a
// reference of their own.
//
// Threads: the CaptureApi calls come from the capture page's request
// workers, several browsers at once; the rest from media request workers.
// Lock order: the encoder lock may be held while the browser lock is taken
// (Stop); the browser lock is never held while the encoder lock is taken.
// Frame storing, capture starts and the video status are serialised under
// the encoder lock. The last writer's finish and the export run outside it,
// with the record marked as exporting; Stop and CaptureFailed wait for them.
class CaptureProcess : public CaptureApi {
 public:
  enum CaptureType : int {
    kVideoCapture = 1,
    kGifCapture = 2,
  };

  // One per encoder.
  struct VideoCaptureState {
    VideoCaptureState();
    VideoCaptureState(VideoCaptureState&&);
    VideoCaptureState& operator=(VideoCaptureState&&);
    ~VideoCaptureState();

    std::unique_ptr<VideoEncoderBase> encoder;
    // Browsers still writing to the encoder.
    int writing_browsers = 1;
    // The final file the web app asked for.
    std::string output_path;
    // Handed to the movie exporter as the comment.
    std::string metadata;
    // The audio mix JSON of a movie; empty for a silent movie.
    std::string audio_mix;
    // The intermediate sound file; empty without an audio mix.
    std::string audio_path;
    // The intermediate video file the encoder writes; empty for a GIF.
    std::string video_path;
    bool succeeded = false;
    CaptureType type = kVideoCapture;
    // Whether the process still holds the file at video_path or audio_path
    // (its reservation, or the finished intermediate); only then may it
    // delete it.
    bool owns_video_file = false;
    bool owns_audio_file = false;
    // The movie was exported (or tried to be); it is exported once.
    bool exported = false;
    // The last writer's report is finishing the encoder and exporting, with
    // the encoder lock released; the record is that report's until it clears.
    bool exporting = false;
  };

  CaptureProcess(scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
                 core::PlatformUtilsBase* platform_utilities);
  CaptureProcess(const CaptureProcess&) = delete;
  CaptureProcess& operator=(const CaptureProcess&) = delete;

  // --- CaptureApi ---
  int StartVideoCapture(const H264VideoEncoderOptions& options,
                        const char* audio_mix) override;
  int StartGifCapture(const GifEncoderOptions& options) override;
  // Under the encoder lock; 1 (rejected) for an unknown encoder.
  int StoreFrame(int encoder_id,
                 int frame_index,
                 const void* pixels,
                 int length) override;
  int StoreFrameTakingPixels(int encoder_id,
                             int frame_index,
                             std::vector<uint8_t>* pixels,
                             int length) override;
  // Blocks for the encoder's finish and the export when this was the last
  // writer.
  bool VideoOrGifCaptureFinished(int encoder_id, bool completed) override;
  void CaptureFailed() override;

  // Makes `count` browsers of `size`, once; returns how many were made.
  // Browsers made before a failure stay and are used. May block while each
  // browser's engine browser is created.
  virtual int CreateBrowsers(int count, geometry::Size size);
  // Loads the capture page at `file` into every browser, once it succeeded.
  virtual bool LoadBrowsers(const char* file);
  // Stops every encoder still writing, removes the intermediate files,
  // closes the browsers and drops them. Blocks while an export runs.
  virtual void Stop();
  // The browsers' page statuses and the still-image status, as JSON.
  virtual std::string GetImageStatus();
  // The browsers' page statuses and the movie/GIF status, as JSON. Blocks
  // while an export runs.
  virtual std::string GetVideoStatus();

  int GetTotalCaptureBrowsers();
  // The record's encoder (owned by the process), or null.
  VideoEncoderBase* GetEncoder(int id);

  // `path` with `suffix` inserted before the extension of its last
  // component, or appended when that component has none. A leading "." of
  // the name (a hidden file) is not an extension. Pure string work.
  static std::string GetIntermediateFilePath(const std::string& path,
                                             const char* suffix);

 protected:
  // Destroys the records (stopping encoders that still run) before the
  // frame queue, then removes any intermediate file still reserved.
  ~CaptureProcess() override;

  // ---- Seams: each returns a new object the caller owns, or null. ----
  virtual scoped_refptr<CaptureBrowser> AllocateCaptureBrowser(
      geometry::Size size,
      int index);
  virtual std::unique_ptr<VideoEncoderBase> AllocateVideoEncoder(
      EncodingFrameQueue* queue,
      int id);
  virtual std::unique_ptr<AudioMixer> AllocateAudioMixer();
  virtual std::unique_ptr<AACAudioExporterBase> AllocateAudioExporter();
  virtual std::unique_ptr<VideoExporterInterface> AllocateVideoExporter();
  virtual std::unique_ptr<VideoEncoderBase> AllocateGifEncoder(
      EncodingFrameQueue* queue,
      int id);

  // Mixes and encodes the sound track, if any, then exports the movie. The
  // encoder lock is held; blocks for the whole export.
  bool ExportVideo(const VideoCaptureState& record);
  // Asks each browser to close and drops the references to them. The
  // encoder lock is held; takes the browser lock.
  void RequestBrowsersClose();

  const scoped_refptr<file_io::FileIOManagerBase>& file_io_manager() const {
    return file_io_manager_;
  }

 private:
  int StartVideoOrGifCapture(std::unique_ptr<EncoderOptionsBase> options,
                             CaptureType type);
  // Both StoreFrame()s: store hands the frame to the encoder of an existing
  // record that is not exporting, under the encoder lock.
  int StoreFrameWith(int encoder_id,
                     const std::function<int(VideoEncoderBase*)>& store);
  // Creates an empty file at a new hidden name, made from the intermediate
  // name of `output_path` and this process's id, and returns its path;
  // empty when none could be made. The encoder lock is held.
  std::string ReserveIntermediateFile(const std::string& output_path,
                                      const char* suffix);
  // Whether another record writes, or will write, a file at `path`. The
  // encoder lock is held.
  bool PathInUse(const std::string& path) const;
  // Appends the opening of a status answer: "{" and the member
  // "captureStatusArray" with each browser's page status. The browser lock
  // is held.
  void AppendCaptureStatusArray(std::string* json);
  // Deletes the record's intermediate files it still owns.
  void RemoveIntermediateFiles(VideoCaptureState& record);
  static bool NeedsExport(const VideoCaptureState& record);
  // Waits, under the encoder lock held once, until no record is exporting.
  void WaitForExports();

  scoped_refptr<file_io::FileIOManagerBase> file_io_manager_;
  core::PlatformUtilsBase* const platform_utilities_;  // Not owned.

  core::Mutex browser_lock_;
  // Guarded by browser_lock_.
  std::vector<scoped_refptr<CaptureBrowser>> browsers_;
  bool loaded_ = false;

  // Shared by every encoder of the process; outlives the records.
  EncodingFrameQueue frame_queue_{20};

  core::Mutex encoder_lock_;
  // Guarded by encoder_lock_.
  std::map<int, VideoCaptureState> records_;
  // Signalled when a record's export ends; waited on with encoder_lock_.
  core::ConditionVariable export_done_;
  int next_encoder_id_ = 500000;
  // Written under encoder_lock_; atomic so the image status and the
  // browser creation, which hold only the browser lock, can use them.
  std::atomic<bool> stopped_{false};
  std::atomic<int> active_browsers_{0};

  IMPLEMENT_REFCOUNTING(CaptureProcess);
};

}  // namespace tsq_shell::audio_video

#endif  // TSQ_SHELL_AUDIO_VIDEO_CAPTURE_CAPTURE_PROCESS_H_
