// The GIF encoder against the ffmpeg program's two-pass palette recipe
// (palettegen, then paletteuse) on the same frames: a 3-second 640x360
// animation at 15 frames per second of gradients and moving shapes, 256
// colours with dithering. Each case reports, beside the encoder's time:
//  - vs_ffmpeg_time: the encoder's time per GIF divided by the program's
//    (1.0 is as fast; the program's time includes starting it);
//  - vs_ffmpeg_cpu: the same for processor time, every thread counted, which
//    a busy machine distorts less than elapsed time;
//  - bytes and vs_ffmpeg_bytes: the encoder's file size and its ratio to the
//    program's;
//  - ssim and ffmpeg_ssim: the mean structural similarity (luma, 8x8
//    windows) of each GIF's decoded frames to the source frames.
// Argument 0 gives the program one palette for the whole animation (its
// usual recipe), 1 a palette per frame, as the encoder makes them.
//
// BM_GifPeakMemory encodes Arg seconds of 1920x1080 frames at 30 per second
// (60 is the case that matters: a minute of a full-HD capture) and reports
// peak_rss_mb, the growth of the process's peak resident memory over the
// encode, which the encoder's frame-by-frame writing, its bounded frame
// queue and its memory budget for quantizers keep bounded, and
// frames_per_second, the frames stored and encoded a second. Built with the
// sanitizers the figure includes their shadow memory. Run each case in a
// process of its own: memory freed by an earlier case is still resident.
//
// Files go to a fresh folder below $TMPDIR (or /tmp), removed at the end.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/cost.h"
#include "bench/store_frame.h"
#include "shell/audio_video/encoding/encoding_frame_queue.h"
#include "shell/audio_video/encoding/gif_encoder.h"
#include "shell/audio_video/encoding/gif_encoder_options.h"
#include "shell/audio_video/encoding/test/decoded_gif.h"
#include "shell/core/file_io_manager_base.h"
#include "testing/temporary_folder.h"

namespace {

using tsq_bench::Cost;
using tsq_shell::audio_video::EncodingFrameQueue;
using tsq_shell::audio_video::GifEncoder;
using tsq_shell::audio_video::GifEncoderOptions;
using tsq_shell::audio_video::VideoEncoderBase;
using tsq_shell::audio_video::test::DecodedGif;
using tsq_shell::file_io::CreateFileIOManager;
using tsq_shell::file_io::FileIOManagerBase;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFramesPerSecond = 15;
constexpr int kFrames = 3 * kFramesPerSecond;
constexpr double kPi = 3.14159265358979323846;

using Picture = std::vector<uint8_t>;

uint8_t Level(double value) {
  return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255));
}

// Frame `index` as BGRA: a drifting colour gradient behind a shaded ball on
// a looping path and a bar with a gradient of its own sliding across.
Picture MakeFrame(int index) {
  Picture bgra(static_cast<size_t>(kWidth) * kHeight * 4);
  const double t = index * 2 * kPi / kFrames;
  const double ball_x = kWidth / 2 + std::cos(t) * kWidth / 3;
  const double ball_y = kHeight / 2 + std::sin(2 * t) * kHeight / 4;
  const double ball_radius = 56;
  const int bar_left = (index * 13) % (kWidth - 120);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      double red = 0.5 + 0.5 * std::sin(x * kPi / kWidth + t);
      double green = static_cast<double>(y) / kHeight;
      double blue =
          0.5 + 0.5 * std::cos((x + y) * 2 * kPi / (kWidth + kHeight) - t);
      const double dx = x - ball_x;
      const double dy = y - ball_y;
      const double distance = std::sqrt(dx * dx + dy * dy);
      if (distance < ball_radius) {
        const double light = 1 - distance / ball_radius * 0.7;
        red = 0.95 * light;
        green = 0.35 * light;
        blue = 0.15 * light;
      }
      if (x >= bar_left && x < bar_left + 120 && y >= 250 && y < 310) {
        red = 0.1;
        green = (x - bar_left) / 120.0;
        blue = 0.9 - (y - 250) / 120.0;
      }
      uint8_t* pixel = &bgra[(static_cast<size_t>(y) * kWidth + x) * 4];
      pixel[0] = Level(blue);
      pixel[1] = Level(green);
      pixel[2] = Level(red);
      pixel[3] = 255;
    }
  }
  return bgra;
}

