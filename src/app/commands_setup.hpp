// The Zuv credential setup and the tenant sync as the desktop commands and the web routes run
// them: the service under the setup lock, then the pollers restarted with the new client.
#pragma once

#include "app/commands.hpp"
#include "app/pollers.hpp"
#include "config/keys.hpp"
#include "service/tenant_setup.hpp"

#include <expected>
#include <memory>
#include <string>

namespace quorel::app {

// What the setup needs from the start-up: how the pollers are started and the service key that
// signs worker requests. Installed once by the bootstrap; until then a restart answers
// "pollers_unavailable" and provisioning fails closed (logged).
struct SetupContext {
  PollerStarters starters;
  std::expected<config::Key32, std::string> signing_key = std::unexpected(std::string("not configured"));
};
void install_setup_context(SetupContext context);
SetupContext setup_context();

// The credential setup and the restart of the pollers with its client; the caller holds the
// setup lock. Errors are tagged by where they happened, since the callers answer them apart.
struct SetupFailure {
  enum class Stage { setup, restart };
  Stage stage;
  std::string text;
};
runtime::awaitable<std::expected<std::string, SetupFailure>> setup_and_restart(AppHandle app,
                                                                              std::shared_ptr<db::Pool> pool,
                                                                              config::Key32 master_key,
                                                                              service::SetupArgs args);

// The audit details of a completed setup: no password, sealed or plain.
nlohmann::json credentials_setup_audit(const service::SetupArgs& args, const std::string& tenant);

// The desktop commands.
runtime::awaitable<CommandReply> setup_credentials_command(AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> sync_tenant_from_api_command(AppHandle app, nlohmann::json args);

// The entries of the command table. Internal linkage, so that the table's compile-time check can
// tell they are not null (with the sanitizers on, g++ cannot for a function of external linkage).
static inline runtime::awaitable<CommandReply> cmd_setup_credentials(AppHandle app, nlohmann::json args) {
  return setup_credentials_command(std::move(app), std::move(args));
}
static inline runtime::awaitable<CommandReply> cmd_sync_tenant_from_api(AppHandle app, nlohmann::json args) {
  return sync_tenant_from_api_command(std::move(app), std::move(args));
}

}  // namespace quorel::app
