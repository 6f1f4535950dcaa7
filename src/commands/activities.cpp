#include "commands/activities.hpp"
#include "core/app.hpp"

#include "commands/pool_job.hpp"
#include "core/state.hpp"
#include "db/queries/activities.hpp"
#include "people/person.hpp"
#include "people/records.hpp"
#include "wire/json.hpp"
#include "wire/text.hpp"

namespace quorel::commands {

runtime::awaitable<CommandReply> query_activities_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("query_activities", args);
  auto filter = a.required<db::ActivityQueryFilter>("filter");
  if (!filter) return refuse(filter.error());
  auto page = a.required<std::uint32_t>("page");
  if (!page) return refuse(page.error());
  auto page_size = a.required<std::uint32_t>("pageSize");
  if (!page_size) return refuse(page_size.error());
  return answer_on_held_pool(*app.state, [f = std::move(*filter), page = *page, size = *page_size](db::Pool& pool) {
    auto got = db::query_activity_page(pool, f, page, size);
    if (!got) return CommandReply(std::unexpected(got.error().to_string()));
    return CommandReply(wire::write(*got));
  });
}

runtime::awaitable<CommandReply> get_person_day_activities_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("get_person_day_activities", args);
  auto uuid = a.required<std::string>("uuid");
  if (!uuid) return refuse(uuid.error());
  auto date = a.required<std::string>("date");
  if (!date) return refuse(date.error());
  // The text is the range's lower bound as it is: a date gives its day, "2025-06" its month, the
  // empty text every day.
  return answer_on_held_pool(*app.state, [u = std::move(*uuid), d = std::move(*date)](db::Pool& pool) {
    return written(people::person_day_activities(pool, u, d));
  });
}

runtime::awaitable<CommandReply> get_daily_counts_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("get_daily_counts", args);
  auto start = a.required<std::string>("startOfDay");
  if (!start) return refuse(start.error());
  return answer_on_held_pool(*app.state,
                             [s = std::move(*start)](db::Pool& pool) { return written(db::select_daily_counts(pool, s)); });
}

runtime::awaitable<CommandReply> get_day_individual_bounds_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("get_day_individual_bounds", args);
  auto date = a.required<std::string>("date");
  if (!date) return refuse(date.error());
  auto type = a.optional<std::int32_t>("individualType");
  if (!type) return refuse(type.error());
  // As a person's day: the text is the range's lower bound as it is.
  return answer_on_held_pool(*app.state, [d = std::move(*date), t = *type](db::Pool& pool) {
    return written(db::select_day_individual_bounds(pool, d, t));
  });
}

}  // namespace quorel::commands
