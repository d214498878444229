// Speed and memory of mixing sound into AAC files.
//
// BM_MixEightClipsToAac: 8 clips of 5 minutes (4 generated 48 kHz stereo
// WAV files and 4 Opus WebM files), each with a fade in, a fade out and a
// volume of its own, placed 40 s apart in a 580-second mix with a master
// volume, mixed by the audio mix manager in its 30-second windows into an
// AAC .m4a at the manager's bit rate, waveform included. Against it, the
// ffmpeg program mixes the same files with atrim/afade/volume/adelay and
// amix (without its input normalisation) and encodes AAC at the same bit
// rate into the same container. Reports ratio_to_program (elapsed time) and
// cpu_ratio_to_program (processor time, which a busy machine distorts less);
// below 1 is faster than the program, whose time includes starting it.
//
// BM_WaveformOfAnHourLongMix: a mix of an hour (two layers of the same
// clips, 23 in all) with a waveform of 20000 buckets a channel, exported to
// AAC as the web app asks for it. It runs in a child process so that its
// peak memory can be read: peak_rss_mb is the child's peak resident size,
// which starts from baseline_rss_mb, what the process held when the child
// was made, and added_rss_mb the difference. It is registered first, so
// that the baseline holds no memory left behind by the other benchmark.
//
// Files go to a fresh folder below $TMPDIR (or /tmp), removed at the end.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "bench/cost.h"
#include "shell/audio_video/mixing/audio_mix_manager.h"
#include "testing/run_program.h"
#include "testing/temporary_folder.h"

namespace {

using tsq_shell::audio_video::AudioMixManager;

constexpr int kSources = 8;
constexpr int kClipSeconds = 300;
constexpr int kClipSpacing = 40;
constexpr int kMixSeconds = (kSources - 1) * kClipSpacing + kClipSeconds;
constexpr double kFadeIn = 2;
constexpr double kFadeOut = 3;
constexpr double kMasterVolume = 0.9;
constexpr int kHourSeconds = 3600;
constexpr int kHourBuckets = 20000;

double ClipVolume(int clip) {
  return 0.25 + 0.05 * clip;
}

// Source i: a tone of its own in each channel with a little noise; the even
// ones are WAV files, the odd ones Opus WebM files.
bool MakeSource(const std::string& path, int i) {
  const bool wav = i % 2 == 0;
  const std::string expression =
      "aevalsrc=exprs='0.3*sin(2*PI*" + std::to_string(220 + 55 * i) +
      "*t)+0.05*(random(0)-0.5)|0.3*sin(2*PI*" + std::to_string(330 + 55 * i) +
      "*t)+0.05*(random(1)-0.5)':s=48000:d=" + std::to_string(kClipSeconds);
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y",
                                   "-f",     "lavfi",    "-i", expression};
  if (wav) {
    argv.insert(argv.end(), {"-c:a", "pcm_s16le"});
  } else {
    argv.insert(argv.end(), {"-c:a", "libopus", "-b:a", "128k"});
  }
  argv.push_back(path);
  return tsq_testing::RunProgram(argv) == 0;
}

struct Workspace {
  tsq_testing::TemporaryFolder folder{"tsq_audio_mixing_bench"};
  std::vector<std::string> sources;
  bool ready = false;

  Workspace() {
    if (folder.path().empty())
      return;
    for (int i = 0; i < kSources; ++i) {
      sources.push_back(folder.Path("source" + std::to_string(i) +
                                    (i % 2 == 0 ? ".wav" : ".webm")));
      if (!MakeSource(sources.back(), i))
        return;
    }
    ready = true;
  }
};

Workspace& Space() {
  static Workspace space;
  return space;
}

// A time as the mix JSON gives it, in milliseconds.
std::string Time(double seconds) {
  return "{\"numerator\":" + std::to_string(std::llround(seconds * 1000)) +
         ",\"denominator\":1000}";
}

struct Clip {
  std::string source;
  double start = 0;
  double volume = 1;
};

std::string MixJson(const std::string& output,
                    const std::vector<Clip>& clips,
                    double end) {
  std::string json = "{\"outputFile\":\"" + output +
                     "\",\"volumeMultiplier\":" + std::to_string(kMasterVolume) +
                     ",\"mixStartTime\":" + Time(0) +
                     ",\"mixEndTime\":" + Time(end) + ",\"clips\":[";
  for (size_t i = 0; i < clips.size(); ++i) {
    if (i > 0)
      json += ",";
    json += "{\"source\":\"" + clips[i].source +
            "\",\"startTime\":" + Time(clips[i].start) +
            ",\"inTime\":" + Time(0) + ",\"duration\":" + Time(kClipSeconds) +
            ",\"fadeInDuration\":" + Time(kFadeIn) +
            ",\"fadeOutDuration\":" + Time(kFadeOut) +
            ",\"volumeMultiplier\":" + std::to_string(clips[i].volume) + "}";
  }
  return json + "]}";
}

