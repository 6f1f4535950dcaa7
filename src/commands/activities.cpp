#include "commands/activities.hpp"
#include "core/app.hpp"

#include "core/state.hpp"
#include "db/queries/activities.hpp"
#include "people/person.hpp"
#include "people/records.hpp"
#include "runtime/runtime.hpp"
#include "wire/json.hpp"
#include "wire/text.hpp"

namespace quorel::commands {

namespace {

// Runs the read on the blocking pool once the arguments are decoded; its value is the answer and
// its error text the error.
template <class F>
runtime::awaitable<CommandReply> run_activity_read(core::AppHandle app, F read) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(pool.error());
  auto job = [pool = *pool, read = std::move(read)] { return read(*pool); };
  auto got = co_await runtime::spawn_blocking(std::move(job));
  if (!got) co_return std::unexpected(std::move(got.error()));
  co_return wire::write(*got);
}

}  // namespace

runtime::awaitable<CommandReply> query_activities_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("query_activities", args);
  auto filter = a.required<db::ActivityQueryFilter>("filter");
  if (!filter) co_return std::unexpected(filter.error());
  auto page = a.required<std::uint32_t>("page");
  if (!page) co_return std::unexpected(page.error());
  auto page_size = a.required<std::uint32_t>("pageSize");
  if (!page_size) co_return std::unexpected(page_size.error());
  auto read = [f = std::move(*filter), page = *page, size = *page_size](db::Pool& pool) -> db::Result<db::ActivityPage> {
    auto got = db::query_activity_page(pool, f, page, size);
    if (!got) return std::unexpected(got.error().to_string());
    return std::move(*got);
  };
  auto run = run_activity_read(std::move(app), std::move(read));
  co_return co_await std::move(run);
}

runtime::awaitable<CommandReply> get_person_day_activities_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("get_person_day_activities", args);
  auto uuid = a.required<std::string>("uuid");
  if (!uuid) co_return std::unexpected(uuid.error());
  auto date = a.required<std::string>("date");
  if (!date) co_return std::unexpected(date.error());
  auto day = people::read_person_day_date(*date);
  if (!day) co_return std::unexpected(day.error());
  auto read = [u = std::move(*uuid), d = *day](db::Pool& pool) {
    return people::person_day_activities(pool, u, d);
  };
  auto run = run_activity_read(std::move(app), std::move(read));
  co_return co_await std::move(run);
}

runtime::awaitable<CommandReply> get_daily_counts_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("get_daily_counts", args);
  auto start = a.required<std::string>("startOfDay");
  if (!start) co_return std::unexpected(start.error());
  auto read = [s = std::move(*start)](db::Pool& pool) { return db::select_daily_counts(pool, s); };
  auto run = run_activity_read(std::move(app), std::move(read));
  co_return co_await std::move(run);
}

runtime::awaitable<CommandReply> get_day_individual_bounds_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("get_day_individual_bounds", args);
  auto date = a.required<std::string>("date");
  if (!date) co_return std::unexpected(date.error());
  auto type = a.optional<std::int32_t>("individualType");
  if (!type) co_return std::unexpected(type.error());
  auto day = wire::parse_date_checked(*date);
  if (!day) co_return std::unexpected(day.error());
  auto read = [d = *day, t = *type](db::Pool& pool) { return db::select_day_individual_bounds(pool, d, t); };
  auto run = run_activity_read(std::move(app), std::move(read));
  co_return co_await std::move(run);
}

}  // namespace quorel::commands
