#include "commands/verify.hpp"

#include "commands/declare.hpp"

#include "core/app.hpp"
#include "core/state.hpp"
#include "log/log.hpp"
#include "pollers/fan_out.hpp"
#include "reports/records.hpp"
#include "runtime/clock.hpp"
#include "wire/json.hpp"
#include "zuv/activity_days.hpp"
#include "zuv/person_services.hpp"
#include "zuv/verify.hpp"

namespace quorel::commands {

namespace {

reports::VerifyReport verify_report(const zuv::VerifyOutcome& o) {
  return {o.days, o.scanned, o.missing, o.inserted, o.pages};
}

}  // namespace

runtime::awaitable<std::expected<reports::VerifyReport, std::string>> run_zuv_verification(
    std::shared_ptr<db::Pool> pool, std::shared_ptr<zuv::ApiClient> client, std::uint32_t days,
    zuv::PersonServices services, std::shared_ptr<runtime::Clock> clock, VerifyOutlets outlets) {
  if (!pool) co_return std::unexpected(std::string("pool_unavailable"));
  if (!client) co_return std::unexpected(std::string("client_unavailable"));
  if (!clock) clock = runtime::system_clock();

  auto run = zuv::verify_zuv_activities(pool, *client, days, services, clock);
  auto outcome = co_await std::move(run);
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));

  if (!outcome->missing_activities.empty()) {
    if (outlets.registry && outlets.auto_compute) {
      auto fanned = pollers::fan_out_new_activities(*outlets.registry, *outlets.auto_compute, outcome->missing_activities);
      if (!fanned) {
        log::warn(log::target("commands"), "verify sonrası aktivite fan-out başarısız", {{"error", fanned.error()}});
      }
    }
    if (outlets.stored) {
      auto after = outlets.stored(outcome->missing_activities);
      co_await std::move(after);
    }
    if (outlets.emit) {
      if (outcome->people_written > 0) outlets.emit(core::event::IndividualsSynced{outcome->people_written});
      const std::chrono::year_month_day today(
          std::chrono::floor<std::chrono::days>(clock->system_now() + std::chrono::seconds(zuv::kLocalOffsetSeconds)));
      auto of_today = zuv::collect_activities_on_day(outcome->missing_activities, zuv::kLocalOffsetSeconds, today);
      if (!of_today.empty()) outlets.emit(core::event::ActivityNew{std::move(of_today)});
    }
  }

  if (outlets.audit) {
    nlohmann::json audit;
    audit["days"] = outcome->days;
    audit["scanned"] = outcome->scanned;
    audit["missing"] = outcome->missing;
    audit["inserted"] = outcome->inserted;
    outlets.audit("zuv.verify", std::move(audit));
  }
  co_return verify_report(*outcome);
}

runtime::awaitable<std::expected<reports::VerifyReport, CommandError>> verify_zuv_data(core::AppHandle app,
                                                                                       std::uint32_t days,
                                                                                       zuv::PersonServices services) {
  auto& state = *app.state;
  auto pool = core::held_pool(state);
  if (!pool) co_return std::unexpected(CommandError(std::move(pool.error())));
  auto client = core::held_api_client(state);
  if (!client) co_return std::unexpected(CommandError(std::move(client.error())));

  VerifyOutlets outlets;
  outlets.emit = [app](core::AppEvent event) { core::emit_app_event(app, std::move(event)); };
  outlets.audit = [state = app.state](std::string_view action, nlohmann::json details) {
    core::record_local_audit(*state, action, std::move(details));
  };
  if (auto registry = state.screen_registry->get(); registry && *registry) outlets.registry = *registry;
  if (auto worker = state.auto_compute->get()) outlets.auto_compute = std::move(*worker);

  auto clock = app.clock ? app.clock : runtime::system_clock();
  auto run = run_zuv_verification(std::move(*pool), std::move(*client), days, std::move(services), std::move(clock),
                                   std::move(outlets));
  auto answer = co_await std::move(run);
  if (!answer) co_return std::unexpected(CommandError(std::move(answer.error())));
  co_return std::move(*answer);
}

namespace {

runtime::awaitable<Outcome<reports::VerifyReport>> verify_zuv_data_declared(core::AppHandle app,
                                                                          reports::VerifyZuvDataBody body) {
  auto run = verify_zuv_data(std::move(app), body.days, zuv::default_person_services());
  co_return co_await std::move(run);
}

constexpr CommandEntry kVerifyCommands[] = {
    declared<VerifyZuvData, verify_zuv_data_declared>(),
};

}  // namespace

std::span<const CommandEntry> verify_commands() { return kVerifyCommands; }

}  // namespace quorel::commands
