// One run of a scheduled sync job: the import of the provider's coming lessons, or the write-back
// of the past days' lesson hours; its outcome stored on the job, audited and announced.
#pragma once

#include "auto_sync/config.hpp"
#include "config/keys.hpp"
#include "core/events.hpp"
#include "lesson_hours/records.hpp"
#include "plan_import/import_records.hpp"
#include "plan_import/lesson.hpp"
#include "plan_import/provider_kind.hpp"
#include "plans/pairing.hpp"
#include "runtime/clock.hpp"
#include "runtime/condition.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace quorel::db {
class Pool;
}

namespace quorel::auto_sync {

// What a run needs of the application: the database and its key, the clock, and the outlets for
// its event, its audit record and the days whose actual times must be recomputed.
struct RunContext {
  std::shared_ptr<db::Pool> pool;
  config::Key32 master_key{};
  std::shared_ptr<runtime::Clock> clock;
  std::function<void(core::AppEvent)> emit;
  std::function<void(std::string_view action, nlohmann::json details)> audit;
  std::function<void(const std::string& day)> queue_recompute;
};

struct FetchedImportOutcome {
  plan_import::ImportApplySummary summary;
  std::set<std::string> touched_dates;  // "%Y-%m-%d"
};

// Applies every fetched lesson: local people for the provider people nobody matches (when asked),
// the links of the people it opened or found saved in one transaction, then each lesson with
// dedup and, when its time changed and the job says so, forced. Never fails as a whole: each
// failure is logged and counted. Blocks.
FetchedImportOutcome apply_fetched_import(db::Pool& pool, const std::string& provider,
                                          plan_import::ImportFetchResult fetched, bool create_local_unmatched,
                                          bool update_on_time_change);

// The progress of a lesson-hour walk: heard before each day's work with the day ("%Y-%m-%d"), its
// place counted from 1 and the number of days.
using SaatDayProgress = std::function<void(const std::string& day, std::uint32_t index, std::uint32_t total)>;

// A lesson-hour walk as far as it got: `stopped` holds the credential failure that ended it early,
// and the summary then counts the days before it (their hours stay written).
struct SaatRangeOutcome {
  lesson_hours::SaatApplySummary summary;
  std::optional<std::string> stopped;
};

// The lesson hours of [first, last], day by day: only confirmed (every row without a set),
// not low-confidence "update" rows are written. "no_credentials" and "credentials_error" end the
// walk; other failures of a day are counted in `day_errors`. `proposed` counts every previewed row.
runtime::awaitable<SaatRangeOutcome> walk_saat_range(std::shared_ptr<db::Pool> pool, config::Key32 master_key,
                                                     plan_import::ProviderKind provider,
                                                     std::chrono::year_month_day first,
                                                     std::chrono::year_month_day last, SaatDayProgress progress = {},
                                                     std::optional<plans::ConfirmedRows> confirmed = std::nullopt);

// walk_saat_range with a stopped walk answered as its failure text.
runtime::awaitable<std::expected<lesson_hours::SaatApplySummary, std::string>> apply_saat_range(
    std::shared_ptr<db::Pool> pool, config::Key32 master_key, plan_import::ProviderKind provider,
    std::chrono::year_month_day first, std::chrono::year_month_day last, SaatDayProgress progress = {},
    std::optional<plans::ConfirmedRows> confirmed = std::nullopt);

// "ok" or "partial" by the summary.
std::string import_run_status(const plan_import::ImportApplySummary& summary);
std::string saat_run_status(const lesson_hours::SaatApplySummary& summary);

// Runs the job over today..today+span ("import") or today-span..today ("saat"), today at +03:00,
// records the outcome on the job, audits it and raises auto_sync_finished. A failed run is status
// "error" with {"reason": text}. The caller holds the provider operation permit.
runtime::awaitable<void> run_auto_sync_job(RunContext ctx, AutoSyncJob job, std::uint8_t span);

}  // namespace quorel::auto_sync
