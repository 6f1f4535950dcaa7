// The median time of several runs of a step, for the benchmarks that judge a ratio themselves.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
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

// A step of a benchmark: what is timed, and what runs after each run outside the timing.
struct Timed {
  std::function<bool()> run;
  std::function<void()> after = {};
};

// The steps' medians against a baseline's, each of `runs` runs; the baseline is timed before the
// steps and again after them and the lower of the two kept, so that a slow spell of the shared
// machine weighs against the steps rather than for them. Empty when a run fails.
struct AgainstBaseline {
  double base_us = 0;
  std::vector<double> steps_us;
};
inline std::optional<AgainstBaseline> against_baseline(int runs, const std::function<bool()>& base,
                                                       const std::vector<Timed>& steps) {
  const double before_us = median_us(runs, base);
  std::vector<double> steps_us;
  for (const auto& s : steps) steps_us.push_back(median_us(runs, s.run, s.after));
  const double after_us = median_us(runs, base);
  if (before_us < 0 || after_us < 0 || std::any_of(steps_us.begin(), steps_us.end(), [](double us) { return us < 0; }))
    return std::nullopt;
  return AgainstBaseline{std::min(before_us, after_us), std::move(steps_us)};
}

}  // namespace quorel::bench
