#include "sync_jobs/records.hpp"

#include "wire/define.hpp"

namespace quorel::sync_jobs {

QUOREL_WIRE_DEFINE(AutoSyncTrigger, "AutoSyncTrigger",
    wire::field<&AutoSyncTrigger::time>("time"),
    wire::field<&AutoSyncTrigger::span_days>("span_days"))

QUOREL_WIRE_DEFINE(AutoSyncJob, "AutoSyncJob",
    wire::field<&AutoSyncJob::job>("job"),
    wire::field<&AutoSyncJob::enabled>("enabled", wire::kDefault),
    wire::field<&AutoSyncJob::triggers>("triggers", wire::kDefault),
    wire::field<&AutoSyncJob::weekdays>("weekdays", wire::kDefault),
    wire::field<&AutoSyncJob::create_local_unmatched>("create_local_unmatched", wire::kDefault),
    wire::field<&AutoSyncJob::update_on_time_change>("update_on_time_change", wire::kDefault),
    wire::field<&AutoSyncJob::last_run_at>("last_run_at", wire::kLeaveOff),
    wire::field<&AutoSyncJob::last_run_status>("last_run_status", wire::kDefault),
    wire::field<&AutoSyncJob::last_run_summary>("last_run_summary", wire::kLeaveOff))

}  // namespace quorel::sync_jobs
