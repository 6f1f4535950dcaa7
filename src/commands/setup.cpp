#include "commands/setup.hpp"
#include "commands/declare.hpp"
#include "commands/pool_job.hpp"
#include "core/app.hpp"

#include "accounts/records.hpp"
#include "core/events.hpp"
#include "db/pool.hpp"
#include "cloud/tenant_setup.hpp"
#include "cloud/tenant_sync.hpp"
#include "wire/json.hpp"

#include <mutex>

namespace quorel::commands {

namespace {

std::mutex& context_mutex() {
  static std::mutex m;
  return m;
}

SetupContext& installed_context() {
  static SetupContext c;
  return c;
}

bool starters_ready(const core::PollerStarters& s) {
  return s.load_polling_interval && s.spawn_activity_poller && s.spawn_manual_match_poller;
}

}  // namespace

void install_setup_context(SetupContext context) {
  std::lock_guard lk(context_mutex());
  installed_context() = std::move(context);
}

SetupContext setup_context() {
  std::lock_guard lk(context_mutex());
  return installed_context();
}

runtime::awaitable<std::expected<std::string, SetupFailure>> setup_and_restart(core::AppHandle app,
                                                                              std::shared_ptr<db::Pool> pool,
                                                                              config::Key32 master_key,
                                                                              cloud::SetupArgs args) {
  auto context = setup_context();
  cloud::SetupEnv env;
  env.clock = app.clock ? app.clock : runtime::system_clock();
  env.signing_key = context.signing_key;
  auto setup = cloud::setup_zuv_credentials(pool, master_key, std::move(args), std::move(env));
  auto done = co_await std::move(setup);
  if (!done) co_return std::unexpected(SetupFailure{SetupFailure::Stage::setup, std::move(done.error())});
  auto [client, tenant] = std::move(*done);

  if (!starters_ready(context.starters)) {
    co_return std::unexpected(SetupFailure{SetupFailure::Stage::restart, "pollers_unavailable"});
  }
  auto restart = restart_pollers(std::move(client), app, pool, context.starters);
  auto restarted = co_await std::move(restart);
  if (!restarted) co_return std::unexpected(SetupFailure{SetupFailure::Stage::restart, std::move(restarted.error())});
  co_return std::move(tenant);
}

runtime::awaitable<std::expected<Changed<void>, SetupFailure>> setup_credentials_step(core::AppHandle app,
                                                                                     std::shared_ptr<db::Pool> pool,
                                                                                     config::Key32 master_key,
                                                                                     cloud::SetupArgs args) {
  auto guard = co_await app.state->setup_lock->lock();
  nlohmann::json details = nlohmann::json::object();
  details["server_url"] = args.server_url;
  details["username"] = args.username;
  auto run = setup_and_restart(app, std::move(pool), master_key, std::move(args));
  auto tenant = co_await std::move(run);
  if (!tenant) co_return std::unexpected(std::move(tenant.error()));
  details["tenant"] = std::move(*tenant);
  co_return Changed<void>{{}, AuditNote{"zuv.credentials_setup", std::move(details)}};
}

runtime::awaitable<std::expected<accounts::TenantConfig, std::string>> sync_tenant_step(
    std::shared_ptr<db::Pool> pool, std::shared_ptr<zuv::ApiClient> client) {
  return cloud::sync_tenant_from_api(std::move(pool), std::move(client), setup_context().signing_key);
}

namespace {

runtime::awaitable<Outcome<Changed<void>>> setup_credentials(core::AppHandle app, cloud::SetupCredentialsBody body) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(CommandError(pool.error()));
  auto key = app.state->master_key->get();
  if (!key) co_return std::unexpected(CommandError("master_key_unavailable"));

  auto run = setup_credentials_step(app, *pool, *key, std::move(body.args));
  auto done = co_await std::move(run);
  if (!done) co_return std::unexpected(CommandError(std::move(done.error().text)));
  co_return std::move(*done);
}

runtime::awaitable<Outcome<accounts::TenantConfig>> sync_tenant_from_api(core::AppHandle app, NoArgs) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(CommandError(pool.error()));
  auto client = core::held_api_client(*app.state);
  if (!client) co_return std::unexpected(CommandError(client.error()));
  auto sync = sync_tenant_step(std::move(*pool), std::move(*client));
  auto synced = co_await std::move(sync);
  if (!synced) co_return std::unexpected(CommandError(std::move(synced.error())));
  co_return std::move(*synced);
}

constexpr CommandEntry kSetupCommands[] = {
    declared<SetupCredentials, setup_credentials>(),
    declared<SyncTenantFromApi, sync_tenant_from_api>(),
};

}  // namespace

std::span<const CommandEntry> setup_commands() { return kSetupCommands; }

}  // namespace quorel::commands