const std::vector<Picture>& SourceFrames() {
  static const auto* const frames = [] {
    auto* made = new std::vector<Picture>();
    for (int i = 0; i < kFrames; ++i)
      made->push_back(MakeFrame(i));
    return made;
  }();
  return *frames;
}

// Luma of RGB (`stride` 3) or BGRA (`stride` 4, blue first) pixels.
std::vector<double> Luma(const Picture& pixels, int stride) {
  std::vector<double> luma(pixels.size() / stride);
  const int r = stride == 4 ? 2 : 0;
  const int b = stride == 4 ? 0 : 2;
  for (size_t p = 0; p < luma.size(); ++p) {
    const uint8_t* px = &pixels[p * stride];
    luma[p] = 0.299 * px[r] + 0.587 * px[1] + 0.114 * px[b];
  }
  return luma;
}

// Mean SSIM over 8x8 windows, every 4 pixels.
double Ssim(const std::vector<double>& a, const std::vector<double>& b) {
  constexpr double kC1 = (0.01 * 255) * (0.01 * 255);
  constexpr double kC2 = (0.03 * 255) * (0.03 * 255);
  double total = 0;
  int windows = 0;
  for (int y = 0; y + 8 <= kHeight; y += 4) {
    for (int x = 0; x + 8 <= kWidth; x += 4) {
      double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
      for (int j = 0; j < 8; ++j) {
        for (int i = 0; i < 8; ++i) {
          const size_t p = static_cast<size_t>(y + j) * kWidth + x + i;
          sa += a[p];
          sb += b[p];
          saa += a[p] * a[p];
          sbb += b[p] * b[p];
          sab += a[p] * b[p];
        }
      }
      const double n = 64;
      const double ma = sa / n, mb = sb / n;
      const double va = saa / n - ma * ma, vb = sbb / n - mb * mb;
      const double cov = sab / n - ma * mb;
      total += ((2 * ma * mb + kC1) * (2 * cov + kC2)) /
               ((ma * ma + mb * mb + kC1) * (va + vb + kC2));
      ++windows;
    }
  }
  return windows ? total / windows : 0;
}

// The pictures a viewer shows for each frame of a GIF: frames drawn over the
// canvas at their place, transparent pixels left alone, then disposed of.
std::vector<Picture> ShownFrames(const DecodedGif& gif) {
  const GifFileType& file = gif.file();
  Picture canvas(static_cast<size_t>(file.SWidth) * file.SHeight * 3, 0);
  std::vector<Picture> shown;
  for (int i = 0; i < gif.frame_count(); ++i) {
    const SavedImage& frame = gif.frame(i);
    const GifImageDesc& desc = frame.ImageDesc;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : file.SColorMap;
    const GraphicsControlBlock control = gif.Control(i);
    const Picture before = canvas;
    for (int y = 0; map && y < desc.Height; ++y) {
      for (int x = 0; x < desc.Width; ++x) {
        const int index = frame.RasterBits[y * desc.Width + x];
        const int cx = desc.Left + x, cy = desc.Top + y;
        if (index == control.TransparentColor || index >= map->ColorCount ||
            cx >= file.SWidth || cy >= file.SHeight) {
          continue;
        }
        uint8_t* out =
            &canvas[(static_cast<size_t>(cy) * file.SWidth + cx) * 3];
        out[0] = map->Colors[index].Red;
        out[1] = map->Colors[index].Green;
        out[2] = map->Colors[index].Blue;
      }
    }
    shown.push_back(canvas);
    if (control.DisposalMode == DISPOSE_PREVIOUS)
      canvas = before;
    if (control.DisposalMode == DISPOSE_BACKGROUND) {
      for (int y = desc.Top; y < desc.Top + desc.Height; ++y) {
        for (int x = desc.Left; x < desc.Left + desc.Width; ++x) {
          uint8_t* out =
              &canvas[(static_cast<size_t>(y) * file.SWidth + x) * 3];
          out[0] = out[1] = out[2] = 0;
        }
      }
    }
  }
  return shown;
}

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The GIF at path against the source frames; 0 when it does not read back
// with every frame.
double GifSsim(const std::string& path) {
  DecodedGif gif(ReadAll(path));
  if (!gif.valid() || gif.frame_count() != kFrames)
    return 0;
  const std::vector<Picture> shown = ShownFrames(gif);
  double total = 0;
  for (int i = 0; i < kFrames; ++i)
    total += Ssim(Luma(SourceFrames()[i], 4), Luma(shown[i], 3));
  return total / kFrames;
}

