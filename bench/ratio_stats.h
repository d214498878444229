// The spread of a benchmark's ratios to its tool: each iteration times the
// shell's operation and the tool's on the same data, back to back, so a
// busy machine slows both sides of one pair alike; the smallest, median and
// largest ratio show how far that held.
#ifndef TSQ_BENCH_RATIO_STATS_H_
#define TSQ_BENCH_RATIO_STATS_H_

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tsq_bench {

class RatioStats {
 public:
  // One pair: the shell's time (or rate) and the tool's.
  void Add(double ours, double tool) {
    if (tool > 0)
      ratios_.push_back(ours / tool);
  }

  // Counters "<name>_min", "<name>_median" and "<name>_max".
  void Report(benchmark::State& state, const std::string& name) const {
    if (ratios_.empty())
      return;
    std::vector<double> sorted = ratios_;
    std::sort(sorted.begin(), sorted.end());
    const size_t middle = sorted.size() / 2;
    const double median = sorted.size() % 2
                              ? sorted[middle]
                              : (sorted[middle - 1] + sorted[middle]) / 2;
    state.counters[name + "_min"] = sorted.front();
    state.counters[name + "_median"] = median;
    state.counters[name + "_max"] = sorted.back();
  }

 private:
  std::vector<double> ratios_;
};

}  // namespace tsq_bench

#endif  // TSQ_BENCH_RATIO_STATS_H_
