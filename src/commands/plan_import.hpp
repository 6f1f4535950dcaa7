// The desktop commands of plan import: the provider's lessons of a range or a day with their
// people resolved, and one lesson applied as a local plan.
#pragma once

#include "commands/command.hpp"

#include <span>
#include <string_view>

// The records are named, not used: their headers come with the units that read them.
namespace quorel::plan_import {
struct ApplyPlanBody;
struct FetchDayBody;
struct FetchRangeBody;
struct ImportDayResult;
struct ImportFetchResult;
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

// The desktop entries of the commands above.
std::span<const CommandEntry> plan_import_commands();

}  // namespace quorel::commands
