// Speed of the image-compression manager turning a 4000x3000 PNG into a JPEG,
// beside ImageMagick's convert doing the same at the same quality. Each case
// reports "vs_convert": the manager's time per conversion divided by
// convert's (1.0 is as fast as convert; convert's time includes starting its
// process, the manager's includes the sync that makes its write atomic).
// "decode_and_encode" decodes the PNG every time, as a first conversion
// does; "cached_image" encodes the cached pixels only, as the web app's
// retries at other qualities do.
//
// Files go to a fresh folder below $TMPDIR (or /tmp), removed at the end.
// Needs Debian's /usr/bin/convert (package imagemagick); without it the
// ratio is not reported.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "shell/core/image_compression_manager.h"
#include "shell/core/image_utils.h"

extern char** environ;

namespace {

using tsq_shell::ImageCompressionManager;

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr int kQuality = 85;
constexpr char kConvert[] = "/usr/bin/convert";

// The benchmark's folder, made once and removed at exit.
const std::string& BenchFolder() {
  static const std::string* const folder = [] {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") +
                          "/tsq_bench_jpeg_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
      return new std::string();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*folder, ignored);
    });
    return new std::string(pattern);
  }();
  return *folder;
}

// A photo-like 4000x3000 PNG: smooth gradients with fine texture, made
// once.
const std::string& SourcePng() {
  static const std::string path = [] {
    std::string file = BenchFolder() + "/source.png";
    std::vector<uint8_t> bgra(size_t{kWidth} * kHeight * 4);
    uint32_t noise = 12345;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        noise = noise * 1103515245u + 12345u;
        uint8_t* pixel =
            &bgra[(size_t{static_cast<size_t>(y)} * kWidth + x) * 4];
        const int grain = static_cast<int>((noise >> 16) & 15);
        pixel[0] = static_cast<uint8_t>((x * 255 / kWidth + grain) & 0xff);
        pixel[1] = static_cast<uint8_t>((y * 255 / kHeight + grain) & 0xff);
        pixel[2] = static_cast<uint8_t>(((x + y) / 28 + grain) & 0xff);
        pixel[3] = 255;
      }
    }
    std::string png;
    if (!tsq_shell::core::ConvertBGRAImageToPng(bgra.data(), kWidth, kHeight, 8,
                                                kWidth * 4, nullptr, &png))
      return std::string();
    std::ofstream(file, std::ios::binary) << png;
    return file;
  }();
  return path;
}

// Seconds one run of convert takes for the same conversion, averaged over a
// few runs; 0 when convert is missing or fails.
double ConvertSeconds() {
  static const double seconds = [] {
    if (access(kConvert, X_OK) != 0)
      return 0.0;
    constexpr int kRuns = 3;
    const std::string output = BenchFolder() + "/convert.jpg";
    std::vector<std::string> argv = {kConvert, SourcePng(), "-quality",
                                     std::to_string(kQuality), output};
    std::vector<char*> args;
    for (std::string& arg : argv)
      args.push_back(arg.data());
    args.push_back(nullptr);
    double total = 0;
    for (int run = 0; run < kRuns; ++run) {
      auto start = std::chrono::steady_clock::now();
      pid_t pid = 0;
      int status = 0;
      if (posix_spawn(&pid, kConvert, nullptr, nullptr, args.data(), environ) !=
              0 ||
          waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
          WEXITSTATUS(status) != 0) {
        return 0.0;
      }
      total += std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                             start)
                   .count();
    }
    return total / kRuns;
  }();
  return seconds;
}

void RunConversions(benchmark::State& state, bool overwrite_cache) {
  const std::string& source = SourcePng();
  if (source.empty()) {
    state.SkipWithError("no source image");
    return;
  }
  const double convert = ConvertSeconds();
  scoped_refptr<ImageCompressionManager> manager =
      ImageCompressionManager::Create();
  const std::string output = BenchFolder() + "/ours.jpg";
  // The cached case starts from a decoded image, as a retry does.
  if (!overwrite_cache &&
      !manager->ConvertPngToCachedRgbaImage(source.c_str())) {
    state.SkipWithError("the PNG was not decoded");
    return;
  }
  double ours = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!manager->ConvertPngToJpeg(source.c_str(), output.c_str(), kQuality,
                                   overwrite_cache)) {
      state.SkipWithError("the conversion failed");
      return;
    }
    ours +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count();
  }
  state.SetItemsProcessed(state.iterations());
  if (state.iterations() > 0 && convert > 0)
    state.counters["vs_convert"] = ours / state.iterations() / convert;
  state.counters["convert_s"] = convert;
}

void BM_PngToJpeg_DecodeAndEncode(benchmark::State& state) {
  RunConversions(state, true);
}

void BM_PngToJpeg_CachedImage(benchmark::State& state) {
  RunConversions(state, false);
}

BENCHMARK(BM_PngToJpeg_DecodeAndEncode)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PngToJpeg_CachedImage)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
