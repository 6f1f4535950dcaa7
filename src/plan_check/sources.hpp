// What a plan check needs of the outside: the provider's lessons of a range, the lesson-hour
// preview of a day, the lesson-hour write-back of a range and the import of fetched lessons.
// The program wires the real providers; tests hand in scripted ones so runs need no network.
#pragma once

#include "auto_sync/run.hpp"
#include "config/keys.hpp"
#include "lesson_hours/records.hpp"
#include "plan_check/saat_phase.hpp"
#include "plan_import/error.hpp"
#include "plan_import/import_records.hpp"
#include "plan_import/provider_kind.hpp"
#include "plans/pairing.hpp"
#include "runtime/condition.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorel::db {
class Pool;
}

namespace quorel::plan_check {

using RangeFetchResult = std::expected<plan_import::ImportFetchResult, plan_import::PlanImportError>;
using RangeFetchFn = std::function<runtime::awaitable<RangeFetchResult>(
    std::string provider, std::chrono::year_month_day start, std::chrono::year_month_day end)>;

// Heard before each day of a write-back: the day, its place from 1 and the number of days.
using SaatProgressFn = auto_sync::SaatDayProgress;
// The write-back as far as it got: a credential failure stops it with the earlier days counted.
using WriteBackResult = auto_sync::SaatRangeOutcome;
using WriteBackFn = std::function<runtime::awaitable<WriteBackResult>(
    plan_import::ProviderKind provider, std::chrono::year_month_day first, std::chrono::year_month_day last,
    SaatProgressFn progress, std::optional<plans::ConfirmedRows> confirmed)>;

// Blocks: callers run it on the blocking pool.
using ImportFn = std::function<auto_sync::FetchedImportOutcome(const std::string& provider,
                                                                plan_import::ImportFetchResult fetched,
                                                                bool create_local_unmatched,
                                                                bool update_on_time_change)>;

struct PlanCheckSources {
  RangeFetchFn fetch_range;
  SaatPreviewFn preview_day;
  WriteBackFn write_back;
  ImportFn import;
};

// The configured providers over the stored logins: the range fetch opens the provider's access
// first (its refusal is the fetch's error), the rest are the lesson-hour and import services.
PlanCheckSources provider_sources(std::shared_ptr<db::Pool> pool, config::Key32 master_key);

}  // namespace quorel::plan_check
