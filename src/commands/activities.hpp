// The desktop commands of the activity history and the day's traffic: the paged, filtered list,
// one person's day, the day's counters and each person's first and last sighting. All are plain
// reads: "pool_unavailable" without a pool, else the database error's text; nothing is written.
#pragma once

#include "commands/command.hpp"
#include "commands/reply.hpp"
#include "db/queries/activities.hpp"
#include "wire/record.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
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

// {filter, page, pageSize}: the ActivityPage {items, total}, newest first. The web route reads its
// own body (the filter may be left off there).
struct QueryActivities : Command<"query_activities", QueryActivitiesArgs, db::ActivityPage> {
  static constexpr WebForm web{.failure_log = "query_activities iç hata: "};
};
// {uuid, date}: the person's activities of that date, oldest first.
struct GetPersonDayActivities
    : Command<"get_person_day_activities", people::PersonDayBody, std::vector<people::PersonDayActivity>> {};
// {startOfDay}: the DailyCounts since that time text.
struct GetDailyCounts : Command<"get_daily_counts", reports::DailyCountsBody, db::DailyCounts> {};
// {date, individualType?}: one row per person seen that date, short spans cleared.
struct GetDayIndividualBounds
    : Command<"get_day_individual_bounds", people::DayBoundsBody, std::vector<db::PresenceSpanRow>> {};

// The reads above on the database, written once: the desktop runs them with the held pool on the
// blocking pool, the web route with the server's pool. Each answers its rows or the database's error.
namespace activity_steps {
// Body: QueryActivitiesArgs on the desktop, reports::QueryActivitiesBody on the web.
template <class Body>
std::expected<db::ActivityPage, std::string> activity_page(db::Pool& pool, const Body& body);
std::expected<std::vector<people::PersonDayActivity>, std::string> person_day(db::Pool& pool,
                                                                              const people::PersonDayBody& body);
std::expected<db::DailyCounts, std::string> daily_counts(db::Pool& pool, const reports::DailyCountsBody& body);
std::expected<std::vector<db::PresenceSpanRow>, std::string> day_bounds(db::Pool& pool,
                                                                        const people::DayBoundsBody& body);
}  // namespace activity_steps

// The desktop entries of the declared commands above.
std::span<const CommandEntry> activity_commands();

}  // namespace quorel::commands
