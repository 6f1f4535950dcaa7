// Small pure helpers the provider side uses with local plans: which lesson-hour rows the user
// confirmed, which plan of a day a provider row stands for, and one line for a chain of errors.
#pragma once

#include "wire/record.hpp"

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
QUOREL_WIRE_RECORD(ConfirmedRow);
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

// The identity of a lesson across local plans and a provider's timetable: the educator and the
// students in ascending byte order (repeats kept).
struct ParticipantsKey {
  std::string educator;
  std::vector<std::string> students;
  bool operator==(const ParticipantsKey&) const = default;
};
ParticipantsKey plan_participants_key(std::string_view educator, std::span<const std::string> students);

// Whether [a_start, a_end) and [b_start, b_end) overlap by their clock parts alone (bytes 11 to
// 15 of an ISO date-time text; empty for a shorter text). The dates play no part.
bool hhmm_ranges_overlap(std::string_view a_start, std::string_view a_end, std::string_view b_start,
                         std::string_view b_end);

// A provider lesson of the day; no key when one of its people has no local person.
struct PairingLesson {
  std::string external_id;
  std::string start;
  std::string end;
  std::optional<ParticipantsKey> key;
};
// A local plan of the day with its link to a provider lesson, if any.
struct LinkedPlanRow {
  std::int64_t plan_id = 0;
  std::string planned_start;
  std::string planned_end;
  std::string educator_uuid;
  std::vector<std::string> student_uuids;
  std::optional<std::string> actual_start;
  std::optional<std::string> actual_end;
  std::optional<std::string> external_id;
};
struct PlanRelink {
  std::string external_id;
  std::string start;
  std::string end;
  std::optional<std::string> old_external_id;
  std::int64_t plan_id = 0;
  bool operator==(const PlanRelink&) const = default;
};
struct StaleLinkedPlan {
  std::string external_id;
  std::string planned_start;
  std::string planned_end;
  std::string educator_uuid;
  std::vector<std::string> student_uuids;
  std::int64_t plan_id = 0;
  bool operator==(const StaleLinkedPlan&) const = default;
};
struct LessonPairing {
  std::vector<StaleLinkedPlan> stale;
  std::vector<std::string> paired_lessons;
  std::vector<PlanRelink> relinks;
  std::unordered_set<std::int64_t> paired_plans;
};
// Pairs lessons with plans of the same participants: first where the planned times overlap, then
// where only the actual times do; each lesson and each plan pairs at most once, the earlier in
// list order first. Reports the links to rewrite and the linked plans left unpaired.
LessonPairing pair_lessons_with_plans(std::vector<LinkedPlanRow> plans, std::span<const PairingLesson> lessons);

// The error's message and those of its nested causes, outermost first, joined by " │ ".
std::string error_chain_text(const std::exception& error);

}  // namespace quorel::plans
