#include "app/bootstrap.hpp"

#include "commands/mobile_runtime.hpp"
#include "lan_server/mobile_ws.hpp"
#include "lan_server/presence.hpp"
#include "lan_server/routes.hpp"
#include "screens/local_producer.hpp"
#include "screens/server_producer.hpp"

#include "accounts/records.hpp"
#include "auto_sync/run.hpp"
#include "core/accounts.hpp"
#include "commands/setup.hpp"
#include "core/people_sync.hpp"
#include "desktop/updater.hpp"
#include "core/zuv_recovery.hpp"
#include "audit/writer.hpp"
#include "client_runtime/bridge.hpp"
#include "client_runtime/config.hpp"
#include "client_runtime/runtime.hpp"
#include "config/keys.hpp"
#include "db/async.hpp"
#include "db/migrations/catalog.hpp"
#include "db/pool.hpp"
#include "db/queries/catalog.hpp"
#include "db/queries/credentials.hpp"
#include "db/queries/row.hpp"
#include "db/recompute_owed.hpp"
#include "db/upgrade.hpp"
#include "log/log.hpp"
#include "mobile/dispatch.hpp"
#include "mobile/watcher.hpp"
#include "mobile/server_key.hpp"
#include "mobile/shared.hpp"
#include "net/lan_ip.hpp"
#include "platform/browser.hpp"
#include "platform/paths.hpp"
#include "platform/power.hpp"
#include "platform/shell.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "attendance/auto_compute.hpp"
#include "auto_sync/scheduler.hpp"
#include "cloud/endpoints.hpp"
#include "commands/auto_sync.hpp"
#include "accounts/settings.hpp"
#include "cloud/signed_request.hpp"
#include "cloud/worker.hpp"
#include "accounts/users.hpp"
#include "web_api/server.hpp"
#include "web_api/state.hpp"
#include "zuv/person_services.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

#include <openssl/crypto.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <set>

namespace quorel::app {

namespace {

runtime::awaitable<void> notify_plans_changed_if_alive(std::weak_ptr<core::AppState> weak_state,
                                                       std::shared_ptr<platform::Shell> shell,
                                                       boost::asio::any_io_executor executor,
                                                       std::shared_ptr<runtime::Clock> clock) {
  auto state = weak_state.lock();
  if (!state) co_return;
  core::AppHandle app{std::move(state), std::move(shell), std::move(executor), std::move(clock)};
  auto notify = core::notify_plans_changed(std::move(app));
  co_await std::move(notify);
}
std::atomic<const char*> g_mode{nullptr};
const std::string kTarget = log::target("commands::bootstrap");

// The worker's notifier: a day it has stored is no longer owed (see db/recompute_owed.hpp), then
// the windows hear that plans changed.
runtime::awaitable<void> settle_and_notify(std::shared_ptr<db::Pool> pool,
                                           std::shared_ptr<const std::set<std::chrono::year_month_day>> owed,
                                           std::chrono::year_month_day date, std::weak_ptr<core::AppState> weak_state,
                                           std::shared_ptr<platform::Shell> shell,
                                           boost::asio::any_io_executor executor,
                                           std::shared_ptr<runtime::Clock> clock) {
  if (owed->contains(date)) {
    auto settle = [pool, date] {
      return db::on_pool(*pool, [date](db::Connection& c) { return db::settle_recompute_day(c, date); });
    };
    auto settled = co_await runtime::spawn_blocking(std::move(settle));
    if (!settled) {
      log::warn(kTarget, "an owed day's recompute could not be settled",
                {{"date", util::date_text(date)}, {"error", settled.error()}});
    }
  }
  auto notify = notify_plans_changed_if_alive(std::move(weak_state), std::move(shell), std::move(executor),
                                              std::move(clock));
  co_await std::move(notify);
}

// Told once both servers' binds are through: the LAN server's (either way) and the web
// server's listening.
class TwoParties {
 public:
  explicit TwoParties(std::function<void()> then) : then_(std::move(then)) {}
  void arrive() {
    if (left_.fetch_sub(1) == 1 && then_) then_();
  }

