// Test support: a capture process whose browsers, encoders, mixer and
// exporters are fakes that record what they are asked and answer as a test
// script says, so the process's bookkeeping runs without an engine or FFmpeg.
#ifndef TSQ_SHELL_AUDIO_VIDEO_CAPTURE_TEST_FAKE_CAPTURE_PROCESS_H_
#define TSQ_SHELL_AUDIO_VIDEO_CAPTURE_TEST_FAKE_CAPTURE_PROCESS_H_

#include <cstdint>
#include <deque>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shell/audio_video/capture/capture_browser.h"
#include "shell/audio_video/capture/capture_process.h"
#include "shell/audio_video/common/video_exporter_interface.h"
#include "shell/audio_video/encoding/gif_encoder_options.h"
#include "shell/audio_video/encoding/h264_video_encoder_options.h"
#include "shell/audio_video/encoding/video_encoder_base.h"
#include "shell/audio_video/media_io/test/fake_aac_audio_exporter.h"
#include "shell/audio_video/mixing/audio_mixer.h"
#include "shell/audio_video/mixing/pcm_audio_buffer.h"
#include "shell/core/rational_number.h"

namespace tsq_shell::audio_video::test {

// ---- Capture requests and answers ----

// Valid options of a 64 x 48 movie or GIF at path.
inline H264VideoEncoderOptions MovieOptions(const std::string& path) {
  H264VideoEncoderOptions options;
  options.output_path = path;
  options.size = {64, 48};
  options.frame_rate = RationalNumber(30, 1);
  options.metadata = "made by the test";
  return options;
}
inline GifEncoderOptions GifOptions(const std::string& path) {
  GifEncoderOptions options;
  options.output_path = path;
  options.size = {64, 48};
  options.frame_rate = RationalNumber(10, 1);
  options.loop_count = 0;
  options.max_colors = 256;
  options.dither_level = 0;
  return options;
}

// The value of "captureStatus" in a video status answer.
inline std::string StatusWord(const std::string& answer) {
  const std::string key = "\"captureStatus\":\"";
  const size_t start = answer.find(key);
  if (start == std::string::npos)
    return "<none>";
  const size_t end = answer.find('"', start + key.size());
  return answer.substr(start + key.size(), end - start - key.size());
}

// ---- Browsers ----

// What a fake browser was asked, and how it answers. Shared by the test and
// the browser; the process calls it from the test's threads only.
struct FakeBrowserScript {
  bool create_result = true;
  bool load_result = true;
  CaptureBrowser::ImageCaptureState image_state =
      CaptureBrowser::kImageCaptureNotStarted;
  std::vector<std::string> loaded;
  int closes = 0;
  bool close_requested = false;
};

// A capture browser that never touches the engine.
class FakeCaptureBrowser : public CaptureBrowser {
 public:
  FakeCaptureBrowser(std::shared_ptr<FakeBrowserScript> script,
                     geometry::Size size,
                     int index)
      : CaptureBrowser(nullptr, nullptr, nullptr, size, index),
        script_(std::move(script)) {}

  bool CreateOffscreenBrowser() override { return script_->create_result; }
  bool LoadCaptureApp(const std::string& path) override {
    script_->loaded.push_back(path);
    return script_->load_result;
  }
  void Close() override {
    ++script_->closes;
    script_->close_requested = true;
  }
  ImageCaptureState image_capture_state() override {
    return script_->image_state;
  }
  bool browser_close_requested() override { return script_->close_requested; }

 private:
  ~FakeCaptureBrowser() override = default;

  const std::shared_ptr<FakeBrowserScript> script_;
};

// ---- Encoders ----

// What a fake encoder did. `finishes` lists the finish types in order.
struct FakeEncoderLog {
  std::mutex mutex;
  std::string output_path;
  std::vector<VideoEncoderBase::FinishType> finishes;
  int frames_written = 0;
  bool destroyed = false;
};

// An encoder whose frames go nowhere. A complete finish writes "video" to
// the output path through the file service, as the real encoders put their
// finished file in place.
class FakeEncoder : public VideoEncoderBase {
 public:
  FakeEncoder(scoped_refptr<file_io::FileIOManagerBase> files,
              EncodingFrameQueue* queue,
              int id,
              std::shared_ptr<FakeEncoderLog> log,
              bool initialize_result)
      : VideoEncoderBase(files, queue, id),
        files_(std::move(files)),
        log_(std::move(log)),
        initialize_result_(initialize_result) {}
  ~FakeEncoder() override {
    CancelIfRunning();
    std::lock_guard<std::mutex> hold(log_->mutex);
    log_->destroyed = true;
  }

