// The bootstrap task: brings up what the program needs after the shell has started.
#pragma once

#include "app/app.hpp"
#include "db/upgrade.hpp"

#include <string_view>

namespace quorel::app {

// "hub" on the desktop, "client" in client mode; set once by the bootstrap.
std::string_view app_mode();
void set_app_mode(std::string_view mode);

// Skip when QUOREL_DISABLE_SCHEMA_RECONCILE is present, else AssumeBaseline when
// QUOREL_ASSUME_SCHEMA_BASELINE is present, else Heal.
db::LegacyPolicy legacy_policy_from_env();

runtime::awaitable<void> bootstrap(AppHandle app);

}  // namespace quorel::app
