#include "commands/activities.hpp"

#include "commands/declare.hpp"
#include "db/pool.hpp"
#include "core/app.hpp"

#include "commands/pool_job.hpp"
#include "core/state.hpp"
#include "db/queries/activities.hpp"
#include "people/person.hpp"
#include "people/records.hpp"
#include "reports/records.hpp"
#include "util/calendar.hpp"
#include "wire/define.hpp"
#include "wire/json.hpp"
#include "wire/text.hpp"

namespace quorel::commands {

QUOREL_WIRE_DEFINE(QueryActivitiesArgs, "QueryActivitiesArgs", wire::field<&QueryActivitiesArgs::filter>("filter"),
                   wire::field<&QueryActivitiesArgs::page>("page"),
                   wire::field<&QueryActivitiesArgs::page_size>("page_size"))

namespace {

constexpr CommandEntry kActivityCommands[] = {
    declared_on_pool<QueryActivities, &activity_steps::activity_page<QueryActivitiesArgs>>(),
    declared_on_pool<GetPersonDayActivities, &activity_steps::person_day>(),
    declared_on_pool<GetDailyCounts, &activity_steps::daily_counts>(),
    declared_on_pool<GetDayIndividualBounds, &activity_steps::day_bounds>(),
};

}  // namespace

namespace activity_steps {

template <class Body>
std::expected<db::ActivityPage, std::string> activity_page(db::Pool& pool, const Body& body) {
  auto got = db::query_activity_page(pool, body.filter, body.page, body.page_size);
  if (!got) return std::unexpected(got.error().to_string());
  return std::move(*got);
}
template std::expected<db::ActivityPage, std::string> activity_page(db::Pool&, const QueryActivitiesArgs&);
template std::expected<db::ActivityPage, std::string> activity_page(db::Pool&, const reports::QueryActivitiesBody&);

std::expected<std::vector<people::PersonDayActivity>, std::string> person_day(db::Pool& pool,
                                                                              const people::PersonDayBody& body) {
  // The day's range from its full text ("2025-6-2" is the 2nd of June).
  return people::person_day_activities(pool, body.uuid, util::date_text(body.date.value()));
}

std::expected<db::DailyCounts, std::string> daily_counts(db::Pool& pool, const reports::DailyCountsBody& body) {
  return db::select_daily_counts(pool, body.start_of_day.text());
}

std::expected<std::vector<db::PresenceSpanRow>, std::string> day_bounds(db::Pool& pool,
                                                                        const people::DayBoundsBody& body) {
  // As a person's day.
  return db::select_day_individual_bounds(pool, util::date_text(body.date.value()), body.individual_type);
}

}  // namespace activity_steps

std::span<const CommandEntry> activity_commands() { return kActivityCommands; }

}  // namespace quorel::commands
