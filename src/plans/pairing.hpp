// Small pure helpers the provider side uses with local plans: which lesson-hour rows the user
// confirmed, which plan of a day a provider row stands for, and one line for a chain of errors.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quorel::plans {

// One lesson-hour row the user confirmed, with the value shown to them.
struct ConfirmedRow {
  std::string tarih;
  std::string id;
  std::string proposed;
  bool operator==(const ConfirmedRow&) const = default;
};
struct ConfirmedRowHash {
  std::size_t operator()(const ConfirmedRow& r) const noexcept;
};
using ConfirmedRows = std::unordered_set<ConfirmedRow, ConfirmedRowHash>;

ConfirmedRows confirmed_rows_set(std::span<const ConfirmedRow> rows);
// No set: every row counts as confirmed. Otherwise exactly this date, id and proposed value.
bool is_saat_row_confirmed(const std::optional<ConfirmedRows>& confirmed, std::string_view tarih, std::string_view id,
                           std::string_view proposed);

// A planned lesson of the day: its start as a time of day and its participants' keys.
struct OverlapCandidate {
  std::chrono::nanoseconds start{};  // since midnight
  std::vector<std::string> participants;
};
struct OverlapMatch {
  std::size_t index = 0;  // into the candidates
  std::int64_t minutes = 0;
};
// Among the candidates listing the person, the one whose window overlaps the row's window most
// (at least 60 s; whole minutes; a later one wins ties). A window that runs past midnight
// overlaps nothing.
std::optional<OverlapMatch> find_best_overlap_plan(std::string_view person, std::chrono::nanoseconds start,
                                                   std::int64_t window_minutes,
                                                   std::span<const OverlapCandidate> candidates);

// The error's message and those of its nested causes, outermost first, joined by " │ ".
std::string error_chain_text(const std::exception& error);

}  // namespace quorel::plans