 protected:
  bool InitializeInternal() override {
    std::lock_guard<std::mutex> hold(log_->mutex);
    log_->output_path = options()->output_path;
    return initialize_result_;
  }
  bool FinishInternal(FinishType type) override {
    {
      std::lock_guard<std::mutex> hold(log_->mutex);
      log_->finishes.push_back(type);
    }
    if (type == kFinishComplete)
      files_->SaveFile(options()->output_path.c_str(), "video", 5);
    return true;
  }
  bool WriteFrame(const void*, int) override {
    std::lock_guard<std::mutex> hold(log_->mutex);
    ++log_->frames_written;
    return true;
  }

 private:
  const scoped_refptr<file_io::FileIOManagerBase> files_;
  const std::shared_ptr<FakeEncoderLog> log_;
  const bool initialize_result_;
};

// ---- Sound and movie export ----

// A mixer that accepts any text (unless told otherwise) and answers MixAudio
// with the scripted window lengths in seconds, filling the buffer with
// `samples_per_window` samples for each positive one. Past the script it
// answers 0/1.
struct FakeMixScript {
  bool initialize_result = true;
  std::deque<RationalNumber> windows;
  int samples_per_window = 4;
  std::vector<RationalNumber> asked;  // the window lengths asked for
  std::string mix_text;
};

class ScriptedAudioMixer : public AudioMixer {
 public:
  explicit ScriptedAudioMixer(std::shared_ptr<FakeMixScript> script)
      : script_(std::move(script)) {}

  bool InitializeMix(const char* json_text) override {
    script_->mix_text = json_text ? json_text : "";
    return script_->initialize_result;
  }
  RationalNumber MixAudio(const RationalNumber& window_length,
                          PCMAudioBuffer& out) override {
    script_->asked.push_back(window_length);
    if (script_->windows.empty())
      return RationalNumber(0, 1);
    const RationalNumber mixed = script_->windows.front();
    script_->windows.pop_front();
    if (mixed > RationalNumber(0, 1)) {
      const std::vector<float> samples(script_->samples_per_window, 0.25f);
      out.SetSamples(samples, samples);
    }
    return mixed;
  }

 private:
  const std::shared_ptr<FakeMixScript> script_;
};

// One movie export as the fake exporter saw it.
struct FakeMovieExport {
  std::string video_path;
  std::string audio_path;  // "<null>" for a silent movie
  std::string metadata;
  std::string output_path;
};

struct FakeMovieExportLog {
  bool result = true;
  std::vector<FakeMovieExport> exports;
  // Runs inside each export, before it ends; a test can hold the export here.
  std::function<void()> during;
};

// Records each export; a successful one writes "movie" at the output path.
class FakeVideoExporter : public VideoExporterInterface {
 public:
  FakeVideoExporter(scoped_refptr<file_io::FileIOManagerBase> files,
                    std::shared_ptr<FakeMovieExportLog> log)
      : files_(std::move(files)), log_(std::move(log)) {}

  bool Export(const char* video_path,
              const char* audio_path,
              const char* metadata,
              const char* output_path) override {
    log_->exports.push_back({video_path, audio_path ? audio_path : "<null>",
                             metadata ? metadata : "", output_path});
    if (log_->during)
      log_->during();
    if (log_->result)
      files_->SaveFile(output_path, "movie", 5);
    return log_->result;
  }
  void set_export_timeout_ns(uint64_t) override {}

