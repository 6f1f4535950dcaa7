#include "plans/pairing.hpp"

#include <algorithm>
#include <functional>

namespace quorel::plans {

namespace {

constexpr std::chrono::nanoseconds kDay = std::chrono::hours(24);

void append_chain(const std::exception& e, std::string& out) {
  if (!out.empty()) out += " \u2502 ";
  out += e.what();
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& cause) {
    append_chain(cause, out);
  } catch (...) {
    // A cause that is no std::exception has no message to add.
  }
}

}  // namespace

std::size_t ConfirmedRowHash::operator()(const ConfirmedRow& r) const noexcept {
  std::hash<std::string> h;
  return h(r.tarih) ^ (h(r.id) * 31) ^ (h(r.proposed) * 1009);
}

ConfirmedRows confirmed_rows_set(std::span<const ConfirmedRow> rows) { return ConfirmedRows(rows.begin(), rows.end()); }

bool is_saat_row_confirmed(const std::optional<ConfirmedRows>& confirmed, std::string_view tarih, std::string_view id,
                           std::string_view proposed) {
  if (!confirmed) return true;
  return confirmed->contains(ConfirmedRow{std::string(tarih), std::string(id), std::string(proposed)});
}

std::optional<OverlapMatch> find_best_overlap_plan(std::string_view person, std::chrono::nanoseconds start,
                                                   std::int64_t window_minutes,
                                                   std::span<const OverlapCandidate> candidates) {
  const std::chrono::nanoseconds length = std::chrono::minutes(window_minutes);
  // On the 24-hour clock a window whose end passes midnight ends before it starts.
  auto crosses_midnight = [&](std::chrono::nanoseconds s) { return s + length >= kDay; };
  if (crosses_midnight(start)) return std::nullopt;
  std::optional<OverlapMatch> best;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& c = candidates[i];
    if (std::find(c.participants.begin(), c.participants.end(), person) == c.participants.end()) continue;
    if (crosses_midnight(c.start)) continue;
    const auto from = std::max(start, c.start);
    const auto to = std::min(start + length, c.start + length);
    if (from >= to) continue;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
    if (seconds < 60) continue;
    const std::int64_t minutes = seconds / 60;
    if (!best || minutes >= best->minutes) best = OverlapMatch{i, minutes};
  }
  return best;
}

std::string error_chain_text(const std::exception& error) {
  std::string out;
  append_chain(error, out);
  return out;
}

}  // namespace quorel::plans
