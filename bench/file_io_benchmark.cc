// Speed of the Linux file service's copy, save and whole-file read, beside
// the system's own cp and cat doing the same on the same disk, each run of
// the service followed by one of the tool. Each case reports "vs_<tool>":
// the service's time divided by the tool's over all runs (1.0 is as fast as
// the tool; the tools' time includes starting a process, the service's copy
// and save include the sync that makes them atomic), and its smallest,
// median and largest value over the pairs.
//
// Files go to a fresh folder below $TMPDIR (or /tmp), removed at the end.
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

#include "bench/ratio_stats.h"
#include "shell/core/file_io_manager_base.h"

extern char** environ;

namespace {

using tsq_shell::file_io::CreateFileIOManager;
using tsq_shell::file_io::FileIOManagerBase;

constexpr int64_t kOneMegabyte = 1 << 20;

// The benchmark's folder, made once and removed at exit.
const std::string& BenchFolder() {
  static const std::string* const folder = [] {
    const char* tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/tsq_bench_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
      return new std::string();
    return new std::string(pattern);
  }();
  static const bool cleanup = [] {
    std::atexit([] {
      std::error_code ignored;
      if (!folder->empty())
        std::filesystem::remove_all(*folder, ignored);
    });
    return true;
  }();
  (void)cleanup;
  return *folder;
}

// A file of `size` bytes of varied content, made once per size.
std::string SourceFile(int64_t size) {
  std::string path = BenchFolder() + "/source_" + std::to_string(size);
  if (!std::filesystem::exists(path)) {
    std::string block(kOneMegabyte, '\0');
    for (size_t i = 0; i < block.size(); ++i)
      block[i] = static_cast<char>((i * 131) ^ (i >> 7));
    std::ofstream file(path, std::ios::binary);
    for (int64_t written = 0; written < size; written += kOneMegabyte)
      file.write(block.data(), std::min<int64_t>(kOneMegabyte, size - written));
  }
  return path;
}

// Seconds that one run of the tool takes, with its output sent to
// `output` (null: left alone).
double ToolSeconds(std::vector<std::string> argv, const char* output) {
  std::vector<char*> args;
  for (std::string& arg : argv)
    args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output != nullptr) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output,
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int status = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) ==
      0) {
    waitpid(pid, &status, 0);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  posix_spawn_file_actions_destroy(&actions);
  return seconds;
}

// Runs `operation` under the benchmark's timer, each time followed by one
// run of the tool, and reports the time against the tool's: "<counter>"
// over all runs and its spread over the pairs.
template <typename Operation, typename Tool>
void RunAgainst(benchmark::State& state,
                const char* counter,
                Tool tool,
                Operation operation) {
  double ours = 0;
  double theirs = 0;
  tsq_bench::RatioStats pairs;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!operation()) {
      state.SkipWithError("the operation failed");
      return;
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count();
    state.PauseTiming();
    const double tool_seconds = tool();
    state.ResumeTiming();
    ours += elapsed;
    theirs += tool_seconds;
    pairs.Add(elapsed, tool_seconds);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  if (state.iterations() > 0 && theirs > 0)
    state.counters[counter] = ours / theirs;
  pairs.Report(state, counter);
}

void BM_CopyFile(benchmark::State& state) {
  scoped_refptr<FileIOManagerBase> manager = CreateFileIOManager();
  std::string source = SourceFile(state.range(0));
  std::string ours = BenchFolder() + "/copy_ours";
  std::string theirs = BenchFolder() + "/copy_cp";
  RunAgainst(
      state, "vs_cp", [&] { return ToolSeconds({"cp", source, theirs}, nullptr); },
      [&] { return manager->CopyFile(source.c_str(), ours.c_str(), true); });
}

void BM_SaveFile(benchmark::State& state) {
  scoped_refptr<FileIOManagerBase> manager = CreateFileIOManager();
  std::string source = SourceFile(state.range(0));
  std::string data(static_cast<size_t>(state.range(0)), 'x');
  std::ifstream(source, std::ios::binary).read(data.data(), data.size());
  std::string ours = BenchFolder() + "/save_ours";
  std::string theirs = BenchFolder() + "/save_cat";
  RunAgainst(
      state, "vs_cat",
      [&] { return ToolSeconds({"cat", source}, theirs.c_str()); },
      [&] {
        return manager->SaveFile(ours.c_str(), data.data(),
                                 static_cast<uint32_t>(data.size()));
      });
}

void BM_ReadFile(benchmark::State& state) {
  scoped_refptr<FileIOManagerBase> manager = CreateFileIOManager();
  std::string source = SourceFile(state.range(0));
  RunAgainst(
      state, "vs_cat", [&] { return ToolSeconds({"cat", source}, "/dev/null"); },
      [&] {
        char* data = nullptr;
        uint32_t length = 0;
        bool read = manager->ReadFile(source.c_str(), &data, &length);
        benchmark::DoNotOptimize(data);
        delete[] data;
        return read && length == state.range(0);
      });
}

// Every case runs a fixed number of pairs, so the small and the large file
// each give a spread of the same weight.
BENCHMARK(BM_CopyFile)
    ->Arg(kOneMegabyte)
    ->Arg(256 * kOneMegabyte)
    ->Iterations(7)
    ->UseRealTime();
BENCHMARK(BM_SaveFile)
    ->Arg(kOneMegabyte)
    ->Arg(256 * kOneMegabyte)
    ->Iterations(7)
    ->UseRealTime();
BENCHMARK(BM_ReadFile)
    ->Arg(kOneMegabyte)
    ->Arg(256 * kOneMegabyte)
    ->Iterations(7)
    ->UseRealTime();

}  // namespace
