// What a piece of work costs: elapsed and processor seconds, for the
// benchmarks that measure the shell against an outside program.
#ifndef TSQ_BENCH_COST_H_
#define TSQ_BENCH_COST_H_

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "testing/run_program.h"

namespace tsq_bench {

// Elapsed and processor seconds. Processor time counts every thread, which a
// busy machine distorts less than elapsed time.
struct Cost {
  double seconds = 0;
  double cpu_seconds = 0;
};

// Processor seconds used so far by this process (who: RUSAGE_SELF) or by
// its ended children (RUSAGE_CHILDREN).
inline double CpuSeconds(int who) {
  struct rusage usage {};
  getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs work() in this process and adds its cost to *cost; work's result.
template <typename Work>
bool AddCost(Work&& work, Cost* cost) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = CpuSeconds(RUSAGE_SELF);
  const bool result = work();
  cost->seconds +=
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  cost->cpu_seconds += CpuSeconds(RUSAGE_SELF) - cpu_start;
  return result;
}

// Runs a program (see tsq_testing::RunProgram) and adds its cost, starting it
// included, to *cost; true when it exits with 0.
inline bool AddProgramCost(const std::vector<std::string>& argv, Cost* cost) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = CpuSeconds(RUSAGE_CHILDREN);
  const bool result = tsq_testing::RunProgram(argv) == 0;
  cost->seconds +=
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  cost->cpu_seconds += CpuSeconds(RUSAGE_CHILDREN) - cpu_start;
  return result;
}

// Each iteration runs work() (the shell's side, timed as the iteration's
// manual time) and then the program, and reports per run: program_seconds,
// ratio_to_program (elapsed time, the shell's over the program's: below 1 is
// faster), cpu_ratio_to_program (the same for processor time) and
// realtime_factor (media_seconds of media handled per elapsed second). A
// failure of either side skips the benchmark with its name.
template <typename Work>
void CompareWithProgram(benchmark::State& state,
                        Work&& work,
                        const std::vector<std::string>& program,
                        double media_seconds) {
  Cost ours;
  Cost theirs;
  for (auto _ : state) {
    const double before = ours.seconds;
    if (!AddCost(work, &ours)) {
      state.SkipWithError("the shell's side failed");
      return;
    }
    state.SetIterationTime(ours.seconds - before);
    if (!AddProgramCost(program, &theirs)) {
      state.SkipWithError((program[0] + " failed").c_str());
      return;
    }
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["program_seconds"] = theirs.seconds / runs;
  state.counters["ratio_to_program"] = ours.seconds / theirs.seconds;
  state.counters["cpu_ratio_to_program"] =
      theirs.cpu_seconds > 0 ? ours.cpu_seconds / theirs.cpu_seconds : 0;
  state.counters["realtime_factor"] = media_seconds * runs / ours.seconds;
}

}  // namespace tsq_bench

#endif  // TSQ_BENCH_COST_H_
