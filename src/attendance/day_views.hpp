// The operations behind the day views of the desktop commands and the web routes: computing and
// storing a date, the date's rule override (read, set with a recompute, reset with a recompute),
// the educators' presence of a date and the preview of a lesson that is not stored.
#pragma once

#include "attendance/drafts.hpp"
#include "db/queries/day_rules.hpp"
#include "wire/record.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::db {
class Pool;
}

namespace quorel::attendance {

using DayRows = std::vector<PlanDraft>;
using Clock = std::chrono::system_clock;

// The error of a minute value outside 0..120 in an override request.
inline constexpr std::string_view kInvalidRange = "invalid_range";

// The rule set as the interfaces receive it: the seven members in their order.
nlohmann::ordered_json day_rules_json(const db::DayComputeRules& rules);

// Recomputes and stores the date with its rules (the exemption only today) and answers the stored
// rows. Errors: the failure's text.
std::expected<DayRows, std::string> compute_and_store_date(db::Pool& pool, std::chrono::year_month_day date,
                                                           Clock::time_point now);

// The minutes of an override request (the date is read by the caller, after the minutes).
struct OverrideRequest {
  std::chrono::year_month_day date;
  std::int64_t max_forward_minutes = 0;
  std::int64_t max_backward_minutes = 0;
  bool early_finish_ignore_educator_exit = false;
  std::int64_t max_early_start_minutes = 0;
};

// "invalid_range" for a minute value outside 0..120 (the readers check it before they read the
// date, so a request wrong in both is refused for its minutes).
std::expected<void, std::string> check_override_minutes(const OverrideRequest& request);

// check_override_minutes, then stores the date's override in
// one upsert (a rule is on when its minutes are above 0; the exemption only when the date is
// today) and recomputes the date with exactly these rules. A failed recompute leaves the override
// stored.
std::expected<DayRows, std::string> compute_with_overrides(db::Pool& pool, const OverrideRequest& request,
                                                           Clock::time_point now);

// The stored override of the date (as stored: the exemption is not cleared here), or nothing.
std::expected<std::optional<db::DayComputeRules>, std::string> get_day_override(db::Pool& pool,
                                                                                std::chrono::year_month_day date);

// Deletes the date's override (none is no error) and recomputes the date with the rules then in
// force.
std::expected<DayRows, std::string> reset_override_and_compute(db::Pool& pool, std::chrono::year_month_day date,
                                                               Clock::time_point now);

// One educator's presence span of a day.
struct PresenceWindow {
  std::string uuid;
  std::optional<util::OffsetInstant> first_entry_at;  // at +03:00
  std::optional<util::OffsetInstant> last_exit_at;    // at +03:00
  bool operator==(const PresenceWindow&) const = default;
};
QUOREL_WIRE_RECORD(PresenceWindow);

// Every educator (type 2, deleted and merged ones too) seen on the date, in the order of their
// rows; no educators: nothing is read.
std::expected<std::vector<PresenceWindow>, std::string> presence_for_date(db::Pool& pool,
                                                                         std::chrono::year_month_day date);

// A lesson that exists only in the request.
struct LessonPreviewRequest {
  std::chrono::year_month_day date;
  std::string educator_uuid;
  std::vector<std::string> student_uuids;
  // As given: a text that does not read is refused after the lesson kind and the day's reads.
  util::GivenInstant start_at;
  std::optional<std::int64_t> lesson_kind_id;
};

// Why a preview was not computed: its text, and whether it is a start that does not read, the
// caller's to correct, whose text is then the instant reader's reason (the web answers it as a
// refusal, the desktop with the same words).
struct LessonPreviewFailure {
  std::string text;
  std::optional<std::string> start_refusal;
  const std::string& to_string() const { return text; }
};

// The built-in kind of a preview without a kind: what lesson kind 1 is seeded with.
db::LessonKindRef builtin_preview_kind();

// The lesson's row against the day's activities of its people: plan id 0, no stored times, no
// other lesson of the day taken into account.
std::expected<PlanDraft, LessonPreviewFailure> compute_lesson_preview(db::Pool& pool,
                                                                      const LessonPreviewRequest& request,
                                                                      Clock::time_point now);

}  // namespace quorel::attendance
