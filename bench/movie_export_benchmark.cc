// Speed of the movie exporter and of the video transcoder against the ffmpeg
// program doing the same work on the same generated files, in the same run.
//
//  - Join: a 60 s H.264 stream file and 60 s of AAC sound into a QuickTime
//    movie with a comment. The exporter copies the video packets and the
//    AAC sound's packets; it is measured against "ffmpeg -c copy" (the same
//    work) and against "ffmpeg -c:v copy -c:a aac" (the sound encoded
//    again).
//  - The same join of a 10-minute movie, which the exporter's time-out must
//    allow on two cores (run under taskset -c 0,1).
//  - Transcode: a 10 s 1920x1080 H.264 movie to 1280x720 H.264 MPEG-4,
//    against ffmpeg with the same bicubic scaler, libx264 preset, profile
//    and bit rate.
//
// Each reports the program's elapsed seconds and the ratios of elapsed and of
// processor time (the shell's over the program's; below 1 is faster);
// processor time is what a busy machine distorts less. Built with the
// sanitizers, the shell's side pays for their allocator in FFmpeg's
// libraries too (every allocation goes through it); a build without them
// gives the fair figures.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/cost.h"
#include "platform/media/test/media_fixture_writer.h"
#include "shell/audio_video/media_io/video_exporter.h"
#include "shell/audio_video/media_io/video_transcoder.h"
#include "shell/core/file_io_manager_base.h"
#include "testing/temporary_folder.h"

namespace {

namespace fs = std::filesystem;
namespace media_test = tsq_platform::media::test;
using tsq_shell::audio_video::VideoExporter;
using tsq_shell::audio_video::VideoTranscoder;
using tsq_shell::audio_video::VideoTranscoderBase;

constexpr char kComment[] = "{\"title\":\"benchmark\"}";
constexpr int64_t kSoundBitRate = 192000;

// The shell's cost against each program's, per run: <name>_seconds, and
// <name>_ratio and <name>_cpu_ratio (the shell's over the program's; below 1
// is faster).
void Report(benchmark::State& state,
            const tsq_bench::Cost& ours,
            const std::vector<std::pair<std::string, tsq_bench::Cost>>&
                programs) {
  const double runs = static_cast<double>(state.iterations());
  state.counters["cpu_seconds"] = ours.cpu_seconds / runs;
  for (const auto& [name, program] : programs) {
    state.counters[name + "_seconds"] = program.seconds / runs;
    state.counters[name + "_ratio"] =
        program.seconds > 0 ? ours.seconds / program.seconds : 0;
    state.counters[name + "_cpu_ratio"] =
        program.cpu_seconds > 0 ? ours.cpu_seconds / program.cpu_seconds : 0;
  }
}

// The inputs of a join, made once per length.
struct JoinInputs {
  tsq_testing::TemporaryFolder folder{"tsq_export_bench"};
  std::string video;
  std::string sound;
  bool made = false;

