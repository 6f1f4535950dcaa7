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

// A fetch's step with the held pool and key, the import's error without them.
template <class C, auto Step>
runtime::awaitable<Outcome<typename C::Answer>> import_fetch(core::AppHandle app, typename C::Body body) {
  auto ready = readiness_guard(*app.state);
  if (!ready) co_return std::unexpected(plan_import_failure(ready.error()));
  auto fetch = Step(ready->first, ready->second, std::move(body));
  auto fetched = co_await std::move(fetch);
  if (!fetched) co_return std::unexpected(plan_import_failure(fetched.error()));
  co_return std::move(*fetched);
}

runtime::awaitable<Outcome<plans::ImportPlanResult>> import_apply_plan(core::AppHandle app,
                                                                      plan_import::ApplyPlanBody body) {
  auto ready = readiness_guard(*app.state);
  if (!ready) co_return std::unexpected(plan_import_failure(ready.error()));
  auto job = run_on(
      ready->first, [body = std::move(body)](db::Pool& p) { return plan_import::apply_plan(p, body); },
      plan_import_failure);
  auto applied = co_await std::move(job);
  if (!applied) co_return std::unexpected(std::move(applied.error()));
  auto& follow = applied->follow_up;
  if (!follow) co_return std::move(applied->result);

  for (const auto& start : follow->queued_starts) recompute_days_of_plans(*app.state, start);
  core::record_local_audit(*app.state, "plan.import", std::move(follow->audit));
  co_await core::notify_plans_changed(app);
  co_return std::move(applied->result);
}

constexpr CommandEntry kPlanImportCommands[] = {
    declared<ImportFetchRange, import_fetch<ImportFetchRange, &plan_import_steps::fetch_range>>(),
    declared<ImportFetchDay, import_fetch<ImportFetchDay, &plan_import_steps::fetch_day>>(),
    declared<ImportApplyPlan, import_apply_plan>(),
};

}  // namespace

namespace plan_import_steps {

namespace {

std::expected<plan_import::Date, plan_import::PlanImportError> import_date(const util::GivenDate& date,
                                                                          std::string_view prefix) {
  auto d = date.get();
  if (!d) return std::unexpected(plan_import::PlanImportError::validation(std::string(prefix) + d.error()));
  return *d;
}

// The provider's stored access, read on the blocking pool.
runtime::awaitable<std::expected<plan_import::ProviderAccess, plan_import::PlanImportError>> load_access(
    std::shared_ptr<db::Pool> pool, config::Key32 master_key, std::string provider) {
  auto job = [pool = std::move(pool), master_key, provider = std::move(provider)] {
    return plan_import::load_provider_access(master_key, *pool, provider);
  };
  co_return co_await runtime::spawn_blocking(std::move(job));
}

}  // namespace

runtime::awaitable<std::expected<plan_import::ImportFetchResult, plan_import::PlanImportError>> fetch_range(
    std::shared_ptr<db::Pool> pool, config::Key32 master_key, plan_import::FetchRangeBody body) {
  auto start = import_date(body.start, "bad start: ");
  if (!start) co_return std::unexpected(std::move(start.error()));
  auto end = import_date(body.end, "bad end: ");
  if (!end) co_return std::unexpected(std::move(end.error()));
  auto load = load_access(pool, master_key, body.provider);
  auto access = co_await std::move(load);
  if (!access) co_return std::unexpected(std::move(access.error()));
  co_return co_await plan_import::fetch_provider_range(std::move(body.provider), std::move(pool), master_key,
                                                       std::move(*access), *start, *end);
}

runtime::awaitable<std::expected<plan_import::ImportDayResult, plan_import::PlanImportError>> fetch_day(
    std::shared_ptr<db::Pool> pool, config::Key32 master_key, plan_import::FetchDayBody body) {
  auto date = import_date(body.date, "bad date: ");
  if (!date) co_return std::unexpected(std::move(date.error()));
  auto load = load_access(pool, master_key, body.provider);
  auto access = co_await std::move(load);
  if (!access) co_return std::unexpected(std::move(access.error()));
  co_return co_await plan_import::fetch_provider_day(std::move(body.provider), std::move(pool), master_key,
                                                     std::move(*access), *date);
}

}  // namespace plan_import_steps

std::span<const CommandEntry> plan_import_commands() { return kPlanImportCommands; }

}  // namespace quorel::commands
