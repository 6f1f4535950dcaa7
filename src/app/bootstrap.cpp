#include "app/bootstrap.hpp"

#include "app/accounts.hpp"
#include "app/updater.hpp"
#include "audit/writer.hpp"
#include "config/keys.hpp"
#include "db/migrations/catalog.hpp"
#include "db/pool.hpp"
#include "db/queries/row.hpp"
#include "db/upgrade.hpp"
#include "log/log.hpp"
#include "platform/paths.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "service/settings.hpp"
#include "service/users.hpp"
#include "web_server/server.hpp"
#include "web_server/state.hpp"

#include <openssl/crypto.h>

#include <atomic>
#include <cstdlib>
#include <functional>

namespace quorel::app {

namespace {
std::atomic<const char*> g_mode{nullptr};
const std::string kTarget = log::target("commands::bootstrap");

void fail(std::string_view text) { log::error(kTarget, fmt::format("bootstrap failed: {}", text)); }

using UpgradeOutcome = std::expected<db::UpgradeReport, std::string>;
struct OpenedDatabase {
  std::shared_ptr<db::Pool> pool;
  UpgradeOutcome schema;
};

// Blocking: opens the pool (eagerly, so a wrong key fails here) and brings the file to the
// program's schema. Only the opening can fail the whole step.
db::Result<OpenedDatabase> open_database(const std::filesystem::path& path, const std::string& passphrase,
                                         db::LegacyPolicy policy) {
  auto pool = db::Pool::open(db::sqlite_connect_options(path, passphrase));
  if (!pool) return std::unexpected(pool.error());
  OpenedDatabase out{*pool, std::unexpected(std::string())};
  out.schema = db::upgrade_schema(out.pool, path, db::migrations::all(), policy);
  return out;
}
}  // namespace

std::uint16_t web_port_from_settings(db::Pool& pool) {
  auto stored = db::on_pool(pool, [](db::Connection& c) {
    return db::query_one_value<std::int64_t>(c, "SELECT web_port FROM app_settings WHERE id=1");
  });
  if (!stored) {
    log::warn(kTarget, "web_port app_settings'ten okunamadı, 8080'e düşülüyor: " + stored.error());
    return kDefaultWebPort;
  }
  if (*stored < 0 || *stored > 65535) {
    log::warn(kTarget, fmt::format("web_port değeri {} aralık dışı, 8080'e düşülüyor", *stored));
    return kDefaultWebPort;
  }
  return static_cast<std::uint16_t>(*stored);
}

web_server::AccountService web_account_service() {
  web_server::AccountService s;
  s.normalize_username = [](std::string_view name) { return service::normalize_username(name); };
  s.find_user_by_username = [](db::Pool& pool, std::string_view name)
      -> std::expected<std::optional<web_server::LoginAccount>, std::string> {
    auto found = service::find_user_by_username(pool, name);
    if (!found) return std::unexpected(service::local_user_error_text(found.error()));
    if (!*found) return std::nullopt;
    const auto& u = **found;
    return web_server::LoginAccount{u.id, u.display_name, u.password_hash, u.account_type};
  };
  s.verify_password = [](std::string_view password, std::string_view hash) -> std::expected<bool, std::string> {
    auto ok = service::verify_password(password, hash);
    if (!ok) return std::unexpected(service::local_user_error_text(ok.error()));
    return *ok;
  };
  // Like the desktop sign-in: a verified hash of an older work factor is rewritten.
  s.after_sign_in = [](db::Pool& pool, const web_server::LoginAccount& account, std::string_view password) {
    service::LocalUser user;
    user.id = account.id;
    user.password_hash = account.password_hash;
    if (auto up = service::upgrade_password_hash(pool, user, password); !up) {
      log::warn(kTarget, "password hash upgrade failed", {{"error", service::local_user_error_text(up.error())}});
    }
  };
  return s;
}

db::LegacyPolicy legacy_policy_from_env() {
  // Only presence counts: an empty value, or one that is no valid text, still sets a switch.
  if (std::getenv("QUOREL_DISABLE_SCHEMA_RECONCILE")) return db::LegacyPolicy::Skip;
  if (std::getenv("QUOREL_ASSUME_SCHEMA_BASELINE")) return db::LegacyPolicy::AssumeBaseline;
  return db::LegacyPolicy::Heal;
}

std::string_view app_mode() {
  auto m = g_mode.load();
  return m ? m : "";
}

void set_app_mode(std::string_view mode) {
  const char* want = mode == "client" ? "client" : "hub";
  const char* expected = nullptr;
  g_mode.compare_exchange_strong(expected, want);
}

runtime::awaitable<void> bootstrap(AppHandle app) {
  auto dir = platform::app_data_dir();
  if (!dir) co_return fail(dir.error());
  std::expected<void, std::string> created;
  try {
    auto create = [d = *dir] { return platform::create_private_dir(d); };
    created = co_await runtime::spawn_blocking(std::move(create));
  } catch (const std::exception&) {
    co_return fail("background task failed");
  }
  if (!created) co_return fail(created.error());

  set_app_mode("hub");

  auto config_dir = platform::app_config_dir();
  if (!config_dir) co_return fail(config_dir.error());
  auto load = [d = *config_dir] { return config::load_or_create_keys(d); };
  auto keys = co_await runtime::spawn_blocking(std::move(load));
  if (!keys) co_return fail(keys.error());

  log::info(kTarget, "data folder ready", {{"path", dir->string()}});

  // Database: open the pool and bring the schema up to date.
  std::optional<db::Result<OpenedDatabase>> opened;
  try {
    auto open = [path = *dir / "quorel.db", key = keys->db_key, policy = legacy_policy_from_env()] {
      return open_database(path, key, policy);
    };
    opened = co_await runtime::spawn_blocking(std::move(open));
  } catch (const std::exception&) {
    co_return fail("background task failed");
  }
  if (!*opened) co_return fail(opened->error());
  auto& db = **opened;
  if (!db.schema) {
    log::error(kTarget, "schema upgrade failed; continuing with current schema", {{"error", db.schema.error()}});
  } else if (db::is_up_to_date(*db.schema)) {
    log::debug(kTarget, "schema up to date");
  } else {
    log::info(kTarget, "schema upgrade applied", {{"report", db::debug_text(*db.schema)}});
  }
  // A legacy file adopted with changes may have come without any user: create the default
  // administrator, so somebody can sign in.
  if (db.schema && db.schema->adoption && db.schema->adoption->changed_schema()) {
    auto make_admin = [&]() -> std::expected<std::optional<std::int64_t>, std::string> {
      auto n = service::count_users(*db.pool);
      if (!n) return std::unexpected(service::local_user_error_text(n.error()));
      if (*n > 0) return std::nullopt;
      auto password = config::initial_admin_password(*config_dir);
      if (!password) return std::unexpected(password.error());
      auto id = service::create_desktop_user(*db.pool, "admin", *password);
      OPENSSL_cleanse(password->data(), password->size());
      if (!id) return std::unexpected(service::local_user_error_text(id.error()));
      return *id;
    };
    auto admin = co_await runtime::spawn_blocking(std::ref(make_admin));
    if (!admin) co_return fail(admin.error());
    if (*admin) {
      log::warn(kTarget, "created default local admin user after legacy schema adoption",
                {{"user_id", std::to_string(**admin)}});
    }
  }

  auto ensure = [&] { return service::ensure_app_settings_row(*db.pool); };
  if (auto r = co_await runtime::spawn_blocking(std::ref(ensure)); !r) {
    log::warn(kTarget, "app_settings singleton row could not be ensured", {{"error", r.error().to_string()}});
  }

  // Installation: the setup lock first, kept for the rest of the sequence; then the pool and
  // the master key, each under its own short write.
  auto setup_guard = co_await app.state->setup_lock->lock();
  app.state->pool->set(db.pool);
  app.state->master_key->set(keys->master_key);

  // The audit writer; from here on record_local_audit reaches the audit files.
  auto clock = app.clock ? app.clock : runtime::system_clock();
  app.state->audit_sender->set(audit::spawn_audit_writer(app.executor, *dir / "audit", keys->master_key, clock));

  // The stored local auto-login.
  auto auto_login = run_local_auto_login(*app.state, db.pool, keys->master_key);
  co_await std::move(auto_login);

  // The tenant, screens, pollers and mobile steps come here with their services; then the
  // setup lock is released and the servers start, the LAN server before the web server.
  setup_guard.unlock();

  std::uint16_t web_port = 0;
  if (auto forced = platform::run_overrides().web_port) {
    web_port = *forced;
  } else {
    auto read = [pool = db.pool] { return web_port_from_settings(*pool); };
    web_port = co_await runtime::spawn_blocking(std::move(read));
  }
  auto web_state = std::make_shared<web_server::WebServerState>(
      web_port, db.pool, EventHub{app, app.state->events}, keys->master_key, web_account_service(), app.executor,
      clock);
  runtime::spawn(app.executor, web_server::serve_web_server(std::move(web_state), web_port));

  // Last step: the periodic tasks, which live as long as the process.
  runtime::spawn(app.executor, run_periodic_update_check(app));
}

}  // namespace quorel::app
