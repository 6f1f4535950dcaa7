// Starting a lesson before its planned time: whether and from when a lesson may start early
// (its educator and every student already came in, their earlier lessons of the day are over),
// and the move of the plan's start that a phone asks for.
#pragma once

#include "attendance/drafts.hpp"
#include "db/fwd.hpp"
#include "mobile/lesson_time.hpp"
#include "mobile/records.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::mobile {

// A plan time as wall-clock time in its own offset (see parse_lesson_time_text).
inline std::optional<WallClock> parse_plan_time(std::string_view text) { return parse_lesson_time_text(text); }
// The latest end at or before `limit`; ends that do not read are passed over.
inline std::optional<WallClock> latest_end_not_after(std::vector<std::string> ends, WallClock limit) {
  return latest_time_not_after(std::move(ends), limit);
}

// "HH:MM" of a wall-clock time.
std::string format_hhmm(WallClock t);
// The calendar day of a wall-clock time: a plan's day in the offset its start was written in.
std::chrono::year_month_day wall_clock_date(WallClock t);

struct EarlyStartInputs {
  WallClock now;
  WallClock planned_start;
  WallClock planned_end;
  std::optional<WallClock> educator_previous_end;
  std::optional<WallClock> students_previous_end;
  std::int64_t grid_minutes = 60;
  // Whether the plan rules take the lesson at this start, as the move would write it; unset: any.
  std::function<bool(WallClock)> accepts = nullptr;
};
// The rule: the earliest start is the latest of now and the previous ends, moved up to the next
// grid line and on from there to the first grid line the plan rules accept, never later than the
// planned start; eligible while the lesson is still ahead and everyone has a first entry for it.
EarlyStartEligibility evaluate_early_start(const EarlyStartInputs& in, const attendance::PlanDraft& draft);

// Whether the plan may start early now. `now` is the wall-clock time as "%Y-%m-%dT%H:%M:%S";
// `instant` is the same moment, for the day's comparison. The error is a code ("plan_not_found",
// "bad_plan_start", "bad_plan_end", "bad_now", "comparison_missing") or the text
// of a database or comparison failure. Blocking.
std::expected<EarlyStartEligibility, std::string> check_early_start(db::Pool& pool, std::int64_t plan_id,
                                                                   std::string_view now,
                                                                   std::chrono::system_clock::time_point instant);

struct EarlyStartRequest {
  nlohmann::json id;  // echoed
  std::int64_t plan_id = -1;
  std::string new_start;  // "HH:MM" as the phone sent it
  std::string now;        // "%Y-%m-%dT%H:%M:%S" wall-clock
  std::chrono::system_clock::time_point instant;
  std::int64_t user_id = 0;
  std::optional<std::string> scoped_educator;
};

// What a successful move changed, for the caller's follow-up (recompute and audit).
struct EarlyStartApplied {
  nlohmann::json reply;
  std::optional<std::string> moved_start_at;  // the plan's new start_at on success
};

// Moves the plan's start to `new_start`, keeping its length. The whole reply object:
// {"id","ok":true,"result":{"new_start"}} or {"err","id","ok":false}. The user's right to start
// early and the plan's scope are checked before anything of the plan's day is read, so a lesson
// out of scope answers "forbidden" and nothing else. Blocking.
EarlyStartApplied apply_early_start(db::Pool& pool, const EarlyStartRequest& request);

// The "%Y-%m-%dT%H:%M:%S" wall-clock text of an instant at UTC+03:00.
std::string wall_clock_text(std::chrono::system_clock::time_point t);

}  // namespace quorel::mobile
