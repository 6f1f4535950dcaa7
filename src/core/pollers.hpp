// Restarting the activity and manual-match pollers as one step.
#pragma once

#include "core/fwd.hpp"
#include "core/state.hpp"
#include "pollers/services.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace quorel::core {

// How the pollers are started; the activity poller module provides the real ones.
struct PollerStarters {
  std::function<std::uint32_t(db::Pool&)> load_polling_interval;
  std::function<PollerHandle(const AppHandle&, std::shared_ptr<db::Pool>, std::shared_ptr<zuv::ApiClient>,
                             std::uint32_t, std::shared_ptr<screens::ScreenRegistry>, attendance::AutoComputeSender)>
      spawn_activity_poller;
  std::function<PollerHandle(const AppHandle&, std::shared_ptr<db::Pool>, std::shared_ptr<zuv::ApiClient>,
                             std::shared_ptr<screens::ScreenRegistry>, attendance::AutoComputeSender)>
      spawn_manual_match_poller;
};

// The real pollers over these services, with the interval read from the settings row.
PollerStarters default_poller_starters(pollers::PollerServices services = pollers::default_poller_services());

inline constexpr std::chrono::seconds kPollerGrace{5};

// Signal stop, wait up to 5 s, then abort with the poller's warning.
runtime::awaitable<void> stop_activity_poller(PollerHandle handle, runtime::Clock& clock);
runtime::awaitable<void> stop_manual_match_poller(PollerHandle handle, runtime::Clock& clock);

// Stops the running pollers and starts new ones with `client`, then installs the client.
// Calls are serialised, and a handle found in a slot is always stopped, never dropped while it runs.
runtime::awaitable<std::expected<void, std::string>> restart_pollers(std::shared_ptr<zuv::ApiClient> client,
                                                                     AppHandle app, std::shared_ptr<db::Pool> pool,
                                                                     const PollerStarters& starters);

}  // namespace quorel::core
