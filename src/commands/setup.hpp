// The Zuv credential setup and the tenant sync as the desktop commands and the web routes run
// them: the service under the setup lock, then the pollers restarted with the new client.
#pragma once

#include "commands/command.hpp"
#include "commands/reply.hpp"
#include "core/pollers.hpp"
#include "config/keys.hpp"
#include "db/fwd.hpp"
#include "zuv/fwd.hpp"

#include <expected>
#include <memory>
#include <span>
#include <string>

namespace quorel::accounts {
struct TenantConfig;
}
namespace quorel::cloud {
struct SetupArgs;
struct SetupCredentialsBody;
}  // namespace quorel::cloud

namespace quorel::commands {

struct NoArgs;

// What the setup needs from the start-up: how the pollers are started and the service key that
// signs worker requests. Installed once by the bootstrap; until then a restart answers
// "pollers_unavailable" and provisioning fails closed (logged).
struct SetupContext {
  core::PollerStarters starters;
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
runtime::awaitable<std::expected<std::string, SetupFailure>> setup_and_restart(core::AppHandle app,
                                                                              std::shared_ptr<db::Pool> pool,
                                                                              config::Key32 master_key,
                                                                              cloud::SetupArgs args);

// The credential setup as the desktop command and the web route run it: under the setup lock (no
// bootstrap or other setup installs a client meanwhile), the setup and the restart, then the
// audit record of what was set up (no password, sealed or plain), which the caller writes as its
// user's.
runtime::awaitable<std::expected<Changed<void>, SetupFailure>> setup_credentials_step(core::AppHandle app,
                                                                                     std::shared_ptr<db::Pool> pool,
                                                                                     config::Key32 master_key,
                                                                                     cloud::SetupArgs args);

struct CommandEntry;

// The setup commands, declared once (commands/declare.hpp).
// The setup's record is written as the desktop's user or the web session's. The web answers
// {"ok":true}; a refusal of the setup is 400 with its text, a failed restart 500.
struct SetupCredentials : Command<"setup_credentials", cloud::SetupCredentialsBody, void, kAudited> {
  static constexpr WebForm web{.answer = WebAnswer::done};
};
// The web route alone tells the interfaces that the settings changed and records the sync; it
// answers 503 without a client, any other failure 500.
struct SyncTenantFromApi : Command<"sync_tenant_from_api", NoArgs, accounts::TenantConfig> {
  static constexpr WebForm web{.refusals = {{{"client_unavailable", 503}}}, .failure_log = "api iç hata: "};
};

// The sync of the tenant with the signed-in client, as both run it.
runtime::awaitable<std::expected<accounts::TenantConfig, std::string>> sync_tenant_step(
    std::shared_ptr<db::Pool> pool, std::shared_ptr<zuv::ApiClient> client);

std::span<const CommandEntry> setup_commands();

}  // namespace quorel::commands
