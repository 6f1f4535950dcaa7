#include "core/pollers.hpp"
#include "core/app.hpp"

#include "log/log.hpp"
#include "pollers/activity_poller.hpp"
#include "pollers/manual_match_poller.hpp"
#include "runtime/runtime.hpp"
#include "accounts/settings.hpp"

namespace quorel::core {

namespace {
const std::string kActivityPollerTarget = log::target("poller::task");
const std::string kManualMatchTarget = log::target("poller::manual_match");

runtime::AsyncMutex& restart_lock() {
  static runtime::AsyncMutex m;
  return m;
}
}  // namespace

PollerStarters default_poller_starters(pollers::PollerServices services) {
  auto shared = std::make_shared<const pollers::PollerServices>(std::move(services));
  PollerStarters s;
  s.load_polling_interval = [](db::Pool& pool) {
    return static_cast<std::uint32_t>(accounts::load_polling_interval(pool));
  };
  s.spawn_activity_poller = [shared](const AppHandle& app, std::shared_ptr<db::Pool> pool,
                                     std::shared_ptr<zuv::ApiClient> client, std::uint32_t interval,
                                     std::shared_ptr<screens::ScreenRegistry> registry,
                                     attendance::AutoComputeSender auto_compute) {
    return pollers::spawn_activity_poller(app_port(app), std::move(pool), std::move(client), interval, std::move(registry),
                                          std::move(auto_compute), *shared);
  };
  s.spawn_manual_match_poller = [shared](const AppHandle& app, std::shared_ptr<db::Pool> pool,
                                         std::shared_ptr<zuv::ApiClient> client,
                                         std::shared_ptr<screens::ScreenRegistry> registry,
                                         attendance::AutoComputeSender auto_compute) {
    return pollers::spawn_manual_match_poller(app_port(app), std::move(pool), std::move(client), std::move(registry),
                                              std::move(auto_compute), *shared);
  };
  return s;
}

runtime::awaitable<void> stop_activity_poller(PollerHandle handle, runtime::Clock& clock) {
  if (!handle) co_return;
  co_await runtime::shutdown_task(*handle, clock, kPollerGrace, kActivityPollerTarget,
                                  "poller shutdown timed out; aborting task");
}

runtime::awaitable<void> stop_manual_match_poller(PollerHandle handle, runtime::Clock& clock) {
  if (!handle) co_return;
  co_await runtime::shutdown_task(*handle, clock, kPollerGrace, kManualMatchTarget,
                                  "manual match poller shutdown timed out; aborting task");
}

runtime::awaitable<std::expected<void, std::string>> restart_pollers(std::shared_ptr<zuv::ApiClient> client,
                                                                     AppHandle app, std::shared_ptr<db::Pool> pool,
                                                                     const PollerStarters& starters) {
  // Two restarts interleaving would each start a pair of pollers and leave one pair running
  // unowned for the life of the process.
  auto serial = co_await restart_lock().lock();
  auto& state = *app.state;
  auto& clock = *app.clock;

  auto registry = held_pointer(*state.screen_registry, "screen_registry_unavailable");
  if (!registry) co_return std::unexpected(std::move(registry.error()));
  auto auto_compute = state.auto_compute->get();
  if (!auto_compute || auto_compute->is_closed()) co_return std::unexpected(std::string("auto_compute_unavailable"));

  auto interval = co_await runtime::spawn_blocking([&] { return starters.load_polling_interval(*pool); });

  auto old_poller = state.poller->take();
  auto old_manual = state.manual_match_poller->take();
  if (old_poller) co_await stop_activity_poller(*old_poller, clock);
  if (old_manual) co_await stop_manual_match_poller(*old_manual, clock);

  auto poller = starters.spawn_activity_poller(app, pool, client, interval, *registry, *auto_compute);
  auto manual = starters.spawn_manual_match_poller(app, pool, client, *registry, *auto_compute);

  state.api_client->set(std::move(client));
  // Whoever put a poller here meanwhile (the polling-interval command) gets it stopped, not lost.
  if (auto raced = state.poller->replace(std::move(poller))) co_await stop_activity_poller(*raced, clock);
  if (auto raced = state.manual_match_poller->replace(std::move(manual)))
    co_await stop_manual_match_poller(*raced, clock);
  co_return std::expected<void, std::string>{};
}

}  // namespace quorel::core
