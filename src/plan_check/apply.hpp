// Applying a plan check's results: the local plans brought in line with the provider over a range
// (confirmed orphans removed, the provider's lessons imported), and the confirmed lesson hours
// written into the provider. Both re-read the provider first and hold the one provider permit.
#pragma once

#include "db/queries/links.hpp"
#include "lesson_hours/records.hpp"
#include "plan_check/sources.hpp"
#include "plan_import/import_records.hpp"
#include "plans/pairing.hpp"
#include "runtime/condition.hpp"
#include "wire/record.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorel::db {
class Pool;
}

namespace quorel::plan_check {

// The plan apply's request; the web route reads it as its body, the desktop command from its
// camelCase arguments.
struct ApplyPlansBody {
  std::string start;
  std::string end;
  std::string expected_provider;
  bool create_local_unmatched = false;
  bool update_on_time_change = false;
  std::vector<std::int64_t> orphan_plan_ids;
  bool operator==(const ApplyPlansBody&) const = default;
};
QUOREL_WIRE_RECORD(ApplyPlansBody);

// The lesson-hour apply's request. No `confirmed` lets every row through; an empty list none.
struct ApplySaatBody {
  std::string start;
  std::string end;
  std::string expected_provider;
  std::optional<std::string> run_id;
  std::optional<std::vector<plans::ConfirmedRow>> confirmed;
  bool operator==(const ApplySaatBody&) const = default;
};
QUOREL_WIRE_RECORD(ApplySaatBody);

// The plan apply's answer: the import's counts at the top level (`days` being the range's), then
// the removals and the days whose plans changed (ascending, each once).
struct PlanCheckRemoveResult {
  plan_import::ImportApplySummary summary;
  std::uint32_t removed = 0;
  std::uint32_t remove_failed = 0;
  std::vector<std::string> touched_dates;
  bool operator==(const PlanCheckRemoveResult&) const = default;
};
QUOREL_WIRE_RECORD(PlanCheckRemoveResult);

// What follows a plan apply once the provider work is done and the permit given back, in this
// order: the audit record, the recompute of the touched days (ascending), then, only when a day
// was touched, plans_updated and the screens. The desktop queues the days for the auto-compute
// worker; the web recomputes them before it answers. None of them can fail the apply.
struct ApplyPlansOutlets {
  std::function<void(nlohmann::json details)> audit;
  std::function<runtime::awaitable<void>(std::vector<std::string> dates)> recompute;
  std::function<runtime::awaitable<void>()> plans_changed;
};

// Refusals, all before anything changes: the configured provider ("no_provider", a database
// error's text), "provider_changed", "range_invalid", "busy", "range_too_long", the fetch's code
// (anything unknown is "provider_error", logged), a plan read's error text, and "report_stale" when
// a listed plan is not an orphan of the fresh fetch. From the removals on nothing fails the apply:
// a removal that fails is counted and leaves its plan as it was; the import counts its own.
runtime::awaitable<std::expected<PlanCheckRemoveResult, std::string>> apply_plan_check_plans(
    std::shared_ptr<db::Pool> pool, PlanCheckSources sources, ApplyPlansBody request, ApplyPlansOutlets outlets);

// The local plans of one day that the provider's lessons leave orphaned: linked to a lesson id
// that no unpaired lesson of the day carries (the pairing of the source check).
std::vector<std::int64_t> orphan_plan_ids_of_day(std::vector<db::LinkedPlanRow> plans,
                                                 std::span<const plan_import::ImportLesson> lessons,
                                                 std::span<const plan_import::ImportPerson> people);

// The lesson-hour apply's outlets: the progress payloads ({"phase":"saat","day","index","total"},
// the run id added by the caller) and the audit record.
struct ApplySaatOutlets {
  std::function<void(nlohmann::json payload)> progress;
  std::function<void(nlohmann::json details)> audit;
};

// Refusals before any write: the configured provider, "provider_changed", "range_invalid", "busy",
// "range_too_long", "unknown_provider". A walk stopped by "no_credentials" or "credentials_error"
// answers that code after auditing what it had written ("stopped" in the record); a finished walk
// is audited and answers its summary.
runtime::awaitable<std::expected<lesson_hours::SaatApplySummary, std::string>> apply_plan_check_saat(
    std::shared_ptr<db::Pool> pool, PlanCheckSources sources, ApplySaatBody request, ApplySaatOutlets outlets);

}  // namespace quorel::plan_check
