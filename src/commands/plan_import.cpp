#include "commands/plan_import.hpp"

#include "commands/declare.hpp"
#include "commands/plans.hpp"
#include "commands/pool_job.hpp"
#include "core/app.hpp"
#include "core/events.hpp"
#include "db/pool.hpp"
#include "commands/providers.hpp"
#include "plan_import/credentials.hpp"
#include "plan_import/error.hpp"
#include "plan_import/import.hpp"
#include "plan_import/records.hpp"
#include "plans/recompute.hpp"
#include "plans/records.hpp"
#include "runtime/runtime.hpp"
#include "wire/json.hpp"
#include "wire/text.hpp"

namespace quorel::commands {

namespace {

CommandError plan_import_failure(const plan_import::PlanImportError& e) {
  return CommandError::json(plan_import::plan_import_error_value(e));
}

std::expected<plan_import::Date, CommandError> import_date_arg(const util::GivenDate& date, std::string_view prefix) {
  auto d = date.get();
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

runtime::awaitable<Outcome<plan_import::ImportFetchResult>> import_fetch_range(core::AppHandle app,
                                                                              plan_import::FetchRangeBody body) {
  auto ready = readiness_guard(*app.state);
  if (!ready) co_return std::unexpected(plan_import_failure(ready.error()));
  auto start = import_date_arg(body.start, "bad start: ");
  if (!start) co_return std::unexpected(start.error());
  auto end = import_date_arg(body.end, "bad end: ");
  if (!end) co_return std::unexpected(end.error());
  auto load = import_load_access(*ready, body.provider);
  auto access = co_await std::move(load);
  if (!access) co_return std::unexpected(std::move(access.error()));
  auto fetch = plan_import::fetch_provider_range(std::move(body.provider), ready->first, ready->second,
                                                 std::move(*access), *start, *end);
  auto fetched = co_await std::move(fetch);
  if (!fetched) co_return std::unexpected(plan_import_failure(fetched.error()));
  co_return std::move(*fetched);
}

runtime::awaitable<Outcome<plan_import::ImportDayResult>> import_fetch_day(core::AppHandle app,
                                                                          plan_import::FetchDayBody body) {
  auto ready = readiness_guard(*app.state);
  if (!ready) co_return std::unexpected(plan_import_failure(ready.error()));
  auto date = import_date_arg(body.date, "bad date: ");
  if (!date) co_return std::unexpected(date.error());
  auto load = import_load_access(*ready, body.provider);
  auto access = co_await std::move(load);
  if (!access) co_return std::unexpected(std::move(access.error()));
  auto fetch =
      plan_import::fetch_provider_day(std::move(body.provider), ready->first, ready->second, std::move(*access), *date);
  auto fetched = co_await std::move(fetch);
  if (!fetched) co_return std::unexpected(plan_import_failure(fetched.error()));
  co_return std::move(*fetched);
}

runtime::awaitable<Outcome<plans::ImportPlanResult>> import_apply_plan(core::AppHandle app,
                                                                      plan_import::ApplyPlanBody body) {
  plan_import::ImportApplyRequest r{std::move(body.provider),          std::move(body.external_plan_id),
                                    std::move(body.start_at),          std::move(body.end_at),
                                    std::move(body.educator_zuv_uuid), std::move(body.student_zuv_uuids),
                                    body.dedup,                        body.force_update,
                                    body.lesson_kind_id};

  auto ready = readiness_guard(*app.state);
  if (!ready) co_return std::unexpected(plan_import_failure(ready.error()));
  auto job = run_on(
      ready->first, [r](db::Pool& p) { return plan_import::apply_imported_plan(p, r); }, plan_import_failure);
  auto applied = co_await std::move(job);
  if (!applied) co_return std::unexpected(std::move(applied.error()));
  auto follow = plan_import::applied_follow_up(*applied, r);
  if (!follow) co_return std::move(applied->result);

  for (const auto& start : follow->queued_starts) recompute_days_of_plans(*app.state, start);
  core::record_local_audit(*app.state, "plan.import", std::move(follow->audit));
  co_await core::notify_plans_changed(app);
  co_return std::move(applied->result);
}

constexpr CommandEntry kPlanImportCommands[] = {
    declared<ImportFetchRange, import_fetch_range>(),
    declared<ImportFetchDay, import_fetch_day>(),
    declared<ImportApplyPlan, import_apply_plan>(),
};

}  // namespace

std::span<const CommandEntry> plan_import_commands() { return kPlanImportCommands; }

}  // namespace quorel::commands
