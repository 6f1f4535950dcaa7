// The bootstrap task: brings up what the program needs after the shell has started.
#pragma once

#include "app/app.hpp"
#include "db/fwd.hpp"
#include "db/upgrade.hpp"

#include <cstdint>
#include <string_view>

namespace quorel::web_server {
struct AccountService;
}

namespace quorel::app {

// "hub" on the desktop, "client" in client mode; set once by the bootstrap.
std::string_view app_mode();
void set_app_mode(std::string_view mode);

// Skip when QUOREL_DISABLE_SCHEMA_RECONCILE is present, else AssumeBaseline when
// QUOREL_ASSUME_SCHEMA_BASELINE is present, else Heal.
db::LegacyPolicy legacy_policy_from_env();

inline constexpr std::uint16_t kDefaultWebPort = 8080;

// web_port of the settings row; 8080 (with a warning) when it cannot be read or is no port.
// Blocking.
std::uint16_t web_port_from_settings(db::Pool& pool);

// The local accounts service as the web sign-in uses it.
web_server::AccountService web_account_service();

runtime::awaitable<void> bootstrap(AppHandle app);

}  // namespace quorel::app
