// Speed of reading sound files against the ffmpeg program: a 10-minute Opus
// WebM through the WebM PCM loader and a 10-minute AAC .m4a through the
// platform PCM loader, each decoded whole to 48 kHz stereo 16-bit PCM, and
// the same files decoded by "ffmpeg" to raw PCM of that format (written to
// /dev/null), in the same run. Each case reports:
//  - ratio_to_program: the loader's elapsed time divided by the program's
//    (below 1 is faster; the program's time includes starting it);
//  - cpu_ratio_to_program: the same for processor time, which a busy machine
//    distorts less;
//  - realtime_factor: seconds of sound decoded per second.
//
// The files are made once per process by the program itself (a tone in each
// channel with a little noise) in a fresh folder below $TMPDIR (or /tmp),
// removed at the end.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/cost.h"
#include "shell/audio_video/common/pcm_audio_loader_interface.h"
#include "shell/audio_video/common/pcm_audio_sample_receiver_interface.h"
#include "shell/audio_video/factory/create_av_factory.h"
#include "shell/core/rational_number.h"
#include "testing/run_program.h"
#include "testing/temporary_folder.h"

namespace {

using tsq_shell::audio_video::CreateAvFactoryForReading;
using tsq_shell::audio_video::PCMAudioLoaderInterface;
using tsq_shell::audio_video::PCMAudioSampleReceiverInterface;

constexpr int kSeconds = 600;
constexpr int64_t kFrames = int64_t{kSeconds} * 48000;

// Makes a 10-minute stereo file at path with the program's encoder codec
// (for instance "libopus") at bit_rate.
bool MakeSoundFile(const std::string& path,
                   const std::string& codec,
                   const std::string& bit_rate) {
  return tsq_testing::RunProgram(
             {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
              "aevalsrc=exprs='0.4*sin(2*PI*440*t)+0.05*(random(0)-0.5)|"
              "0.4*sin(2*PI*554.37*t)+0.05*(random(1)-0.5)':s=48000:d=" +
                  std::to_string(kSeconds),
              "-c:a", codec, "-b:a", bit_rate, path}) == 0;
}

struct Workspace {
  tsq_testing::TemporaryFolder folder{"tsq_media_reading_bench"};
  const std::string opus_path = folder.Path("long_opus.webm");
  const std::string aac_path = folder.Path("long_aac.m4a");
  const bool ready = !folder.path().empty() &&
                     MakeSoundFile(opus_path, "libopus", "128k") &&
                     MakeSoundFile(aac_path, "aac", "192k");
};

Workspace& Space() {
  static Workspace space;
  return space;
}

// Counts the frames it is given and keeps none.
class CountingReceiver : public PCMAudioSampleReceiverInterface {
 public:
  bool AddSamples(uint8_t* data, int byte_count) override {
    if (!data || byte_count % 4 != 0)
      return false;
    frames += byte_count / 4;
    return true;
  }
  int64_t frames = 0;
};

// Decodes the whole file through the loader the shell would pick for it;
// the frame count, or -1 on failure.
int64_t LoadWithTheShell(const std::string& path) {
  std::unique_ptr<PCMAudioLoaderInterface> loader(
      CreateAvFactoryForReading(path.c_str())->CreatePCMAudioLoader());
  CountingReceiver receiver;
  if (!loader->LoadAudioFile(path.c_str(),
                             tsq_shell::audio_video::kBeginningOfMedia,
                             tsq_shell::audio_video::kEndOfMedia, receiver)) {
    return -1;
  }
  return receiver.frames;
}

void DecodeWholeFile(benchmark::State& state, const std::string& path) {
  if (!Space().ready) {
    state.SkipWithError("could not make the sound files");
    return;
  }
  int64_t frames = 0;
  tsq_bench::CompareWithProgram(
      state, [&] { return (frames = LoadWithTheShell(path)) > 0; },
      {"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:0", "-f",
       "s16le", "-ar", "48000", "-ac", "2", "-y", "/dev/null"},
      kSeconds);
  state.counters["frames_decoded"] = static_cast<double>(frames);
  state.counters["frames_expected"] = static_cast<double>(kFrames);
}

void BM_LoadOpusWebM(benchmark::State& state) {
  DecodeWholeFile(state, Space().opus_path);
}

void BM_LoadAacM4a(benchmark::State& state) {
  DecodeWholeFile(state, Space().aac_path);
}

BENCHMARK(BM_LoadOpusWebM)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_LoadAacM4a)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