// What a GIF costs the program, averaged over a few runs; zero when it
// fails.
Cost FfmpegCost(const std::string& raw,
                const std::string& output,
                bool palette_per_frame) {
  const std::string graph =
      palette_per_frame
          ? "split[a][b];[a]palettegen=max_colors=256:stats_mode=single[p];"
            "[b][p]paletteuse=new=1"
          : "split[a][b];[a]palettegen=max_colors=256[p];[b][p]paletteuse";
  const std::vector<std::string> argv = {
      "ffmpeg",
      "-v",
      "error",
      "-y",
      "-f",
      "rawvideo",
      "-pixel_format",
      "bgra",
      "-video_size",
      std::to_string(kWidth) + "x" + std::to_string(kHeight),
      "-framerate",
      std::to_string(kFramesPerSecond),
      "-i",
      raw,
      "-filter_complex",
      graph,
      "-loop",
      "0",
      output};
  constexpr int kRuns = 3;
  Cost cost;
  for (int run = 0; run < kRuns; ++run) {
    if (!tsq_bench::AddProgramCost(argv, &cost))
      return {};
  }
  return {cost.seconds / kRuns, cost.cpu_seconds / kRuns};
}

// One GIF through the encoder, its frames stored as fast as its queue takes
// them, as a capture's browser does.
bool EncodeGif(const scoped_refptr<FileIOManagerBase>& files,
               const std::string& path) {
  EncodingFrameQueue queue(20);
  GifEncoder encoder(files, &queue, 500000);
  auto options = std::make_unique<GifEncoderOptions>();
  options->output_path = path;
  options->size = {kWidth, kHeight};
  options->frame_rate =
      tsq_shell::audio_video::RationalNumber(kFramesPerSecond, 1);
  options->loop_count = 0;
  options->max_colors = 256;
  options->dither_level = 100;
  if (!encoder.Initialize(std::move(options)))
    return false;
  const std::vector<Picture>& frames = SourceFrames();
  for (int i = 0; i < kFrames; ++i) {
    if (tsq_bench::StoreFrameWhenQueueFree(
            &encoder, i, frames[i].data(),
            static_cast<int>(frames[i].size())) !=
        tsq_shell::audio_video::kFrameStored) {
      return false;
    }
  }
  encoder.Finish(VideoEncoderBase::kFinishComplete);
  return encoder.encoder_state() == VideoEncoderBase::kEncoderComplete;
}

