// A day's drafts and the stored computation of a day: the day's plans and the presence of their
// people are loaded, the engine runs once over the day, and the results are either laid over the
// plans in memory (drafts) or written into every plan of the day (store).
#pragma once

#include "attendance/drafts.hpp"
#include "db/connection.hpp"
#include "db/queries/day_rules.hpp"

#include <chrono>
#include <span>
#include <string>
#include <vector>

namespace quorel::db {
class Pool;
}

namespace quorel::attendance {

// The presence of these people on the date (both bounds of the day inclusive).
db::Result<DayPresence> load_day_presence(db::Connection& c, std::span<const std::string> uuids,
                                          std::chrono::year_month_day date);

// The day's drafts in plan order, computed in memory where needed: plans without stored times
// (with recompute_pending: without an actual start), and on a past day the plans computed before
// the day was over when the day's rules ignore the educator's exit. Writes nothing. Fails only
// when a query fails; a failing engine is logged and the stored values are shown.
db::Result<std::vector<PlanDraft>> build_day_drafts(db::Connection& c, std::chrono::year_month_day date,
                                                    bool past_day, bool recompute_pending);
db::Result<std::vector<PlanDraft>> build_day_drafts(db::Pool& pool, std::chrono::year_month_day date,
                                                    bool past_day, bool recompute_pending);

// The form of the lesson-hour previews: past_day from now, pending plans computed again.
db::Result<std::vector<PlanDraft>> build_day_drafts_for_date(db::Pool& pool, std::chrono::year_month_day date,
                                                             std::chrono::system_clock::time_point now);
// The form after a store: past_day from now, the stored values as written.
db::Result<std::vector<PlanDraft>> build_day_drafts_stored(db::Connection& c, std::chrono::year_month_day date,
                                                           std::chrono::system_clock::time_point now);

// Computes every plan of the date under the rules given (used as they are) and writes the actual,
// expected and shift columns of each, then answers the day's drafts as stored. The reads, the
// engine and the writes run in one write transaction, so a plan rewritten meanwhile by another
// writer is never overwritten with times computed from its old form; any failure before the
// commit leaves the day as it was. The computation stamp (UTC) is `now`.
db::Result<std::vector<PlanDraft>> recompute_and_store_day(db::Pool& pool, const db::DayComputeRules& rules,
                                                           std::chrono::year_month_day date,
                                                           std::chrono::system_clock::time_point now);
// The same under the date's rules for a recompute (load_day_compute_rules_for_recompute), read
// before the transaction on the connection the store then uses.
db::Result<std::vector<PlanDraft>> recompute_and_store_day(db::Pool& pool, std::chrono::year_month_day date,
                                                           std::chrono::system_clock::time_point now);

}  // namespace quorel::attendance
