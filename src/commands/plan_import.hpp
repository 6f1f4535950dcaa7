// The desktop commands of plan import: the provider's lessons of a range or a day with their
// people resolved, and one lesson applied as a local plan.
#pragma once

#include "commands/command.hpp"
#include "commands/reply.hpp"
#include "config/keys.hpp"
#include "db/fwd.hpp"

#include <expected>
#include <memory>
#include <span>
#include <string_view>

// The records are named, not used: their headers come with the units that read them.
namespace quorel::plan_import {
struct ApplyPlanBody;
struct FetchDayBody;
struct FetchRangeBody;
struct ImportDayResult;
struct ImportFetchResult;
struct PlanImportError;
}  // namespace quorel::plan_import
namespace quorel::plans {
struct ImportPlanResult;
}

namespace quorel::commands {

struct CommandEntry;

// import_fetch_range (provider, start, end): the range's lessons, people and unreadable rows.
struct ImportFetchRange : Command<"import_fetch_range", plan_import::FetchRangeBody, plan_import::ImportFetchResult> {};
// import_fetch_day (provider, date): the day's lessons, people, orphans and paired lesson ids.
struct ImportFetchDay : Command<"import_fetch_day", plan_import::FetchDayBody, plan_import::ImportDayResult> {};
// import_apply_plan: the lesson as a plan; only an applied one queues its day, is audited as
// "plan.import", raises plans_updated and wakes the screens.
struct ImportApplyPlan : Command<"import_apply_plan", plan_import::ApplyPlanBody, plans::ImportPlanResult> {};

// The steps of plan import, written once (the apply's is plan_import::apply_plan): the desktop
// runs them with the held pool and key (the import's error without them), the web route with the
// server's. The fetches judge the dates ("bad start: …", "bad date: …"), read the provider's
// stored access, then ask the provider.
namespace plan_import_steps {
runtime::awaitable<std::expected<plan_import::ImportFetchResult, plan_import::PlanImportError>> fetch_range(
    std::shared_ptr<db::Pool> pool, config::Key32 master_key, plan_import::FetchRangeBody body);
runtime::awaitable<std::expected<plan_import::ImportDayResult, plan_import::PlanImportError>> fetch_day(
    std::shared_ptr<db::Pool> pool, config::Key32 master_key, plan_import::FetchDayBody body);
}  // namespace plan_import_steps

// The desktop entries of the commands above.
std::span<const CommandEntry> plan_import_commands();

}  // namespace quorel::commands
