// The recomputation of a day after its plans changed: at once (the desktop and web plan writes)
// or queued for the auto-compute worker (lesson kinds, imports, plan check, scheduled jobs), and
// the read-only day view.
#pragma once

#include "attendance/drafts.hpp"
#include "attendance/fwd.hpp"
#include "runtime/slot.hpp"

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::db {
class Pool;
}

namespace quorel::plans {

// The calendar day a plan time names: an RFC 3339 date-time taken at UTC+03:00 (whatever its own
// offset), else a bare "%Y-%m-%d" date; nothing for any other text.
std::optional<std::chrono::year_month_day> date_of_plan_time(std::string_view text);

// Recomputes and stores the day of the text with the day's rules (the educator-exit exemption
// only for today). A text without a date does nothing and succeeds; a failure answers its text.
std::expected<void, std::string> recompute_date(db::Pool& pool, std::string_view text,
                                                std::chrono::system_clock::time_point now);
std::expected<void, std::string> recompute_date(db::Pool& pool, std::chrono::year_month_day date,
                                                std::chrono::system_clock::time_point now);

// recompute_date for a plan the user just wrote: no pool (the database not open yet) does
// nothing, and a failure is only logged ("manuel plan sonrası anında recompute başarısız").
void recompute_after_manual_plan(const std::shared_ptr<db::Pool>& pool, std::string_view iso,
                                 std::chrono::system_clock::time_point now);
void recompute_after_manual_plan(const std::shared_ptr<db::Pool>& pool, std::chrono::year_month_day date,
                                 std::chrono::system_clock::time_point now);

// Queues the day of the text for the auto-compute worker without waiting; no worker, a closed
// channel or a text without a date drop the request silently.
void recompute_day_of_timestamp(const runtime::Slot<attendance::AutoComputeSender>& auto_compute,
                                std::string_view text);

// The drafts of a date as stored, computed in memory only where nothing is stored yet. Writes
// nothing.
std::expected<std::vector<attendance::PlanDraft>, std::string> load_day_drafts_for_date(
    db::Pool& pool, std::chrono::year_month_day date, std::chrono::system_clock::time_point now);

}  // namespace quorel::plans