  explicit JoinInputs(double seconds) {
    std::string error;
    media_test::FixtureSpec video_spec;
    video_spec.format = "mov";
    video_spec.seconds = seconds;
    video_spec.video = {media_test::FixtureVideo{"libx264", 640, 360, 30, 1}};
    media_test::FixtureSpec sound_spec;
    sound_spec.format = "ipod";
    sound_spec.seconds = seconds;
    sound_spec.audio = {
        media_test::FixtureAudio{"aac", 48000, 2, kSoundBitRate}};
    video = folder.Path("video.mov");
    sound = folder.Path("sound.m4a");
    made = media_test::WriteMediaFixture(video, video_spec, &error) &&
           media_test::WriteMediaFixture(sound, sound_spec, &error);
  }
};

std::vector<std::string> JoinProgram(const JoinInputs& inputs,
                                     const std::string& output,
                                     bool copy_sound) {
  std::vector<std::string> argv = {
      "ffmpeg", "-nostdin", "-v",    "error", "-y",    "-i",
      inputs.video, "-i",   inputs.sound, "-map", "0:v:0", "-map",
      "1:a:0",  "-c:v",     "copy"};
  if (copy_sound) {
    argv.insert(argv.end(), {"-c:a", "copy"});
  } else {
    argv.insert(argv.end(), {"-c:a", "aac", "-b:a",
                             std::to_string(kSoundBitRate), "-ar", "48000"});
  }
  argv.insert(argv.end(),
              {"-metadata", std::string("comment=") + kComment, "-f", "mov",
               output});
  return argv;
}

void Join(benchmark::State& state, double seconds, bool with_programs) {
  static JoinInputs* inputs_by_length[2] = {};
  JoinInputs*& inputs = inputs_by_length[seconds > 60 ? 1 : 0];
  if (!inputs)
    inputs = new JoinInputs(seconds);
  if (!inputs->made) {
    state.SkipWithError("could not make the inputs");
    return;
  }
  const std::string ours = inputs->folder.Path("ours.mov");
  const std::string copied = inputs->folder.Path("copied.mov");
  const std::string encoded = inputs->folder.Path("encoded.mov");
  tsq_bench::Cost our_time, copy_time, encode_time;
  for (auto _ : state) {
    fs::remove(ours);
    const double before = our_time.seconds;
    if (!tsq_bench::AddCost(
            [&] {
              VideoExporter exporter;
              // Long enough for any machine: the point is the time it takes.
              exporter.set_export_timeout_ns(3600ull * 1000000000ull);
              return exporter.Export(inputs->video.c_str(),
                                     inputs->sound.c_str(), kComment,
                                     ours.c_str());
            },
            &our_time)) {
      state.SkipWithError("the export failed");
      return;
    }
    state.SetIterationTime(our_time.seconds - before);
    if (!with_programs)
      continue;
    fs::remove(copied);
    fs::remove(encoded);
    if (!tsq_bench::AddProgramCost(JoinProgram(*inputs, copied, true),
                                   &copy_time) ||
        !tsq_bench::AddProgramCost(JoinProgram(*inputs, encoded, false),
                                   &encode_time)) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  }
  if (with_programs) {
    Report(state, our_time,
           {{"copy_program", copy_time}, {"reencode_program", encode_time}});
  } else {
    Report(state, our_time, {});
  }
}

void BM_JoinMovie60s(benchmark::State& state) {
  Join(state, 60, true);
}
BENCHMARK(BM_JoinMovie60s)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The exporter's default time-out is 10 s; this tells whether a 10-minute
// movie would pass it.
void BM_JoinMovie10min(benchmark::State& state) {
  Join(state, 600, false);
}
BENCHMARK(BM_JoinMovie10min)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// ---- Transcode ----------------------------------------------------------------

constexpr int kTranscodeWidth = 1280;
constexpr int kTranscodeHeight = 720;
// The shell's rate for a 1280-pixel-wide movie.
constexpr int kTranscodeBitRate = 6000000;

struct TranscodeInput {
  tsq_testing::TemporaryFolder folder{"tsq_transcode_bench"};
  std::string source;
  bool made = false;

  TranscodeInput() {
    media_test::FixtureSpec spec;
    spec.format = "mp4";
    spec.seconds = 10;
    spec.video = {media_test::FixtureVideo{"libx264", 1920, 1080, 30, 1}};
    source = folder.Path("source.mp4");
    std::string error;
    made = media_test::WriteMediaFixture(source, spec, &error);
  }
};

bool TranscodeWithTheShell(const std::string& source,
                           const std::string& output) {
  VideoTranscoder transcoder(tsq_shell::file_io::CreateFileIOManager());
  if (!transcoder.Initialize(source.c_str(), output.c_str(),
                             {kTranscodeWidth, kTranscodeHeight}) ||
      !transcoder.StartTranscode()) {
    return false;
  }
  // The web app polls too; a millisecond is far below the run's length.
  while (transcoder.state() == VideoTranscoderBase::kRunning)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return transcoder.state() == VideoTranscoderBase::kSucceeded;
}

void BM_Transcode1080pTo720p(benchmark::State& state) {
  static TranscodeInput* input = new TranscodeInput();
  if (!input->made) {
    state.SkipWithError("could not make the source");
    return;
  }
  const std::string ours = input->folder.Path("ours.mp4");
  const std::string theirs = input->folder.Path("theirs.mp4");
  tsq_bench::CompareWithProgram(
      state,
      [&] {
        fs::remove(ours);
        fs::remove(theirs);
        return TranscodeWithTheShell(input->source, ours);
      },
      {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", input->source, "-map",
       "0:v:0", "-an", "-vf",
       "scale=" + std::to_string(kTranscodeWidth) + ":" +
           std::to_string(kTranscodeHeight) + ":flags=bicubic",
       "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "veryfast",
       "-profile:v", "high", "-b:v", std::to_string(kTranscodeBitRate), "-f",
       "mp4", theirs},
      /*media_seconds=*/10);
  std::error_code ignored;
  state.counters["movie_bytes"] =
      static_cast<double>(fs::file_size(ours, ignored));
  state.counters["program_movie_bytes"] =
      static_cast<double>(fs::file_size(theirs, ignored));
}
BENCHMARK(BM_Transcode1080pTo720p)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