void BM_GifAgainstFfmpeg(benchmark::State& state) {
  const bool palette_per_frame = state.range(0) == 1;
  tsq_testing::TemporaryFolder folder("tsq_gif_bench");
  if (folder.path().empty()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string raw = folder.path() + "/frames.raw";
  {
    std::ofstream file(raw, std::ios::binary);
    for (const Picture& frame : SourceFrames())
      file.write(reinterpret_cast<const char*>(frame.data()), frame.size());
  }
  const std::string theirs = folder.path() + "/ffmpeg.gif";
  const Cost ffmpeg = FfmpegCost(raw, theirs, palette_per_frame);
  if (ffmpeg.seconds <= 0) {
    state.SkipWithError("the ffmpeg program failed");
    return;
  }

  scoped_refptr<FileIOManagerBase> files = CreateFileIOManager();
  const std::string ours = folder.path() + "/ours.gif";
  Cost cost;
  for (auto _ : state) {
    if (!tsq_bench::AddCost([&] { return EncodeGif(files, ours); }, &cost)) {
      state.SkipWithError("the GIF encoder failed");
      return;
    }
  }
  const double our_bytes = static_cast<double>(ReadAll(ours).size());
  const double their_bytes = static_cast<double>(ReadAll(theirs).size());
  state.counters["vs_ffmpeg_time"] =
      cost.seconds / state.iterations() / ffmpeg.seconds;
  if (ffmpeg.cpu_seconds > 0) {
    state.counters["vs_ffmpeg_cpu"] =
        cost.cpu_seconds / state.iterations() / ffmpeg.cpu_seconds;
  }
  state.counters["bytes"] = our_bytes;
  state.counters["vs_ffmpeg_bytes"] = our_bytes / their_bytes;
  state.counters["ssim"] = GifSsim(ours);
  state.counters["ffmpeg_ssim"] = GifSsim(theirs);
}
BENCHMARK(BM_GifAgainstFfmpeg)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The process's peak resident memory in kilobytes ("VmHWM"); -1 when
// unknown.
long PeakResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0)
      return std::stol(line.substr(6));
  }
  return -1;
}

void BM_GifPeakMemory(benchmark::State& state) {
  constexpr int kFullWidth = 1920;
  constexpr int kFullHeight = 1080;
  constexpr int kRate = 30;
  const int frames = static_cast<int>(state.range(0)) * kRate;
  tsq_testing::TemporaryFolder folder("tsq_gif_bench");
  if (folder.path().empty()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  scoped_refptr<FileIOManagerBase> files = CreateFileIOManager();
  double peak_growth_mb = 0;
  double frames_per_second = 0;
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    // Resets the peak to what is resident now.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = PeakResidentKb();
    EncodingFrameQueue queue(20);
    GifEncoder encoder(files, &queue, 500000);
    auto options = std::make_unique<GifEncoderOptions>();
    options->output_path = folder.path() + "/full-hd.gif";
    options->size = {kFullWidth, kFullHeight};
    options->frame_rate = tsq_shell::audio_video::RationalNumber(kRate, 1);
    options->loop_count = 0;
    options->max_colors = 256;
    options->dither_level = 100;
    if (!encoder.Initialize(std::move(options))) {
      state.SkipWithError("the GIF encoder did not start");
      return;
    }
    Picture frame(static_cast<size_t>(kFullWidth) * kFullHeight * 4);
    for (int i = 0; i < frames; ++i) {
      // A gradient that moves, so that every frame is quantized anew.
      for (int y = 0; y < kFullHeight; ++y) {
        for (int x = 0; x < kFullWidth; ++x) {
          uint8_t* pixel =
              &frame[(static_cast<size_t>(y) * kFullWidth + x) * 4];
          pixel[0] = static_cast<uint8_t>(x + i);
          pixel[1] = static_cast<uint8_t>(y * 2 + i);
          pixel[2] = static_cast<uint8_t>((x ^ y) + 3 * i);
          pixel[3] = 255;
        }
      }
      if (tsq_bench::StoreFrameWhenQueueFree(&encoder, i, frame.data(),
                                             static_cast<int>(frame.size())) !=
          tsq_shell::audio_video::kFrameStored) {
        state.SkipWithError("a frame was refused");
        return;
      }
    }
    encoder.Finish(VideoEncoderBase::kFinishComplete);
    if (encoder.encoder_state() != VideoEncoderBase::kEncoderComplete) {
      state.SkipWithError("the GIF encoder failed");
      return;
    }
    peak_growth_mb = std::max(
        peak_growth_mb, static_cast<double>(PeakResidentKb() - before) / 1024);
    const std::chrono::duration<double> took =
        std::chrono::steady_clock::now() - began;
    frames_per_second = frames / took.count();
  }
  state.counters["peak_rss_mb"] = peak_growth_mb;
  state.counters["frames_per_second"] = frames_per_second;
}
BENCHMARK(BM_GifPeakMemory)
    ->Arg(2)
    ->Arg(5)
    ->Arg(60)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
