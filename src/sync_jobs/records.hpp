// The automatic sync jobs' records: a job's definition with its daily triggers and the trace of
// its last run. The checks and the loader belong to the jobs' service.
#pragma once

#include "util/calendar.hpp"
#include "wire/record.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorel::sync_jobs {

// One daily run: "%H:%M" at UTC+03:00 and the days it covers.
struct AutoSyncTrigger {
  std::string time;
  std::uint8_t span_days = 0;
  bool operator==(const AutoSyncTrigger&) const = default;
};
QUOREL_WIRE_RECORD(AutoSyncTrigger);

// Only `job` is required; the last-run fields are read but never stored from input. The last run's
// time is the text the job's run stored (RFC 3339 at +03:00), sent as it is stored.
struct AutoSyncJob {
  std::string job;
  bool enabled = false;
  std::vector<AutoSyncTrigger> triggers;
  std::uint8_t weekdays = 127;
  bool create_local_unmatched = false;
  bool update_on_time_change = false;
  std::optional<util::InstantText> last_run_at;
  std::string last_run_status;
  std::optional<nlohmann::json> last_run_summary;
  bool operator==(const AutoSyncJob&) const = default;
};
QUOREL_WIRE_RECORD(AutoSyncJob);

}  // namespace quorel::sync_jobs
