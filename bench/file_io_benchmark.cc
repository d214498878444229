// Speed of the Linux file service's copy, save and whole-file read, beside
// the system's own cp and cat doing the same on the same disk. Each case
// reports "vs_<tool>": the service's time per operation divided by the
// tool's (1.0 is as fast as the tool; the tools' time includes starting a
// process, the service's save includes the sync that makes it atomic).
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
// `output` (null: left alone), averaged over a few runs.
double ToolSeconds(std::vector<std::string> argv, const char* output) {
  constexpr int kRuns = 3;
  double total = 0;
  for (int run = 0; run < kRuns; ++run) {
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
    total +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count();
    posix_spawn_file_actions_destroy(&actions);
  }
  return total / kRuns;
}

// Runs `operation` under the benchmark's timer and reports its time against
// the tool's.
template <typename Operation>
void RunAgainst(benchmark::State& state,
                const char* counter,
                double tool_seconds,
                Operation operation) {
  double ours = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!operation()) {
      state.SkipWithError("the operation failed");
      return;
    }
    ours +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  if (state.iterations() > 0 && tool_seconds > 0)
    state.counters[counter] = ours / state.iterations() / tool_seconds;
}

void BM_CopyFile(benchmark::State& state) {
  scoped_refptr<FileIOManagerBase> manager = CreateFileIOManager();
  std::string source = SourceFile(state.range(0));
  std::string ours = BenchFolder() + "/copy_ours";
  std::string theirs = BenchFolder() + "/copy_cp";
  double cp = ToolSeconds({"cp", source, theirs}, nullptr);
  RunAgainst(state, "vs_cp", cp, [&] {
    return manager->CopyFile(source.c_str(), ours.c_str(), true);
  });
}

void BM_SaveFile(benchmark::State& state) {
  scoped_refptr<FileIOManagerBase> manager = CreateFileIOManager();
  std::string source = SourceFile(state.range(0));
  std::string data(static_cast<size_t>(state.range(0)), 'x');
  std::ifstream(source, std::ios::binary).read(data.data(), data.size());
  std::string ours = BenchFolder() + "/save_ours";
  std::string theirs = BenchFolder() + "/save_cat";
  double cat = ToolSeconds({"cat", source}, theirs.c_str());
  RunAgainst(state, "vs_cat", cat, [&] {
    return manager->SaveFile(ours.c_str(), data.data(),
                             static_cast<uint32_t>(data.size()));
  });
}

void BM_ReadFile(benchmark::State& state) {
  scoped_refptr<FileIOManagerBase> manager = CreateFileIOManager();
  std::string source = SourceFile(state.range(0));
  double cat = ToolSeconds({"cat", source}, "/dev/null");
  RunAgainst(state, "vs_cat", cat, [&] {
    char* data = nullptr;
    uint32_t length = 0;
    bool read = manager->ReadFile(source.c_str(), &data, &length);
    benchmark::DoNotOptimize(data);
    delete[] data;
    return read && length == state.range(0);
  });
}

BENCHMARK(BM_CopyFile)
    ->Arg(kOneMegabyte)
    ->Arg(256 * kOneMegabyte)
    ->UseRealTime();
BENCHMARK(BM_SaveFile)
    ->Arg(kOneMegabyte)
    ->Arg(256 * kOneMegabyte)
    ->UseRealTime();
BENCHMARK(BM_ReadFile)
    ->Arg(kOneMegabyte)
    ->Arg(256 * kOneMegabyte)
    ->UseRealTime();

}  // namespace