// The whole mix through a manager; true when it completed with a waveform
// of buckets pairs a channel.
bool MixWithTheShell(const std::string& json, int buckets) {
  AudioMixManager manager;
  std::vector<int8_t> waveform;
  return manager.Initialize(json.c_str()) &&
         manager.CreateAndExportMix(&waveform, buckets) &&
         manager.GetStatus() == AudioMixManager::kComplete &&
         waveform.size() == 4 * static_cast<size_t>(buckets);
}

std::vector<std::string> MixWithTheProgram(const Workspace& space,
                                           const std::string& output) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  std::string graph;
  for (int i = 0; i < kSources; ++i) {
    argv.insert(argv.end(), {"-i", space.sources[i]});
    const int delay_ms = i * kClipSpacing * 1000;
    graph += "[" + std::to_string(i) + ":a]atrim=0:" +
             std::to_string(kClipSeconds) +
             ",afade=t=in:st=0:d=" + std::to_string(kFadeIn) +
             ",afade=t=out:st=" + std::to_string(kClipSeconds - kFadeOut) +
             ":d=" + std::to_string(kFadeOut) +
             ",volume=" + std::to_string(ClipVolume(i)) +
             ",adelay=delays=" + std::to_string(delay_ms) + ":all=1[c" +
             std::to_string(i) + "];";
  }
  for (int i = 0; i < kSources; ++i)
    graph += "[c" + std::to_string(i) + "]";
  graph += "amix=inputs=" + std::to_string(kSources) +
           ":duration=longest:normalize=0,volume=" +
           std::to_string(kMasterVolume) + "[mix]";
  argv.insert(argv.end(),
              {"-filter_complex", graph, "-map", "[mix]", "-ar", "48000", "-ac",
               "2", "-c:a", "aac", "-b:a",
               std::to_string(AudioMixManager::kBitrate), "-f", "ipod",
               output});
  return argv;
}

void BM_MixEightClipsToAac(benchmark::State& state) {
  Workspace& space = Space();
  if (!space.ready) {
    state.SkipWithError("could not make the sources");
    return;
  }
  std::vector<Clip> clips;
  for (int i = 0; i < kSources; ++i)
    clips.push_back({space.sources[i], i * double{kClipSpacing}, ClipVolume(i)});
  const std::string json =
      MixJson(space.folder.Path("ours.m4a"), clips, kMixSeconds);
  const std::vector<std::string> program =
      MixWithTheProgram(space, space.folder.Path("theirs.m4a"));

  tsq_bench::CompareWithProgram(
      state, [&] { return MixWithTheShell(json, 1000); }, program, kMixSeconds);
}

// This process's resident size now, in kB, from /proc.
long ResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stol(line.substr(6));
  }
  return 0;
}

void BM_WaveformOfAnHourLongMix(benchmark::State& state) {
  Workspace& space = Space();
  if (!space.ready) {
    state.SkipWithError("could not make the sources");
    return;
  }
  // Two layers: clips end to end, and a second run of them half a clip
  // later, so that most of the hour mixes two clips.
  std::vector<Clip> clips;
  for (int k = 0; k * kClipSeconds < kHourSeconds; ++k)
    clips.push_back({space.sources[k % kSources], k * double{kClipSeconds}, 0.5});
  for (int k = 0; (k + 1) * kClipSeconds <= kHourSeconds - kClipSeconds / 2;
       ++k) {
    clips.push_back({space.sources[(k + 3) % kSources],
                     kClipSeconds / 2 + k * double{kClipSeconds}, 0.4});
  }
  const std::string json =
      MixJson(space.folder.Path("hour.m4a"), clips, kHourSeconds);

  double peak_kb = 0;
  double baseline_kb = 0;
  tsq_bench::Cost cost;
  for (auto _ : state) {
    baseline_kb = static_cast<double>(ResidentKilobytes());
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = tsq_bench::CpuSeconds(RUSAGE_CHILDREN);
    const pid_t child = fork();
    if (child == 0)
      _exit(MixWithTheShell(json, kHourBuckets) ? 0 : 1);
    int status = 0;
    struct rusage usage {};
    if (child < 0 || wait4(child, &status, 0, &usage) != child ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the hour-long mix failed");
      return;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count();
    state.SetIterationTime(seconds);
    cost.seconds += seconds;
    cost.cpu_seconds += tsq_bench::CpuSeconds(RUSAGE_CHILDREN) - cpu_start;
    peak_kb = static_cast<double>(usage.ru_maxrss);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["clips"] = static_cast<double>(clips.size());
  state.counters["realtime_factor"] = kHourSeconds * iterations / cost.seconds;
  state.counters["cpu_seconds"] = cost.cpu_seconds / iterations;
  state.counters["peak_rss_mb"] = peak_kb / 1024;
  state.counters["baseline_rss_mb"] = baseline_kb / 1024;
  state.counters["added_rss_mb"] = (peak_kb - baseline_kb) / 1024;
}

BENCHMARK(BM_WaveformOfAnHourLongMix)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_MixEightClipsToAac)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