 private:
  std::atomic<int> left_{2};
  std::function<void()> then_;
};

// A line of the program's own (standard error), whatever the log's level and sink: a server that
// cannot listen is what its user must see.
void say_on_output(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

using Outcome = std::expected<void, std::string>;
using UpgradeOutcome = std::expected<db::UpgradeReport, std::string>;
struct OpenedDatabase {
  std::shared_ptr<db::Pool> pool;
  UpgradeOutcome schema;
};

bool database_exists(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  return !ec && size > 0;
}

// Blocking: settles the keys, opens the pool (eagerly, so a wrong key fails here) and brings
// the file to the program's schema. Keys are generated only for a new database: one generated
// beside an existing file could open nothing it holds. Only the opening and the keys can fail
// the whole step.
db::Result<OpenedDatabase> open_database(const std::filesystem::path& path, config::StoredKeys& keys,
                                         db::LegacyPolicy policy) {
  const bool existing = database_exists(path);
  if (!existing) {
    const bool generating = !keys.db_key || !keys.master_key;
    if (auto r = config::generate_missing_keys(keys, true, true); !r) return std::unexpected(r.error());
    if (generating) log::info(kTarget, "generated the keys of a new database", {{"file", keys.file.string()}});
  } else if (!keys.db_key) {
    return std::unexpected("no database key is configured for the existing database " + path.string() + ": set " +
                           config::key_location(keys, "QUOREL_DB_KEY", "db_key"));
  }

  // The page key of an existing file is derived from the passphrase once, here, for the look
  // before adoption and the pool alike: each would otherwise derive it again, and a derivation is
  // most of the start's time. The passphrase stays the pool's second try, so a derived key that
  // is refused ends as the passphrase's own open always did.
  const auto by_passphrase = db::sqlite_connect_options(path, *keys.db_key);
  std::optional<db::OpenOptions> by_derived_key;
  if (existing) {
    if (auto raw = db::derived_raw_key(path, *keys.db_key)) {
      by_derived_key = by_passphrase;
      by_derived_key->key = std::move(*raw);
    }
  }
  const db::OpenOptions& first_try = by_derived_key ? *by_derived_key : by_passphrase;

  // A legacy file is copied before the pool first writes to it (WAL mode) and before its adoption.
  std::optional<std::filesystem::path> adoption_backup;
  if (existing) {
    auto copied = db::backup_before_adoption(first_try, policy);
    if (!copied) return std::unexpected(copied.error());
    adoption_backup = std::move(*copied);
  }

  auto pool = db::Pool::open(first_try);
  if (!pool && by_derived_key) pool = db::Pool::open(by_passphrase);
  if (!pool && existing && keys.db_key_as_written) {
    // A file created under the upper-case form of the key before the key was read case-blind.
    pool = db::Pool::open(db::sqlite_connect_options(path, *keys.db_key_as_written));
  }
  if (!pool) {
    if (existing && pool.error() == "file is not a database") {
      return std::unexpected("the database key does not open " + path.string() + ": check QUOREL_DB_KEY or keys.json");
    }
    return std::unexpected(pool.error());
  }
  OpenedDatabase out{*pool, std::unexpected(std::string())};
  const auto& catalog = db::migrations::all();
  if (catalog.empty()) {
    out.schema = std::unexpected(std::string("empty migration catalog"));
  } else {
    out.schema = db::upgrade_schema(out.pool, path, catalog, policy, adoption_backup);
  }

  if (!keys.master_key) {
    auto sealed = db::on_pool(*out.pool, [](db::Connection& c) { return db::holds_sealed_values(c); });
    if (!sealed) return std::unexpected(sealed.error());
    if (*sealed) {
      return std::unexpected("no master key is configured, but " + path.string() +
                             " holds values sealed under one: set " +
                             config::key_location(keys, "QUOREL_MASTER_KEY", "master_key") +
                             " to the key this installation was set up with");
    }
    if (auto r = config::generate_missing_keys(keys, false, true); !r) return std::unexpected(r.error());
    log::info(kTarget, "generated a master key for a database that holds no sealed values",
              {{"file", keys.file.string()}});
  }
  return out;
}

void log_upgrade(const UpgradeOutcome& schema) {
  if (!schema) {
    log::error(kTarget, "schema upgrade failed; continuing with current schema", {{"error", schema.error()}});
  } else if (db::is_up_to_date(*schema)) {
    log::debug(kTarget, "schema up to date");
  } else {
    log::info(kTarget, "schema upgrade applied", {{"report", db::debug_text(*schema)}});
  }
}

// The hub's events go to this copy's windows (and whoever listens to the shell's emits).
client_runtime::BridgeContext hub_bridge_context(const core::AppHandle& app) {
  client_runtime::BridgeContext ctx;
  ctx.clock = app.clock;
  std::weak_ptr<platform::Shell> shell = app.shell;
  ctx.emit = [shell](std::string_view event, const nlohmann::json& payload) -> std::expected<void, std::string> {
    auto s = shell.lock();
    if (!s) return std::unexpected(std::string("no shell"));
    s->emit(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return {};
  };
  return ctx;
}

// Client mode: nothing of the desktop's own starts. Answers nothing in desktop mode.
std::optional<Outcome> client_mode_start(const core::AppHandle& app, const std::filesystem::path& dir) {
  auto loaded = client_runtime::load_client_config(dir);
  if (std::holds_alternative<client_runtime::NoClientConfig>(loaded)) {
    set_app_mode("hub");
    return std::nullopt;
  }
  set_app_mode("client");
  if (auto* config = std::get_if<client_runtime::ClientConfig>(&loaded)) {
    auto config_dir = platform::app_config_dir();
    if (!config_dir) return std::unexpected(config_dir.error());
    auto keys = config::load_or_create_keys(*config_dir);
    if (!keys) return std::unexpected(keys.error());
    auto rt = client_runtime::new_hub_client(dir, std::move(*config), keys->master_key);
    OPENSSL_cleanse(keys->master_key.data(), keys->master_key.size());
    if (!rt) return std::unexpected(rt.error());
    app.state->client_runtime->set(*rt);
    log::info(kTarget, "istemci modu: hub bağlantısı hazır", {{"hub_url", (*rt)->client_hub_url()}});
    runtime::spawn(app.executor, client_runtime::run_hub_event_bridge(hub_bridge_context(app), *rt));
    runtime::spawn(app.executor, desktop::run_periodic_update_check(app));
    return Outcome{};
  }
  app.state->client_runtime->set(nullptr);
  log::warn(kTarget, "istemci modu: client.json eksik/bozuk — kurulum gerekli");
  runtime::spawn(app.executor, desktop::run_periodic_update_check(app));
  return Outcome{};
}

struct OwedAdmin {
  std::optional<std::int64_t> user_id;
  std::optional<std::filesystem::path> password_file;
};

// Blocking: the default administrator of an adopted legacy file, when it has no user yet.
std::expected<OwedAdmin, std::string> create_owed_admin(db::Pool& pool,
                                                        const std::shared_ptr<config::KeyFolder>& key_folder,
                                                        bool adopted_with_changes) {
  auto owed = db::on_pool(pool, [](db::Connection& c) { return db::default_admin_owed(c); });
  if (!owed) return std::unexpected(owed.error());
  if (!adopted_with_changes && !*owed) return OwedAdmin{};
  OwedAdmin out;
  auto n = accounts::count_users(pool);
  if (!n) return std::unexpected(accounts::local_user_error_text(n.error()));
  if (*n == 0) {
    auto password = config::initial_admin_password(key_folder);
    if (!password) return std::unexpected(password.error());
    auto id = accounts::create_desktop_user(pool, "admin", password->password);
    OPENSSL_cleanse(password->password.data(), password->password.size());
    if (!id) return std::unexpected(accounts::local_user_error_text(id.error()));
    out.user_id = *id;
    out.password_file = password->file;
  }
  if (*owed) {
    if (auto r = db::on_pool(pool, [](db::Connection& c) { return db::settle_default_admin(c); }); !r) {
      return std::unexpected(r.error());
    }
  }
  return out;
}

void seed_local_state(db::Pool& pool);

// Blocking: the database step of the start. Opens the file and brings its schema up to date;
// an older file that could not be adopted lacks the program's tables, which is said now rather
// than as a later missing table. A legacy file adopted with changes may have come without any
// user: the default administrator is created, so somebody can sign in (the debt stays in the
// file until settled, so a start cut off after the adoption still pays it). Then the seeds.
std::expected<std::shared_ptr<db::Pool>, std::string> prepare_database(const std::filesystem::path& path,
                                                                       config::StoredKeys& keys, db::LegacyPolicy policy) {
  auto opened = open_database(path, keys, policy);
  if (!opened) return std::unexpected(opened.error());
  auto& db = *opened;
  log_upgrade(db.schema);
  if (!db.schema && db.schema.error().starts_with("legacy schema adoption")) return std::unexpected(db.schema.error());
  if (db.schema) {
    const bool adopted = db.schema->adoption && db.schema->adoption->changed_schema();
    auto admin = create_owed_admin(*db.pool, keys.folder, adopted);
    if (!admin) return std::unexpected(admin.error());
    if (admin->user_id) {
      // The password stays in its private file (or the environment); only where it is is logged.
      const auto id = std::to_string(*admin->user_id);
      if (admin->password_file) {
        log::warn(kTarget, "created default local admin user after legacy schema adoption",
                  {{"user_id", id}, {"password_file", admin->password_file->string()}});
      } else {
        log::warn(kTarget, "created default local admin user after legacy schema adoption",
                  {{"user_id", id}, {"password_from", "QUOREL_INITIAL_ADMIN_PASSWORD"}});
      }
    }
  }
  seed_local_state(*db.pool);
  return db.pool;
}

// Local state every later step relies on; each failure is logged and the start goes on.
void seed_local_state(db::Pool& pool) {
  if (auto r = accounts::ensure_app_settings_row(pool); !r) {
    log::warn(kTarget, "app_settings singleton row could not be ensured", {{"error", r.error().to_string()}});
  }
  if (auto r = db::on_pool(pool, [](db::Connection& c) { return db::seed_builtin_lesson_kinds(c); }); !r) {
    log::warn(kTarget, "builtin lesson kinds seed failed", {{"error", r.error()}});
  }
  if (auto r = zuv::default_person_services().refresh_merge_candidates(pool); !r) {
    log::warn(kTarget, "bootstrap person merge candidate backfill failed", {{"error", r.error()}});
  }
  // Planner statistics only; a failure costs speed, nothing else.
  (void)db::on_pool(pool, [](db::Connection& c) { return c.execute_batch("ANALYZE"); });
  (void)db::on_pool(pool, [](db::Connection& c) { return c.execute_batch("PRAGMA optimize"); });
}

// The local auto-login, start at logon and the Zuv sign-in: answers the client for the pollers.
runtime::awaitable<std::expected<std::shared_ptr<zuv::ApiClient>, std::string>> sign_in(
    core::AppHandle app, std::shared_ptr<db::Pool> pool, config::Key32 key, const BootstrapServices& services) {
  auto auto_login = run_local_auto_login(*app.state, pool, key);
  co_await std::move(auto_login);
  if (services.autostart_on_first_run) {
    auto autostart = enable_autostart_on_first_run(app, pool);
    co_await std::move(autostart);
  }
  auto zuv = bootstrap_zuv_sign_in(app, pool, key, services.scan);
  co_return co_await std::move(zuv);
}

// The worker address, the tenant settings and their service addresses, the screen registry and
// the LAN address, the auto-compute worker.
// What the LAN server needs to serve phones: the desktop's key, the request context and the
// event source. Blocking (loads the key).
std::expected<std::shared_ptr<const lan_server::MobileLanContext>, std::string> prepare_mobile_lan(
    const core::AppHandle& app, const std::shared_ptr<db::Pool>& pool, const std::string& tenant,
    const std::expected<config::Key32, std::string>& signing_key) {
  auto master = app.state->master_key->get();
  if (!master) return std::unexpected(std::string("master_key_unavailable"));
  auto key = mobile::load_mobile_e2e_key(*pool, *master);
  if (!key) return std::unexpected(key.error());
  auto service = std::make_shared<mobile::MobileServiceContext>();
  service->pool = pool;
  service->push.base_url = cloud::mobile_service_url();
  service->push.tenant = tenant;
  if (signing_key) service->push.signing_key = *signing_key;
  try {
    service->push.http = std::make_shared<net::HttpClient>();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  // The phone sign-in is guessed at like the browser's: its own limit per name.
  service->login_limiter = std::make_shared<accounts::LoginRateLimiter>(5, std::chrono::seconds(900));
  if (auto shared = app.state->mobile_shared->get(); shared && *shared) service->day_cache = (*shared)->day_cache;
  service->clock = app.clock ? app.clock : runtime::system_clock();
  service->audit = app.state->audit_sender->get();
  service->auto_compute = app.state->auto_compute;
  auto context = std::make_shared<lan_server::MobileLanContext>(
      lan_server::MobileLanContext{std::move(service), {}, app.state->events});
  context->link_changes = app.state->mobile_link_changes;
  std::copy(key->secret.begin(), key->secret.end(), context->desktop_secret.begin());
  OPENSSL_cleanse(key->secret.data(), key->secret.size());
  return context;
}

// What the first half of the services leaves for the servers.
struct BroughtUp {
  accounts::TenantConfig settings;
  std::shared_ptr<screens::ScreenRegistry> registry;
  std::uint16_t lan_port = 0;
};

runtime::awaitable<std::expected<BroughtUp, std::string>> bring_up_services(
    core::AppHandle app, std::shared_ptr<db::Pool> pool, std::expected<config::Key32, std::string> signing_key,
    const BootstrapServices& services) {
  const std::string worker = services.worker_url();
  auto load = [pool] { return accounts::load_app_settings(*pool); };
  auto loaded = co_await runtime::spawn_blocking(std::move(load));
  if (!loaded) co_return std::unexpected(loaded.error().to_string());
  accounts::TenantConfig settings = std::move(*loaded);

  if (!settings.relay_url || !settings.presence_url) {
    auto sync = sync_tenant_transport_urls(pool, worker, settings, services.worker_request_timeout);
    auto synced = co_await std::move(sync);
    if (!synced) {
      log::warn(kTarget, "bootstrap tenant transport sync failed: " + synced.error());
    } else {
      settings = std::move(*synced);
    }
  }
  if ((!settings.relay_url || !settings.presence_url) && !settings.tenant.empty() && services.provision_tenant) {
    auto provision = services.provision_tenant(worker, settings.tenant, pool, signing_key);
    auto provisioned = co_await std::move(provision);
    if (!provisioned) {
      log::warn(kTarget, cloud::provisioning_skipped_text(provisioned.error()));
    } else {
      auto reload = [pool] { return accounts::load_app_settings(*pool); };
      if (auto again = co_await runtime::spawn_blocking(std::move(reload))) settings = std::move(*again);
    }
  }

  auto starters = services.screen_producers;
  if (!starters.local) {
    starters.local = [ex = app.executor, clock = app.clock](screens::ProducerArgs a) {
      a.clock = clock;
      return screens::start_local_producer(ex, std::move(a));
    };
  }
  if (!starters.server) {
    starters.server = [ex = app.executor, clock = app.clock](screens::ProducerArgs a) {
      a.clock = clock;
      return screens::start_server_producer(ex, std::move(a));
    };
  }
  if (!starters.presence) {
    // Local screens announce where the LAN server is, under their access code.
    starters.presence = [ex = app.executor](screens::PresenceArgs a) {
      return runtime::spawn(ex, lan_server::run_presence_publisher(ex, std::move(a.presence_url),
                                                                   std::move(a.access_code), std::move(a.lan_ip),
                                                                   a.lan_port));
    };
  }
  auto registry = std::make_shared<screens::ScreenRegistry>(
      pool, settings.tenant, signing_key ? std::optional<config::Key32>(*signing_key) : std::nullopt,
      app.state->master_key->get().value_or(config::Key32{}), std::move(starters));
  net::LanIpHints hints;
  hints.preferred_subnet = settings.preferred_subnet;
  auto clock = app.clock ? app.clock : runtime::system_clock();
  auto lan_ip = net::spawn_lan_ip_watcher(std::move(hints), app.executor, clock);
  app.state->lan_ip->set(lan_ip);
  // --lan-port moves the LAN server, and with it what the screens and presence announce.
  const std::uint16_t lan_port = platform::run_overrides().lan_port.value_or(settings.desktop_port);
  screens::screen_registry_set_transport(*registry, settings.relay_url.value_or(""), settings.presence_url,
                                         lan_port, lan_ip);
  log::info(kTarget, "ScreenRegistry transport configured",
            {{"presence_url", settings.presence_url.value_or("<none>")},
             {"relay_url", settings.relay_url.value_or("<none>")}});
  app.state->screen_registry->set(registry);
  auto start_all = screens::screen_registry_start_all(registry);
  if (auto started = co_await std::move(start_all); !started) {
    log::warn(kTarget, "ScreenRegistry start_all failed: " + started.error());
  }

  // The worker lives as long as a sender does, and the state holds the sender: the notifier holds
  // the state weakly, or the worker would keep the state, and the state the worker, forever.
  // Days the file owes a computation (readings the +03:00 conversion moved to another date) go
  // to the worker first; each is settled once the worker has stored it, so a start cut off before
  // then sends it again, and one after it never.
  auto read_owed = [pool] { return db::on_pool(*pool, [](db::Connection& c) { return db::owed_recompute_days(c); }); };
  auto owed = co_await runtime::spawn_blocking(std::move(read_owed));
  if (!owed) log::warn(kTarget, "the days owed a recompute could not be read", {{"error", owed.error()}});
  auto owed_days = std::make_shared<const std::set<std::chrono::year_month_day>>(
      owed ? std::set<std::chrono::year_month_day>(owed->begin(), owed->end())
           : std::set<std::chrono::year_month_day>{});
  std::weak_ptr<core::AppState> weak_state = app.state;
  attendance::AutoComputeNotify notify = [pool, owed_days, weak_state, shell = app.shell, executor = app.executor,
                                          clock](std::chrono::year_month_day date) {
    return settle_and_notify(pool, owed_days, date, weak_state, shell, executor, clock);
  };
  auto compute = attendance::spawn_auto_compute_worker(app.executor, pool, std::move(notify),
                                                       attendance::AutoComputeTimings{}, clock);
  for (const auto& date : *owed_days) (void)compute.send(date);
  if (!owed_days->empty()) {
    log::info(kTarget, "days owed a recompute sent to the auto-compute worker",
              {{"days", std::to_string(owed_days->size())}});
  }
  app.state->auto_compute->set(std::move(compute));
  co_return BroughtUp{std::move(settings), std::move(registry), lan_port};
}

// The phones' context, then the LAN server on its port. Phones on the LAN are served only with
// their context; without it the LAN server still serves the screens. `on_tried` is told once the
// LAN server listens or could not (or has no folder to serve from).
runtime::awaitable<void> serve_lan(core::AppHandle app, std::shared_ptr<db::Pool> pool, const BroughtUp& up,
                                   std::expected<config::Key32, std::string> signing_key,
                                   std::function<void()> on_tried) {
  auto prepare_mobile = [app, pool, tenant = up.settings.tenant, signing_key] {
    return prepare_mobile_lan(app, pool, tenant, signing_key);
  };
  auto mobile_lan = co_await runtime::spawn_blocking(std::move(prepare_mobile));
  if (!mobile_lan) log::warn(kTarget, "mobile LAN deps init failed: " + mobile_lan.error());
  if (auto data_dir = platform::app_data_dir()) {
    auto lan_state = std::make_shared<lan_server::LanServerState>();
    lan_state->data_dir = *data_dir;
    lan_state->pool = pool;
    lan_state->registry = up.registry;
    if (mobile_lan) lan_state->mobile = std::move(*mobile_lan);
    // The program goes on without it: screens and phones cannot reach it until the next start.
    auto cannot_listen = [on_tried](const std::string& error) {
      say_on_output(cannot_listen_line("LAN server", error, "--lan-port", "the program goes on without it"));
      on_tried();
    };
    runtime::spawn(app.executor, lan_server::serve_local_server(app.executor, up.lan_port, std::move(lan_state),
                                                                std::move(cannot_listen), on_tried));
  } else {
    on_tried();
  }
}

}  // namespace

std::vector<std::filesystem::path> restrict_database_files(const std::filesystem::path& database) {
  std::vector<std::filesystem::path> changed;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    auto file = database;
    file += suffix;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) == 0) continue;
    if (::chmod(file.c_str(), 0600) != 0) {
      log::warn(kTarget, "a database file open to other users could not be made private",
                {{"file", file.string()}, {"error", std::strerror(errno)}});
      continue;
    }
    log::warn(kTarget, "a database file open to other users was made private",
              {{"file", file.string()}, {"mode", fmt::format("{:04o}", st.st_mode & 07777)}});
    changed.push_back(std::move(file));
  }
  return changed;
}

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

web_api::AccountService web_account_service() {
  web_api::AccountService s;
  s.normalize_username = [](std::string_view name) { return accounts::normalize_username(name); };
  s.find_user_by_username = [](db::Pool& pool, std::string_view name)
      -> std::expected<std::optional<web_api::LoginAccount>, std::string> {
    auto found = accounts::find_user_by_username(pool, name);
    if (!found) return std::unexpected(accounts::local_user_error_text(found.error()));
    if (!*found) return std::nullopt;
    const auto& u = **found;
    return web_api::LoginAccount{u.id, u.display_name, u.password_hash, u.account_type};
  };
  s.verify_password = [](std::string_view password, std::string_view hash) -> std::expected<bool, std::string> {
    auto ok = accounts::verify_password(password, hash);
    if (!ok) return std::unexpected(accounts::local_user_error_text(ok.error()));
    return *ok;
  };
  // Like the desktop sign-in: a verified hash of an older work factor is rewritten.
  s.after_sign_in = [](db::Pool& pool, const web_api::LoginAccount& account, std::string_view password) {
    accounts::UserRow user;
    user.id = account.id;
    user.password_hash = account.password_hash;
    if (auto up = accounts::upgrade_password_hash(pool, user, password); !up) {
      log::warn(kTarget, "password hash upgrade failed", {{"error", accounts::local_user_error_text(up.error())}});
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

BootstrapServices default_bootstrap_services() {
  BootstrapServices s;
  s.pollers = core::default_poller_starters();
  s.scan = zuv::system_scan_environment();
  s.worker_url = [] { return cloud::quorel_worker_url(); };
  s.provision_tenant = [](std::string worker, std::string tenant, std::shared_ptr<db::Pool> pool,
                          std::expected<config::Key32, std::string> key) -> runtime::awaitable<Outcome> {
    auto provision = cloud::provision_tenant_in_worker(std::move(pool), std::move(worker), std::move(tenant), key);
    auto done = co_await std::move(provision);
    if (!done) co_return std::unexpected(done.error());
    co_return Outcome{};
  };
  return s;
}

runtime::awaitable<Outcome> bootstrap_inner(core::AppHandle app, BootstrapServices services) {
  // Without a window no desktop session of ours may put the system to sleep: a keep-awake that
  // cannot hold there is told at info level. Set before any keep-awake wish can be applied (the
  // settings' command needs the database opened below).
  platform::set_keep_awake_windowless(!app.shell || platform::headless_record(*app.shell) != nullptr);
  auto dir = platform::app_data_dir();
  if (!dir) co_return std::unexpected(dir.error());
  std::expected<void, std::string> created;
  try {
    auto create = [d = *dir] { return platform::create_private_dir(d); };
    created = co_await runtime::spawn_blocking(std::move(create));
  } catch (const std::exception&) {
    co_return std::unexpected(std::string("background task failed"));
  }
  if (!created) co_return std::unexpected(created.error());
  // SQLite gives the -wal and -shm it makes the database's own mode: the database goes first.
  auto restrict_files = [d = *dir] { (void)restrict_database_files(d / "quorel.db"); };
  co_await runtime::spawn_blocking(std::move(restrict_files));

  auto client_mode = [&app, d = *dir] { return client_mode_start(app, d); };
  if (auto client = co_await runtime::spawn_blocking(std::move(client_mode))) {
    if (*client && services.on_serving) services.on_serving();
    co_return *client;
  }

  auto config_dir = platform::app_config_dir();
  if (!config_dir) co_return std::unexpected(config_dir.error());
  // The key folder is read once: the keys, the service key, what is generated and the initial
  // password all come from (and go to) the folder this read judged.
  auto load = [d = *config_dir] { return config::read_keys(d); };
  auto keys = co_await runtime::spawn_blocking(std::move(load));
  if (!keys) co_return std::unexpected(keys.error());

  log::info(kTarget, "data folder ready", {{"path", dir->string()}});
  // Signed worker requests fail closed without a configured service key.
  auto signing_key = cloud::service_signing_key(*keys->folder);
  commands::install_setup_context(commands::SetupContext{services.pollers, signing_key});

  // Database: open the pool, bring the schema up to date, the default administrator and the
  // seeds, in one trip to the blocking pool.
  std::optional<std::expected<std::shared_ptr<db::Pool>, std::string>> prepared;
  try {
    auto prepare = [path = *dir / "quorel.db", &stored = *keys, policy = legacy_policy_from_env()] {
      return prepare_database(path, stored, policy);
    };
    prepared = co_await runtime::spawn_blocking(std::move(prepare));
  } catch (const std::exception&) {
    co_return std::unexpected(std::string("background task failed"));
  }
  if (!*prepared) co_return std::unexpected(prepared->error());
  struct {
    std::shared_ptr<db::Pool> pool;
  } db{**prepared};
  const config::Key32 master_key = *keys->master_key;

  // Installation: the setup lock first, kept until the pollers run; then the pool and the
  // master key, each under its own short write.
  auto setup_guard = co_await app.state->setup_lock->lock();
  app.state->pool->set(db.pool);
  app.state->master_key->set(master_key);

  // The audit writer; from here on record_local_audit reaches the audit files.
  auto clock = app.clock ? app.clock : runtime::system_clock();
  app.state->audit_sender->set(audit::spawn_audit_writer(app.executor, *dir / "audit", master_key, clock));

  auto signing_in = sign_in(app, db.pool, master_key, services);
  auto client = co_await std::move(signing_in);
  if (!client) co_return std::unexpected(client.error());

  // Tenant settings, screens and the auto-compute worker, then the pollers: the screens and the
  // worker are what the pollers feed.
  auto bring_up = bring_up_services(app, db.pool, signing_key, services);
  auto up = co_await std::move(bring_up);
  if (!up) co_return std::unexpected(up.error());

  if (*client) {
    auto restart = restart_pollers(*client, app, db.pool, services.pollers);
    auto restarted = co_await std::move(restart);
    if (!restarted) co_return std::unexpected(restarted.error());
    spawn_initial_individuals_sync(app, db.pool, *client);
  }
  setup_guard.unlock();

  // The servers, once what they serve is in place: the LAN server (with the phones' context, whose
  // load also creates the phone link's key pair on a first start), then the web server.
  // What this start serves is in place once the web server listens and the LAN server has
  // listened or said why it cannot: that line comes before anything the start prints next.
  auto serving = std::make_shared<TwoParties>(std::move(services.on_serving));
  auto lan = serve_lan(app, db.pool, *up, signing_key, [serving] { serving->arrive(); });
  co_await std::move(lan);

  std::uint16_t web_port = 0;
  if (services.web_port) {
    web_port = *services.web_port;
  } else if (auto forced = platform::run_overrides().web_port) {
    web_port = *forced;
  } else {
    auto read = [pool = db.pool] { return web_port_from_settings(*pool); };
    web_port = co_await runtime::spawn_blocking(std::move(read));
  }
  auto web_state = std::make_shared<web_api::WebServerState>(
      web_port, db.pool, core::EventHub{app, app.state->events}, master_key, web_account_service(), app.executor,
      clock);
  web_state->api_client = app.state->api_client;
  web_state->audit_sender = app.state->audit_sender;
  web_state->screen_registry = app.state->screen_registry;
  web_state->auto_compute = app.state->auto_compute;
  web_state->poller = app.state->poller;
  web_state->manual_match_poller = app.state->manual_match_poller;
  std::function<void(const std::string&)> on_bind_failure;
  if (services.exit_without_web_server && app.shell) {
    on_bind_failure = [shell = std::weak_ptr<platform::Shell>(app.shell)](const std::string& error) {
      say_on_output(cannot_listen_line("web server", error, "--web-port", "the program ends"));
      log::error(kTarget, "the web server cannot listen and there is no window: stopping", {{"error", error}});
      if (auto s = shell.lock()) s->exit(1);
    };
  } else {
    on_bind_failure = [](const std::string& error) {
      say_on_output(cannot_listen_line("web server", error, "--web-port", "the program goes on without it"));
    };
  }
  runtime::spawn(app.executor, web_api::serve_web_server(std::move(web_state), web_port, std::move(on_bind_failure),
                                                         [serving] { serving->arrive(); }));

  // The mobile side: the lesson watcher, then the phone link's runtime from the stored link.
  {
    mobile::PushClient push;
    push.base_url = cloud::mobile_service_url();
    push.tenant = up->settings.tenant;
    if (signing_key) push.signing_key = *signing_key;
    try {
      push.http = std::make_shared<net::HttpClient>();
    } catch (const std::exception& e) {
      log::warn(kTarget, std::string("mobile watcher push client: ") + e.what());
    }
    auto watcher = mobile::start_mobile_watcher(core::app_port(app), db.pool, std::move(push));
    if (auto old = app.state->mobile_watcher_stop->replace(std::move(watcher)); old && *old) (*old)->signal();
  }
  auto starting_mobile = commands::start_mobile_runtime(app);
  if (auto started = co_await std::move(starting_mobile); !started) {
    log::warn(kTarget, "bootstrap: mobil producer başlatılamadı: " + started.error());
  }

  auto keep_awake = [pool = db.pool] {
    if (auto r = platform::apply_keep_awake(accounts::load_keep_awake(*pool)); !r) {
      log::warn(kTarget, "keep-awake could not be applied: " + r.error());
    }
  };
  co_await runtime::spawn_blocking(std::move(keep_awake));

  // Last: the periodic tasks, which live as long as the process.
  if (services.periodic_tasks) {
    runtime::spawn(app.executor, desktop::run_periodic_update_check(app));
    start_zuv_recovery(app, db.pool, master_key, services.pollers);
    // The scheduled sync jobs, last: each run takes the provider permit and reports through the app.
    auto run_job = [app, pool = db.pool, master_key](auto_sync::AutoSyncJob job,
                                                     std::uint8_t span) -> runtime::awaitable<void> {
      return auto_sync::run_auto_sync_job(commands::auto_sync_run_context(app, pool, master_key), std::move(job), span);
    };
    runtime::spawn(app.executor, auto_sync::auto_sync_scheduler(app.clock ? app.clock : runtime::system_clock(),
                                                                db.pool, std::move(run_job)));
  }
  log::info(kTarget, "bootstrap finished");
  co_return Outcome{};
}

std::string cannot_listen_line(std::string_view server, std::string_view error, std::string_view option,
                               std::string_view then) {
  std::string_view where, why = error;
  if (const auto cut = error.find(": "); cut != std::string_view::npos) {
    const auto address = error.substr(0, cut);
    if (address.find(':') != std::string_view::npos && address.find_first_not_of("0123456789.:") == std::string_view::npos) {
      where = address;
      why = error.substr(cut + 2);
    }
  }
  if (where.empty()) return fmt::format("quorel: the {} cannot listen ({}): {}; {}\n", server, option, why, then);
  return fmt::format("quorel: the {} cannot listen on {} ({}): {}; {}\n", server, where, option, why, then);
}

runtime::awaitable<void> bootstrap(core::AppHandle app, bool exit_on_failure, std::function<void()> on_serving) {
  auto services = default_bootstrap_services();
  services.autostart_on_first_run = !exit_on_failure;
  services.exit_without_web_server = exit_on_failure;
  services.on_serving = std::move(on_serving);
  auto inner = bootstrap_inner(app, std::move(services));
  auto done = co_await std::move(inner);
  if (done) co_return;
  log::error(kTarget, "bootstrap failed: " + done.error());
  // Nothing started and nobody could see why: running on would only look like a working start.
  if (exit_on_failure && app.shell) app.shell->exit(1);
}

}  // namespace quorel::app
