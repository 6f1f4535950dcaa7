// The tolerance rules of one date: the date's own override row, else the settings row, else the
// built-in values. Never fails; each fallback is logged at error level.
#pragma once

#include "db/connection.hpp"
#include "db/queries/day_rules.hpp"
#include "runtime/clock.hpp"

#include <chrono>
#include <memory>
#include <optional>

namespace quorel::db {
class Pool;
}

namespace quorel::attendance {

// Used only when the settings row cannot be read. The early-finish window is 15 minutes here,
// not the column default of 20.
inline constexpr db::DayComputeRules kBuiltinDayRules{true, 20, true, 15, true, false, 15};

db::DayComputeRules load_day_compute_rules(db::Connection& c, std::chrono::year_month_day date);
db::DayComputeRules load_day_compute_rules(db::Pool& pool, std::chrono::year_month_day date);

// Today's date at UTC+03:00, never the machine's zone; nothing for a time the calendar cannot
// hold.
std::optional<std::chrono::year_month_day> local_today(std::chrono::system_clock::time_point now);

// The educator-exit exemption counts only on the day itself: cleared for any other date.
db::DayComputeRules with_today_rule(db::DayComputeRules rules, std::chrono::year_month_day date,
                                    std::chrono::system_clock::time_point now);

// The rules a recompute of the date uses: loaded, with the today rule applied.
db::DayComputeRules load_day_compute_rules_for_recompute(db::Pool& pool, std::chrono::year_month_day date,
                                                         std::chrono::system_clock::time_point now);
runtime::awaitable<db::DayComputeRules> load_day_compute_rules_async(std::shared_ptr<db::Pool> pool,
                                                                     std::chrono::year_month_day date,
                                                                     std::shared_ptr<runtime::Clock> clock);

}  // namespace quorel::attendance
