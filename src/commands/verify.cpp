#include "commands/verify.hpp"

#include "log/log.hpp"
#include "pollers/fan_out.hpp"
#include "wire/json.hpp"
#include "zuv/activity_days.hpp"
#include "zuv/verify.hpp"

namespace quorel::commands {

namespace {

nlohmann::ordered_json report_json(const zuv::VerifyOutcome& o) {
  nlohmann::ordered_json j;
  j["days"] = o.days;
  j["scanned"] = o.scanned;
  j["missing"] = o.missing;
  j["inserted"] = o.inserted;
  j["pages"] = o.pages;
  return j;
}

}  // namespace

runtime::awaitable<CommandReply> verify_zuv_data(core::AppHandle app, std::uint32_t days, zuv::PersonServices services) {
  auto& state = *app.state;
  auto pool = core::held_pool(state);
  if (!pool) co_return std::unexpected(pool.error());
  auto client = core::held_api_client(state);
  if (!client) co_return std::unexpected(client.error());

  auto clock = app.clock ? app.clock : runtime::system_clock();
  auto run = zuv::verify_zuv_activities(*pool, **client, days, services, clock);
  auto outcome = co_await std::move(run);
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));

  if (!outcome->missing_activities.empty()) {
    auto registry = state.screen_registry->get();
    auto auto_compute = state.auto_compute->get();
    if (registry && *registry && auto_compute) {
      auto fanned = pollers::fan_out_new_activities(**registry, *auto_compute, outcome->missing_activities);
      if (!fanned) {
        log::warn(log::target("service::activities"), "verify sonrası aktivite fan-out başarısız",
                  {{"error", fanned.error()}});
      }
    }
    if (outcome->people_written > 0) emit_app_event(app, core::event::IndividualsSynced{outcome->people_written});
    const std::chrono::year_month_day today(
        std::chrono::floor<std::chrono::days>(clock->system_now() + std::chrono::hours(3)));
    auto of_today = zuv::collect_activities_on_day(outcome->missing_activities, zuv::kLocalOffsetSeconds, today);
    if (!of_today.empty()) emit_activity_new(app, std::move(of_today));
  }

  nlohmann::json audit;
  audit["days"] = outcome->days;
  audit["scanned"] = outcome->scanned;
  audit["missing"] = outcome->missing;
  audit["inserted"] = outcome->inserted;
  record_local_audit(state, "zuv.verify", std::move(audit));
  co_return report_json(*outcome).dump();
}

runtime::awaitable<CommandReply> verify_zuv_data_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("verify_zuv_data", args);
  auto days = a.required<std::uint32_t>("days");
  if (!days) co_return std::unexpected(days.error());
  auto run = verify_zuv_data(std::move(app), *days, zuv::default_person_services());
  co_return co_await std::move(run);
}

}  // namespace quorel::commands
