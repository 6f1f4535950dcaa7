// The plan check's records: the selection of checks a run performs, and the day results of the
// lesson-hour, completion and coverage checks.
#pragma once

#include "attendance/records.hpp"
#include "wire/record.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorel::plan_check {

// Which checks a run performs; every field defaults to off, so {} and [] select none.
struct CheckSelection {
  bool source = false;
  bool saat = false;
  bool completion = false;
  bool coverage = false;
  bool operator==(const CheckSelection&) const = default;
};
QUOREL_WIRE_RECORD(CheckSelection);

// A requested check that did not run: `detail` carries the provider's text only for
// "provider_error".
struct CheckFailure {
  std::string check;
  std::string reason;
  std::optional<std::string> detail;
  bool operator==(const CheckFailure&) const = default;
};
QUOREL_WIRE_RECORD(CheckFailure);

// A lesson-hour row that applying would write (the preview row without its write reference and
// action).
struct SaatCheckRow {
  std::string id;
  std::string tarih;
  std::string slot;
  std::string ogrenci_ad;
  std::string personel_ad;
  std::optional<std::string> current;
  std::optional<std::string> proposed;
  bool low_confidence = false;
  bool operator==(const SaatCheckRow&) const = default;
};
QUOREL_WIRE_RECORD(SaatCheckRow);

// One day's lesson-hour preview counted by action; a day whose preview failed has zero counts, no
// rows and the failure text.
struct SaatCheckDay {
  std::uint32_t update = 0;
  std::uint32_t low_confidence = 0;
  std::uint32_t same = 0;
  std::uint32_t unmatched = 0;
  std::uint32_t no_actual = 0;
  std::uint32_t partial = 0;
  std::uint32_t locked = 0;
  std::uint32_t conflict = 0;
  std::uint32_t other = 0;
  std::vector<SaatCheckRow> rows;
  std::optional<std::string> error;
  bool operator==(const SaatCheckDay&) const = default;
};
QUOREL_WIRE_RECORD(SaatCheckDay);

// One day's local lessons counted by how far their attendance is settled; `rows` are the judged
// lessons not attended on time, by start text.
struct CompletionDay {
  std::uint32_t checked = 0;
  std::uint32_t pending = 0;
  std::uint32_t provisional = 0;
  std::uint32_t camera_less = 0;
  std::uint32_t exempt = 0;
  std::vector<attendance::PlanActualsRow> rows;
  bool operator==(const CompletionDay&) const = default;
};
QUOREL_WIRE_RECORD(CompletionDay);

// A present student in no camera-checked lesson of the day; times are "HH:MM" cuts of the stored
// texts.
struct CoverageRow {
  std::string uuid;
  std::string first_entry;
  std::string last_exit;
  bool exit_read = false;
  std::uint32_t exempt_lessons = 0;
  bool operator==(const CoverageRow&) const = default;
};
QUOREL_WIRE_RECORD(CoverageRow);

struct CoverageDay {
  std::uint32_t present = 0;
  std::vector<CoverageRow> rows;
  bool operator==(const CoverageDay&) const = default;
};
QUOREL_WIRE_RECORD(CoverageDay);

// What differs between a provider lesson and the local plans.
enum class SourceIssueKind { missing, moved, participants, orphan, unresolved, manual_only };
QUOREL_WIRE_ENUM(SourceIssueKind, "missing", "moved", "participants", "orphan", "unresolved", "manual_only")

// One difference of a day; times are "HH:MM" cuts, the provider side null for a row made from a
// local plan and the local side null for a provider lesson without a plan.
struct SourceIssueRow {
  SourceIssueKind kind = SourceIssueKind::missing;
  std::optional<std::string> source_start;
  std::optional<std::string> source_end;
  std::optional<std::string> quorel_start;
  std::optional<std::string> quorel_end;
  std::optional<std::string> external_id;
  std::optional<std::int64_t> zuv_plan_id;
  std::optional<std::string> educator_uuid;
  std::vector<std::string> student_uuids;
  std::optional<std::string> educator_name;
  std::vector<std::string> student_names;
  std::vector<std::string> unresolved_people;
  bool operator==(const SourceIssueRow&) const = default;
};
QUOREL_WIRE_RECORD(SourceIssueRow);

struct SourceCheckDay {
  std::uint32_t source_lessons = 0;
  std::uint32_t quorel_plans = 0;
  std::uint32_t matched = 0;
  std::vector<SourceIssueRow> rows;
  bool operator==(const SourceCheckDay&) const = default;
};
QUOREL_WIRE_RECORD(SourceCheckDay);

// A provider person without a local person.
struct UnresolvedPerson {
  std::string kind;
  std::string full_name;
  bool operator==(const UnresolvedPerson&) const = default;
};
QUOREL_WIRE_RECORD(UnresolvedPerson);

// One date of a run; a check that did not run for it stays null.
struct PlanCheckDay {
  std::chrono::year_month_day date;
  bool future = false;
  std::optional<SourceCheckDay> source;
  std::optional<SaatCheckDay> saat;
  std::optional<CompletionDay> completion;
  std::optional<CoverageDay> coverage;
  bool operator==(const PlanCheckDay&) const = default;
};
QUOREL_WIRE_RECORD(PlanCheckDay);

// The counts over a run's days.
struct PlanCheckSummary {
  std::uint32_t days = 0;
  std::uint32_t days_not_evaluated = 0;
  std::uint32_t source_lessons = 0;
  std::uint32_t quorel_plans = 0;
  std::uint32_t matched = 0;
  std::uint32_t missing = 0;
  std::uint32_t moved = 0;
  std::uint32_t participants = 0;
  std::uint32_t orphan = 0;
  std::uint32_t manual_only = 0;
  std::uint32_t unresolved = 0;
  std::uint32_t saat_update = 0;
  std::uint32_t saat_low_confidence = 0;
  std::uint32_t saat_unmatched = 0;
  std::uint32_t saat_unwritten = 0;
  std::uint32_t saat_day_errors = 0;
  std::uint32_t completion_checked = 0;
  std::uint32_t completion_pending = 0;
  std::uint32_t completion_provisional = 0;
  std::uint32_t completion_camera_less = 0;
  std::uint32_t no_activity = 0;
  std::uint32_t partial = 0;
  std::uint32_t uncovered_students = 0;
  bool operator==(const PlanCheckSummary&) const = default;
};
QUOREL_WIRE_RECORD(PlanCheckSummary);

// The answer of a run: the selection as it stood at the end, the checks given up in order, every
// date of the range, the totals, and what the provider fetch could not place or read.
struct PlanCheckReport {
  std::string provider;
  std::string start;
  std::string end;
  CheckSelection checks;
  std::vector<CheckFailure> skipped;
  std::vector<PlanCheckDay> days;
  PlanCheckSummary totals;
  std::vector<UnresolvedPerson> unmatched_people;
  std::uint32_t unreadable_source_rows = 0;
  std::vector<std::string> unreadable_source_examples;  // the first five
  bool operator==(const PlanCheckReport&) const = default;
};
QUOREL_WIRE_RECORD(PlanCheckReport);

// A progress payload with the caller's run id set as "run_id" (an existing one replaced); a
// payload that is not an object, or no run id, leaves it as it is.
nlohmann::json json_insert_run_id(nlohmann::json payload, const std::optional<std::string>& run_id);

}  // namespace quorel::plan_check
