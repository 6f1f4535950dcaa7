#include "app/bootstrap.hpp"

#include "config/keys.hpp"
#include "db/migrations/runner.hpp"
#include "db/pool.hpp"
#include "log/log.hpp"
#include "platform/paths.hpp"
#include "runtime/runtime.hpp"

#include <atomic>

namespace quorel::app {

namespace {
std::atomic<const char*> g_mode{nullptr};
const std::string kTarget = log::target("commands::bootstrap");

void fail(std::string_view text) { log::error(kTarget, fmt::format("bootstrap failed: {}", text)); }

using MigrateOutcome = std::expected<db::migrations::MigrateReport, std::string>;
struct OpenedDatabase {
  std::shared_ptr<db::Pool> pool;
  MigrateOutcome schema;
};

// Blocking: opens the pool (eagerly, so a wrong key fails here) and brings the schema to the
// catalog's version on one connection. Only the opening can fail the whole step.
db::Result<OpenedDatabase> open_database(const std::filesystem::path& path, const std::string& passphrase) {
  auto pool = db::Pool::open(db::sqlite_connect_options(path, passphrase));
  if (!pool) return std::unexpected(pool.error());
  OpenedDatabase out{*pool, std::unexpected(std::string())};
  const auto& catalog = db::migrations::all();
  if (catalog.empty()) {
    out.schema = std::unexpected(std::string("empty migration catalog"));
    return out;
  }
  auto conn = out.pool->acquire();
  if (!conn) {
    out.schema = std::unexpected(conn.error());
    return out;
  }
  auto report = db::migrations::run_migrations(**conn, catalog);
  if (report)
    out.schema = std::move(*report);
  else
    out.schema = std::unexpected(report.error().text());
  return out;
}

bool is_up_to_date(const db::migrations::MigrateReport& r) {
  return r.applied.empty() && r.checksum_mismatches.empty() && r.unknown_versions.empty() && r.out_of_order.empty();
}
}  // namespace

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
    auto open = [path = *dir / "quorel.db", key = keys->db_key] { return open_database(path, key); };
    opened = co_await runtime::spawn_blocking(std::move(open));
  } catch (const std::exception&) {
    co_return fail("background task failed");
  }
  if (!*opened) co_return fail(opened->error());
  auto& db = **opened;
  if (!db.schema) {
    log::error(kTarget, "schema upgrade failed; continuing with current schema", {{"error", db.schema.error()}});
  } else if (is_up_to_date(*db.schema)) {
    log::debug(kTarget, "schema up to date");
  } else {
    log::info(kTarget, "schema upgrade applied", {{"report", db::migrations::report_text(*db.schema)}});
  }

  // Installation: the setup lock first, kept for the rest of the sequence; then the pool and
  // the master key, each under its own short write.
  auto setup_guard = co_await app.state->setup_lock->lock();
  app.state->pool->set(db.pool);
  app.state->master_key->set(keys->master_key);
}

}  // namespace quorel::app