 private:
  const scoped_refptr<file_io::FileIOManagerBase> files_;
  const std::shared_ptr<FakeMovieExportLog> log_;
};

// ---- The process ----

// Everything the fakes of one process record, and their scripts. Set the
// scripts before the calls that use them.
struct FakeCaptureParts {
  // Browsers by index; a missing index gets a browser with the default
  // script. An index in `unallocatable_browsers` gets none.
  std::map<int, std::shared_ptr<FakeBrowserScript>> browsers;
  std::set<int> unallocatable_browsers;
  // Every browser made, in order, so a test can play its page (SetStatus).
  std::vector<scoped_refptr<CaptureBrowser>> made_browsers;
  std::shared_ptr<FakeBrowserScript> Browser(int index) {
    auto& script = browsers[index];
    if (!script)
      script = std::make_shared<FakeBrowserScript>();
    return script;
  }

  // Encoders by id, made as they are allocated.
  bool allocate_encoders = true;
  bool initialize_encoders = true;
  std::map<int, std::shared_ptr<FakeEncoderLog>> encoders;
  std::vector<std::string> encoder_kinds;  // "video" or "gif", in order

  std::shared_ptr<FakeMixScript> mix = std::make_shared<FakeMixScript>();
  bool allocate_mixer = true;
  std::shared_ptr<FakeExport> sound = std::make_shared<FakeExport>();
  bool allocate_sound_exporter = true;
  std::shared_ptr<FakeMovieExportLog> movie =
      std::make_shared<FakeMovieExportLog>();
  bool allocate_movie_exporter = true;
};

class FakeCaptureProcess : public CaptureProcess {
 public:
  FakeCaptureProcess(scoped_refptr<file_io::FileIOManagerBase> files,
                     std::shared_ptr<FakeCaptureParts> parts)
      : CaptureProcess(files, nullptr), parts_(std::move(parts)) {}

  using CaptureProcess::ExportVideo;

 protected:
  ~FakeCaptureProcess() override = default;

  scoped_refptr<CaptureBrowser> AllocateCaptureBrowser(geometry::Size size,
                                                       int index) override {
    if (parts_->unallocatable_browsers.count(index))
      return nullptr;
    scoped_refptr<CaptureBrowser> browser(
        new FakeCaptureBrowser(parts_->Browser(index), size, index));
    parts_->made_browsers.push_back(browser);
    return browser;
  }
  std::unique_ptr<VideoEncoderBase> AllocateVideoEncoder(
      EncodingFrameQueue* queue,
      int id) override {
    return MakeEncoder(queue, id, "video");
  }
  std::unique_ptr<VideoEncoderBase> AllocateGifEncoder(
      EncodingFrameQueue* queue,
      int id) override {
    return MakeEncoder(queue, id, "gif");
  }
  std::unique_ptr<AudioMixer> AllocateAudioMixer() override {
    if (!parts_->allocate_mixer)
      return nullptr;
    return std::make_unique<ScriptedAudioMixer>(parts_->mix);
  }
  std::unique_ptr<AACAudioExporterBase> AllocateAudioExporter() override {
    if (!parts_->allocate_sound_exporter)
      return nullptr;
    return std::make_unique<FakeAACAudioExporter>(parts_->sound);
  }
  std::unique_ptr<VideoExporterInterface> AllocateVideoExporter() override {
    if (!parts_->allocate_movie_exporter)
      return nullptr;
    return std::make_unique<FakeVideoExporter>(file_io_manager(),
                                               parts_->movie);
  }

 private:
  std::unique_ptr<VideoEncoderBase> MakeEncoder(EncodingFrameQueue* queue,
                                                int id,
                                                const char* kind) {
    parts_->encoder_kinds.push_back(kind);
    if (!parts_->allocate_encoders)
      return nullptr;
    auto log = std::make_shared<FakeEncoderLog>();
    parts_->encoders[id] = log;
    return std::make_unique<FakeEncoder>(file_io_manager(), queue, id, log,
                                         parts_->initialize_encoders);
  }

  const std::shared_ptr<FakeCaptureParts> parts_;
};

}  // namespace tsq_shell::audio_video::test

#endif  // TSQ_SHELL_AUDIO_VIDEO_CAPTURE_TEST_FAKE_CAPTURE_PROCESS_H_
