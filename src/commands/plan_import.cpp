#include "commands/plan_import.hpp"

#include "commands/plans.hpp"
#include "commands/pool_job.hpp"
#include "core/app.hpp"
#include "core/events.hpp"
#include "db/pool.hpp"
#include "commands/providers.hpp"
#include "plan_import/credentials.hpp"
#include "plan_import/import.hpp"
#include "plans/recompute.hpp"
#include "runtime/runtime.hpp"
#include "wire/json.hpp"
#include "wire/text.hpp"

namespace quorel::commands {

namespace {

CommandError plan_import_failure(const plan_import::PlanImportError& e) {
  return CommandError::json(plan_import::plan_import_error_value(e));
}

std::expected<plan_import::Date, CommandError> import_date_arg(std::string_view text, std::string_view prefix) {
  auto d = wire::parse_date_checked(text);
  if (!d) return std::unexpected(plan_import_failure(plan_import::PlanImportError::internal(std::string(prefix) + d.error())));
  return *d;
}

// The provider's stored access, read on the blocking pool, its error in the import's words.
auto import_load_access(const std::pair<std::shared_ptr<db::Pool>, config::Key32>& ready, std::string provider) {
  return run_on(
      ready.first,
      [key = ready.second, provider = std::move(provider)](db::Pool& p) {
        return plan_import::load_provider_access(key, p, provider);
      },
      plan_import_failure);
}

}  // namespace

runtime::awaitable<CommandReply> import_fetch_range_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("import_fetch_range", args);
  auto provider = a.required<std::string>("provider");
  if (!provider) co_return std::unexpected(provider.error());
  auto start_text = a.required<std::string>("start");
  if (!start_text) co_return std::unexpected(start_text.error());
  auto end_text = a.required<std::string>("end");
  if (!end_text) co_return std::unexpected(end_text.error());
  auto ready = readiness_guard(*app.state);
  if (!ready) co_return std::unexpected(plan_import_failure(ready.error()));
  auto start = import_date_arg(*start_text, "bad start: ");
  if (!start) co_return std::unexpected(start.error());
  auto end = import_date_arg(*end_text, "bad end: ");
  if (!end) co_return std::unexpected(end.error());
  auto load = import_load_access(*ready, *provider);
  auto access = co_await std::move(load);
  if (!access) co_return std::unexpected(std::move(access.error()));
  auto fetch = plan_import::fetch_provider_range(std::move(*provider), ready->first, ready->second, std::move(*access),
                                                 *start, *end);
  co_return written(co_await std::move(fetch), plan_import_failure);
}

runtime::awaitable<CommandReply> import_fetch_day_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("import_fetch_day", args);
  auto provider = a.required<std::string>("provider");
  if (!provider) co_return std::unexpected(provider.error());
  auto date_text = a.required<std::string>("date");
  if (!date_text) co_return std::unexpected(date_text.error());
  auto ready = readiness_guard(*app.state);
  if (!ready) co_return std::unexpected(plan_import_failure(ready.error()));
  auto date = import_date_arg(*date_text, "bad date: ");
  if (!date) co_return std::unexpected(date.error());
  auto load = import_load_access(*ready, *provider);
  auto access = co_await std::move(load);
  if (!access) co_return std::unexpected(std::move(access.error()));
  auto fetch =
      plan_import::fetch_provider_day(std::move(*provider), ready->first, ready->second, std::move(*access), *date);
  co_return written(co_await std::move(fetch), plan_import_failure);
}

runtime::awaitable<CommandReply> import_apply_plan_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("import_apply_plan", args);
  plan_import::ImportApplyRequest r;
  auto provider = a.required<std::string>("provider");
  if (!provider) co_return std::unexpected(provider.error());
  auto external = a.required<std::string>("externalPlanId");
  if (!external) co_return std::unexpected(external.error());
  auto start_at = a.required<std::string>("startAt");
  if (!start_at) co_return std::unexpected(start_at.error());
  auto end_at = a.required<std::string>("endAt");
  if (!end_at) co_return std::unexpected(end_at.error());
  auto educator = a.required<std::string>("educatorZuvUuid");
  if (!educator) co_return std::unexpected(educator.error());
  auto students = a.required<std::vector<std::string>>("studentZuvUuids");
  if (!students) co_return std::unexpected(students.error());
  auto dedup = a.required<bool>("dedup");
  if (!dedup) co_return std::unexpected(dedup.error());
  auto force = a.required<bool>("forceUpdate");
  if (!force) co_return std::unexpected(force.error());
  auto kind = a.optional<std::int64_t>("lessonKindId");
  if (!kind) co_return std::unexpected(kind.error());
  r = {std::move(*provider), std::move(*external), std::move(*start_at), std::move(*end_at), std::move(*educator),
       std::move(*students), *dedup, *force, *kind};

  auto ready = readiness_guard(*app.state);
  if (!ready) co_return std::unexpected(plan_import_failure(ready.error()));
  auto job = run_on(
      ready->first, [r](db::Pool& p) { return plan_import::apply_imported_plan(p, r); }, plan_import_failure);
  auto applied = co_await std::move(job);
  if (!applied) co_return std::unexpected(std::move(applied.error()));
  if (!plan_import::is_applied(applied->result)) co_return wire::write(applied->result);

  recompute_days_of_plans(*app.state, r.start_at);
  // A forced update that moved the plan from another day leaves that day's computed times behind.
  if (applied->previous_start &&
      plans::date_of_plan_time(*applied->previous_start) != plans::date_of_plan_time(r.start_at))
    recompute_days_of_plans(*app.state, *applied->previous_start);
  core::record_local_audit(*app.state, "plan.import",
                           nlohmann::json{{"educator_uuid", r.educator_zuv_uuid},
                                          {"end_at", r.end_at},
                                          {"external_plan_id", r.external_plan_id},
                                          {"force_update", r.force_update},
                                          {"lesson_kind_id", r.lesson_kind_id ? nlohmann::json(*r.lesson_kind_id)
                                                                              : nlohmann::json(nullptr)},
                                          {"provider", r.provider},
                                          {"start_at", r.start_at},
                                          {"students", r.student_zuv_uuids}});
  co_await core::notify_plans_changed(app);
  co_return wire::write(applied->result);
}

}  // namespace quorel::commands
