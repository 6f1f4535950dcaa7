// The desktop commands of the activity history and the day's traffic: the paged, filtered list,
// one person's day, the day's counters and each person's first and last sighting. All are plain
// reads: "pool_unavailable" without a pool, else the database error's text; nothing is written.
#pragma once

#include "commands/command.hpp"
#include "commands/reply.hpp"
#include "db/queries/activities.hpp"
#include "wire/record.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// The records are named, not used: their headers come with the units that read them.
namespace quorel::people {
struct DayBoundsBody;
struct PersonDayActivity;
struct PersonDayBody;
}  // namespace quorel::people
namespace quorel::reports {
struct DailyCountsBody;
}

namespace quorel::commands {

struct CommandEntry;

// The desktop's arguments of the activity page: the web body's, the filter required.
struct QueryActivitiesArgs {
  db::ActivityQueryFilter filter;
  std::uint32_t page = 0;
  std::uint32_t page_size = 0;
};
QUOREL_WIRE_RECORD(QueryActivitiesArgs);

// {filter, page, pageSize}: the ActivityPage {items, total}, newest first.
struct QueryActivities : Command<"query_activities", QueryActivitiesArgs, db::ActivityPage> {};
// {uuid, date}: the person's activities of that date, oldest first.
struct GetPersonDayActivities
    : Command<"get_person_day_activities", people::PersonDayBody, std::vector<people::PersonDayActivity>> {};
// {startOfDay}: the DailyCounts since that time text.
struct GetDailyCounts : Command<"get_daily_counts", reports::DailyCountsBody, db::DailyCounts> {};
// {date, individualType?}: one row per person seen that date, short spans cleared.
struct GetDayIndividualBounds
    : Command<"get_day_individual_bounds", people::DayBoundsBody, std::vector<db::PresenceSpanRow>> {};

// The desktop entries of the declared commands above.
std::span<const CommandEntry> activity_commands();

}  // namespace quorel::commands
