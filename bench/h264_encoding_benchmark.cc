// Speed of a movie capture's encoding against the ffmpeg program: 300
// synthetic 1280x720 BGRA frames go through the frame queue and the H.264
// VideoEncoder into a QuickTime movie, and the same raw frames through
// "ffmpeg" with the same libx264 preset, profile, bit rate and BT.709
// conversion, in the same run on the same data. The benchmark times the
// shell's encoding and reports the program's time and the ratio (shell /
// program; below 1 is faster than the program).
//
// The shell's side includes what a capture pays: copying each frame into the
// queue, the writer thread, the copy into the writer's picture and the
// conversion to Y'CbCr. Both sides read the frames from one file in the page
// cache.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/store_frame.h"
#include "platform/media/test/synthetic_video.h"
#include "shell/audio_video/encoding/encoding_frame_queue.h"
#include "shell/audio_video/encoding/h264_video_encoder_options.h"
#include "shell/audio_video/encoding/video_encoder.h"
#include "shell/core/file_io_manager_base.h"
#include "testing/run_program.h"
#include "testing/temporary_folder.h"

namespace {

namespace fs = std::filesystem;
using tsq_shell::audio_video::EncodingFrameQueue;
using tsq_shell::audio_video::H264VideoEncoderOptions;
using tsq_shell::audio_video::RationalNumber;
using tsq_shell::audio_video::VideoEncoder;
using tsq_shell::audio_video::VideoEncoderBase;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFrames = 300;
constexpr int kFrameBytes = kWidth * kHeight * 4;
// The shell's rate for a 1280-pixel-wide movie.
constexpr int kBitRate = 6000000;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

// The frames, written once per process to a file in a folder of its own
// (removed at exit) and mapped for the shell's side.
struct Workspace {
  tsq_testing::TemporaryFolder folder{"tsq_h264_bench"};
  const std::string root = folder.path();
  std::string frames_path;
  const uint8_t* frames = nullptr;
  size_t frames_size = 0;
  scoped_refptr<tsq_shell::file_io::FileIOManagerBase> files;

  Workspace() {
    frames_path = root + "/frames.bgra";
    {
      std::ofstream out(frames_path, std::ios::binary);
      for (int i = 0; i < kFrames; ++i) {
        const std::vector<uint8_t> frame =
            tsq_platform::media::test::MakeSyntheticFrame(kWidth, kHeight, i);
        out.write(reinterpret_cast<const char*>(frame.data()), frame.size());
      }
    }
    const int file = open(frames_path.c_str(), O_RDONLY | O_CLOEXEC);
    frames_size = static_cast<size_t>(kFrameBytes) * kFrames;
    void* mapping = file >= 0 ? mmap(nullptr, frames_size, PROT_READ,
                                     MAP_SHARED | MAP_POPULATE, file, 0)
                              : MAP_FAILED;
    if (file >= 0)
      close(file);
    frames =
        mapping == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(mapping);
    files = tsq_shell::file_io::CreateFileIOManager();
  }
  ~Workspace() {
    if (frames)
      munmap(const_cast<uint8_t*>(frames), frames_size);
  }
};

Workspace& Space() {
  static Workspace space;
  return space;
}

// Encodes every frame as a capture does; true when the movie completed.
bool EncodeWithTheShell(Workspace& space, const std::string& output) {
  EncodingFrameQueue queue(20);
  VideoEncoder encoder(space.files, &queue, 500000);
  auto options = std::make_unique<H264VideoEncoderOptions>();
  options->output_path = output;
  options->size = {kWidth, kHeight};
  options->frame_rate = RationalNumber(30, 1);
  options->profile = 3;
  options->bit_rate = kBitRate;
  if (!encoder.Initialize(std::move(options)))
    return false;
  for (int i = 0; i < kFrames; ++i) {
    const uint8_t* frame = space.frames + static_cast<size_t>(i) * kFrameBytes;
    if (tsq_bench::StoreFrameWhenQueueFree(&encoder, i, frame, kFrameBytes) !=
        tsq_shell::audio_video::kFrameStored) {
      return false;
    }
  }
  encoder.Finish(VideoEncoderBase::kFinishComplete);
  return encoder.encoder_state() == VideoEncoderBase::kEncoderComplete;
}

bool EncodeWithTheProgram(const Workspace& space, const std::string& output) {
  const std::string size =
      std::to_string(kWidth) + "x" + std::to_string(kHeight);
  return tsq_testing::RunProgram({"ffmpeg",
                                  "-nostdin",
                                  "-v",
                                  "error",
                                  "-y",
                                  "-f",
                                  "rawvideo",
                                  "-pix_fmt",
                                  "bgra",
                                  "-s",
                                  size,
                                  "-r",
                                  "30",
                                  "-i",
                                  space.frames_path,
                                  "-vf",
                                  "scale=out_color_matrix=bt709:out_range=tv",
                                  "-pix_fmt",
                                  "yuv420p",
                                  "-c:v",
                                  "libx264",
                                  "-preset",
                                  "veryfast",
                                  "-profile:v",
                                  "high",
                                  "-b:v",
                                  std::to_string(kBitRate),
                                  "-color_primaries",
                                  "bt709",
                                  "-color_trc",
                                  "bt709",
                                  "-colorspace",
                                  "bt709",
                                  "-f",
                                  "mov",
                                  output}) == 0;
}

void BM_H264CaptureEncoding(benchmark::State& state) {
  Workspace& space = Space();
  if (!space.frames) {
    state.SkipWithError("could not prepare the frames");
    return;
  }
  const std::string ours = space.root + "/ours.mov";
  const std::string theirs = space.root + "/theirs.mov";
  double our_total = 0;
  double program_total = 0;
  for (auto _ : state) {
    fs::remove(ours);
    fs::remove(theirs);
    auto start = std::chrono::steady_clock::now();
    if (!EncodeWithTheShell(space, ours)) {
      state.SkipWithError("the shell's encoding failed");
      return;
    }
    const double elapsed = Seconds(start);
    state.SetIterationTime(elapsed);
    our_total += elapsed;

    start = std::chrono::steady_clock::now();
    if (!EncodeWithTheProgram(space, theirs)) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    program_total += Seconds(start);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["frames_per_second"] = kFrames * iterations / our_total;
  state.counters["program_seconds"] = program_total / iterations;
  state.counters["ratio_to_program"] =
      program_total > 0 ? our_total / program_total : 0;
  state.counters["movie_bytes"] = static_cast<double>(fs::file_size(ours));
  state.counters["program_movie_bytes"] =
      static_cast<double>(fs::file_size(theirs));
}

BENCHMARK(BM_H264CaptureEncoding)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
