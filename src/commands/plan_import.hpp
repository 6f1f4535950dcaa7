// The desktop commands of plan import: the provider's lessons of a range or a day with their
// people resolved, and one lesson applied as a local plan.
#pragma once

#include "commands/reply.hpp"

namespace quorel::commands {

// import_fetch_range (provider, start, end): the range's lessons, people and unreadable rows.
runtime::awaitable<CommandReply> import_fetch_range_command(core::AppHandle app, nlohmann::json args);
// import_fetch_day (provider, date): the day's lessons, people, orphans and paired lesson ids.
runtime::awaitable<CommandReply> import_fetch_day_command(core::AppHandle app, nlohmann::json args);
// import_apply_plan: the lesson as a plan; only an applied one queues its day, is audited as
// "plan.import", raises plans_updated and wakes the screens.
runtime::awaitable<CommandReply> import_apply_plan_command(core::AppHandle app, nlohmann::json args);

}  // namespace quorel::commands
