// The clock times of a scheduled job's triggers.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace quorel::sync_jobs {

// "%H:%M" after trimming: one or two hour digits (0 to 23), a colon, two minute digits (00 to
// 59), nothing after them. The time of day, or nothing.
std::optional<std::chrono::minutes> parse_trigger_time(std::string_view text);

// (clock time, span_days) of each trigger whose `time` reads, in the triggers' order; the others
// are left out.
template <class Trigger>
auto collect_trigger_times(const std::vector<Trigger>& triggers) {
  using Span = std::decay_t<decltype(triggers.front().span_days)>;
  std::vector<std::pair<std::chrono::minutes, Span>> out;
  for (const auto& t : triggers) {
    if (auto at = parse_trigger_time(t.time)) out.emplace_back(*at, t.span_days);
  }
  return out;
}

}  // namespace quorel::sync_jobs
