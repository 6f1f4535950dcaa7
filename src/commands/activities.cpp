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
#include "wire/define.hpp"
#include "wire/json.hpp"
#include "wire/text.hpp"

namespace quorel::commands {

QUOREL_WIRE_DEFINE(QueryActivitiesArgs, "QueryActivitiesArgs", wire::field<&QueryActivitiesArgs::filter>("filter"),
                   wire::field<&QueryActivitiesArgs::page>("page"),
                   wire::field<&QueryActivitiesArgs::page_size>("page_size"))

namespace {

// A read on the held pool: the pool's absence is the refusal, else the read's own error.
template <class T>
runtime::awaitable<Outcome<T>> read_on_held_pool(core::AppHandle app, std::move_only_function<db::Result<T>(db::Pool&)> read) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(CommandError(pool.error()));
  auto job = run_on(*pool, std::move(read));
  co_return co_await std::move(job);
}

runtime::awaitable<Outcome<db::ActivityPage>> query_activities(core::AppHandle app, QueryActivitiesArgs body) {
  auto read = [b = std::move(body)](db::Pool& pool) -> db::Result<db::ActivityPage> {
    auto got = db::query_activity_page(pool, b.filter, b.page, b.page_size);
    if (!got) return std::unexpected(got.error().to_string());
    return std::move(*got);
  };
  return read_on_held_pool<db::ActivityPage>(app, std::move(read));
}

runtime::awaitable<Outcome<std::vector<people::PersonDayActivity>>> get_person_day_activities(core::AppHandle app,
                                                                                             people::PersonDayBody body) {
  // The text is the range's lower bound as it is: a date gives its day, "2025-06" its month, the
  // empty text every day.
  return read_on_held_pool<std::vector<people::PersonDayActivity>>(app, [b = std::move(body)](db::Pool& pool) {
    return people::person_day_activities(pool, b.uuid, b.time_prefix);
  });
}

runtime::awaitable<Outcome<db::DailyCounts>> get_daily_counts(core::AppHandle app, reports::DailyCountsBody body) {
  return read_on_held_pool<db::DailyCounts>(app, [s = std::move(body.start_of_day)](db::Pool& pool) {
    return db::select_daily_counts(pool, s);
  });
}

runtime::awaitable<Outcome<std::vector<db::PresenceSpanRow>>> get_day_individual_bounds(core::AppHandle app,
                                                                                       people::DayBoundsBody body) {
  // As a person's day: the text is the range's lower bound as it is.
  return read_on_held_pool<std::vector<db::PresenceSpanRow>>(app, [b = std::move(body)](db::Pool& pool) {
    return db::select_day_individual_bounds(pool, b.time_prefix, b.individual_type);
  });
}

constexpr CommandEntry kActivityCommands[] = {
    declared<QueryActivities, query_activities>(),
    declared<GetPersonDayActivities, get_person_day_activities>(),
    declared<GetDailyCounts, get_daily_counts>(),
    declared<GetDayIndividualBounds, get_day_individual_bounds>(),
};

}  // namespace

std::span<const CommandEntry> activity_commands() { return kActivityCommands; }

}  // namespace quorel::commands
