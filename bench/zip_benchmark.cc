// Speed of the file manager's zip archives against Debian's Info-ZIP tools
// ("zip -6", the same deflate level, and "unzip"), run in the same process
// on the same data: a folder of 1,000 small files and one 200 MB file. Each
// iteration times the shell's operation and then the tool's, and the
// benchmark reports the tool's time and the ratio (shell / tool; below 1 is
// faster than the tool) over all runs, and its smallest, median and largest
// value over the pairs.
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/ratio_stats.h"
#include "shell/core/file_io_manager_base.h"
#include "testing/run_program.h"
#include "testing/temporary_folder.h"

namespace {

namespace fs = std::filesystem;
using tsq_shell::file_io::FileIOManagerBase;
using tsq_shell::file_io::ZipEntry;

constexpr int kSmallFileCount = 1000;
constexpr size_t kBigFileSize = 200u * 1000 * 1000;

// Text-like bytes from a fixed word list, so deflate has the work of real
// documents rather than of zeros or noise.
std::string MakeText(size_t size, uint32_t seed) {
  static const char* const kWords[] = {
      "layer ",  "frame ",   "canvas ", "timeline ", "shape ", "colour ",
      "motion ", "export ",  "symbol ", "stage ",    "tween ", "bitmap ",
      "audio ",  "library ", "scene ",  "keyframe ", "\n",     "{\"x\":12,"};
  std::string text;
  text.reserve(size + 16);
  uint32_t state = seed | 1;
  while (text.size() < size) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    text += kWords[state % (sizeof(kWords) / sizeof(kWords[0]))];
    if (state % 7 == 0)
      text += std::to_string(state % 100000);
  }
  text.resize(size);
  return text;
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

// The data and the archives of every benchmark, made once per process in a
// folder of its own and removed at exit.
struct Workspace {
  tsq_testing::TemporaryFolder folder{"tsq_zip_bench"};
  const std::string root = folder.path();
  std::string small_folder;  // "small/" with the 1,000 files
  std::string big_folder;    // "big/" with the one file
  std::vector<ZipEntry> small_entries;
  std::vector<ZipEntry> big_entries;
  scoped_refptr<FileIOManagerBase> manager;

  Workspace() {
    small_folder = root + "/small";
    big_folder = root + "/big";
    fs::create_directories(small_folder);
    fs::create_directories(big_folder);
    for (int i = 0; i < kSmallFileCount; ++i) {
      std::string name = "file_" + std::to_string(i) + ".json";
      std::ofstream(small_folder + "/" + name, std::ios::binary)
          << MakeText(500 + (i * 37) % 3500, static_cast<uint32_t>(i + 1));
      ZipEntry entry;
      entry.kind = ZipEntry::kFile;
      entry.source_path = small_folder + "/" + name;
      entry.destination_name = "small/" + name;
      small_entries.push_back(entry);
    }
    std::ofstream(big_folder + "/big.txt", std::ios::binary)
        << MakeText(kBigFileSize, 12345);
    ZipEntry big;
    big.kind = ZipEntry::kFile;
    big.source_path = big_folder + "/big.txt";
    big.destination_name = "big/big.txt";
    big_entries.push_back(big);
    manager = tsq_shell::file_io::CreateFileIOManager();
  }
};

Workspace& Space() {
  static Workspace space;
  return space;
}

void ReportRatio(benchmark::State& state,
                 double ours,
                 double tool,
                 const tsq_bench::RatioStats& pairs) {
  state.counters["tool_seconds"] =
      tool / static_cast<double>(state.iterations());
  state.counters["ratio_to_tool"] = tool > 0 ? ours / tool : 0;
  pairs.Report(state, "ratio");
}

void Zip(benchmark::State& state, bool big) {
  Workspace& space = Space();
  const std::vector<ZipEntry>& entries =
      big ? space.big_entries : space.small_entries;
  const std::string ours = space.root + "/ours.zip";
  const std::string theirs = space.root + "/theirs.zip";
  double our_total = 0;
  double tool_total = 0;
  tsq_bench::RatioStats pairs;
  uint64_t archive_size = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    uint64_t raw = 0;
    if (!space.manager->ZipFiles(&entries, ours.c_str(), &raw, &archive_size)) {
      state.SkipWithError("ZipFiles failed");
      return;
    }
    double elapsed = Seconds(start);
    state.SetIterationTime(elapsed);
    our_total += elapsed;

    fs::remove(theirs);
    // The tool is run from the data's parent so it stores the same names.
    start = std::chrono::steady_clock::now();
    bool ok = tsq_testing::RunProgram(
                  {"zip", "-6", "-q", "-r", theirs, big ? "big" : "small"},
                  {.cwd = space.root}) == 0;
    const double tool_elapsed = Seconds(start);
    tool_total += tool_elapsed;
    pairs.Add(elapsed, tool_elapsed);
    if (!ok) {
      state.SkipWithError("zip failed");
      return;
    }
  }
  ReportRatio(state, our_total, tool_total, pairs);
  state.counters["archive_bytes"] = static_cast<double>(archive_size);
  state.counters["tool_archive_bytes"] =
      static_cast<double>(fs::file_size(theirs));
}

void Unzip(benchmark::State& state, bool big) {
  Workspace& space = Space();
  const std::vector<ZipEntry>& entries =
      big ? space.big_entries : space.small_entries;
  const std::string archive = space.root + (big ? "/in_big.zip" : "/in.zip");
  uint64_t raw = 0;
  uint64_t size = 0;
  if (!fs::exists(archive) &&
      !space.manager->ZipFiles(&entries, archive.c_str(), &raw, &size)) {
    state.SkipWithError("ZipFiles failed");
    return;
  }
  const std::string ours = space.root + "/out_ours";
  const std::string theirs = space.root + "/out_theirs";
  double our_total = 0;
  double tool_total = 0;
  tsq_bench::RatioStats pairs;
  for (auto _ : state) {
    fs::remove_all(ours);
    fs::remove_all(theirs);
    fs::create_directories(ours);
    fs::create_directories(theirs);
    FileIOManagerBase::UnZipResult result;
    auto start = std::chrono::steady_clock::now();
    bool ok = space.manager->UnZipFile(archive.c_str(), ours.c_str(), &result);
    double elapsed = Seconds(start);
    if (!ok) {
      state.SkipWithError("UnZipFile failed");
      return;
    }
    state.SetIterationTime(elapsed);
    our_total += elapsed;

    start = std::chrono::steady_clock::now();
    ok = tsq_testing::RunProgram(
             {"unzip", "-q", "-o", archive, "-d", theirs}) == 0;
    const double tool_elapsed = Seconds(start);
    tool_total += tool_elapsed;
    pairs.Add(elapsed, tool_elapsed);
    if (!ok) {
      state.SkipWithError("unzip failed");
      return;
    }
  }
  ReportRatio(state, our_total, tool_total, pairs);
}

void BM_ZipSmallFiles(benchmark::State& state) {
  Zip(state, false);
}
void BM_ZipBigFile(benchmark::State& state) {
  Zip(state, true);
}
void BM_UnzipSmallFiles(benchmark::State& state) {
  Unzip(state, false);
}
void BM_UnzipBigFile(benchmark::State& state) {
  Unzip(state, true);
}

BENCHMARK(BM_ZipSmallFiles)
    ->UseManualTime()
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnzipSmallFiles)
    ->UseManualTime()
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipBigFile)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnzipBigFile)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
