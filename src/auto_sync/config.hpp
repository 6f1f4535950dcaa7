// The two scheduled sync jobs' stored configuration: the check of a job as the user sent it, its
// reading with per-job defaults, its storage and the trace of its last run.
#pragma once

#include "sync_jobs/records.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quorel::db {
class Pool;
}

namespace quorel::auto_sync {

using sync_jobs::AutoSyncJob;
using sync_jobs::AutoSyncTrigger;

bool is_auto_sync_job_name(std::string_view name);

// The job with its triggers' times written "%H:%M" and sorted, or the code of the first rule it
// breaks: "unknown_job", "too_many_triggers", then per trigger "invalid_time", "span_too_large",
// "duplicate_time", and last "triggers_required" for an enabled job without triggers.
std::expected<AutoSyncJob, std::string> validate_auto_sync_job(AutoSyncJob job);

// The job's row, or its defaults when it has none ("import" updates on a time change, "saat"
// does not). Unreadable triggers are logged and read as none; an empty or unreadable summary is
// null; weekdays keep their low seven bits. Blocks.
std::expected<AutoSyncJob, std::string> load_auto_sync_job(db::Pool& pool, std::string_view job);

// The settings of a validated job in one upsert; an existing row keeps its last-run trace. Blocks.
std::expected<void, std::string> store_auto_sync_job(db::Pool& pool, const AutoSyncJob& job);

// The outcome of a run: `last_run_at` (RFC 3339 at +03:00), the status and the summary. Blocks.
std::expected<void, std::string> record_auto_sync_run(db::Pool& pool, std::string_view job,
                                                      std::chrono::system_clock::time_point at,
                                                      std::string_view status, const nlohmann::json& summary);

// The span of a run started by hand: the largest of the triggers' spans, 0 without triggers.
std::uint8_t largest_span(const AutoSyncJob& job);

// The job's settings as the audit of a change records them.
nlohmann::json auto_sync_configure_details(const AutoSyncJob& job);

}  // namespace quorel::auto_sync
