// The median time of several runs of a step, for the benchmarks that judge a ratio themselves.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace quorel::bench {

// The median of `runs` runs of `f`, in microseconds, or -1 when a run fails; `after` runs
// between the runs, outside the timing (to undo what a run wrote).
inline double median_us(int runs, const std::function<bool()>& f, const std::function<void()>& after = {}) {
  using namespace std::chrono;
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto t0 = steady_clock::now();
    if (!f()) return -1;
    times.push_back(duration<double, std::micro>(steady_clock::now() - t0).count());
    if (after) after();
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace quorel::bench
