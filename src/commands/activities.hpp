// The desktop commands of the activity history and the day's traffic: the paged, filtered list,
// one person's day, the day's counters and each person's first and last sighting. All are plain
// reads: "pool_unavailable" without a pool, else the database error's text; nothing is written.
#pragma once

#include "commands/reply.hpp"

namespace quorel::commands {

// {filter, page, pageSize}: the ActivityPage {items, total}, newest first.
runtime::awaitable<CommandReply> query_activities_command(core::AppHandle app, nlohmann::json args);
// {uuid, date}: the person's activities of that date, oldest first.
runtime::awaitable<CommandReply> get_person_day_activities_command(core::AppHandle app, nlohmann::json args);
// {startOfDay}: the DailyCounts since that time text.
runtime::awaitable<CommandReply> get_daily_counts_command(core::AppHandle app, nlohmann::json args);
// {date, individualType?}: one row per person seen that date, short spans cleared.
runtime::awaitable<CommandReply> get_day_individual_bounds_command(core::AppHandle app, nlohmann::json args);

}  // namespace quorel::commands
