#include "db/upgrade.hpp"

#include "db/backup.hpp"
#include "db/debug_form.hpp"
#include "db/memory_map.hpp"
#include "db/pool.hpp"
#include "db/recompute_owed.hpp"
#include "log/log.hpp"

#include <algorithm>

namespace quorel::db {

namespace {

namespace mig = migrations;

const std::string& target() {
  static const std::string t = log::target("db::upgrade");
  return t;
}

constexpr std::string_view kReconcileEnv = "QUOREL_DISABLE_SCHEMA_RECONCILE";
constexpr std::string_view kBaselineEnv = "QUOREL_ASSUME_SCHEMA_BASELINE";

constexpr std::string_view kCountUserTables =
    "SELECT count(*) FROM sqlite_master\n"
    "WHERE type = 'table'\n"
    "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'\n"
    "AND name NOT LIKE '\\_quarantine\\_%' ESCAPE '\\'\n"
    "AND name <> ?1";

constexpr std::string_view kAdminOwedTable = "_pending_default_admin";

// A connection of the upgrade, read through the page cache until it goes back to the pool: the
// upgrade's steps read whole tables (the backups, the migrations and their foreign-key counts,
// the rewrite of stored times), which the pool's memory map would keep resident
// (db/memory_map.hpp). Every step takes its connection here.
struct UpgradeConnection {
  PooledConnection pooled;
  WithoutMemoryMap unmapped;  // ends first: the size is set back before the connection goes back
  Connection& operator*() const { return *pooled; }
  Connection* operator->() const { return pooled.operator->(); }
};

Result<UpgradeConnection> acquire(Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error());
  auto unmapped = WithoutMemoryMap::take(**conn);
  if (!unmapped) return std::unexpected(unmapped.error());
  return UpgradeConnection{std::move(*conn), std::move(*unmapped)};
}

Result<InstallState> detect_state(Connection& conn) {
  auto applied = mig::load_applied_migrations(conn);
  if (!applied) return std::unexpected(applied.error());
  if (!applied->empty()) return InstallState::Versioned;
  auto n = conn.query_value<std::int64_t>(kCountUserTables, "schema_migrations");
  if (!n) return std::unexpected("detect install state: " + n.error());
  return n->value_or(0) != 0 ? InstallState::Legacy : InstallState::Fresh;
}

Result<InstallState> detect_state(Pool& pool) {
  auto conn = acquire(pool);
  if (!conn) return std::unexpected(conn.error());
  return detect_state(**conn);
}

// Records the baseline as applied without running it, after its seeds.
Result<void> stamp_baseline(Pool& pool, const mig::MigrationEntry& baseline, bool changed_schema) {
  auto conn = acquire(pool);
  if (!conn) return std::unexpected(conn.error());
  run_baseline_seeds(**conn, {baseline});
  if (auto r = mig::ensure_schema_migrations_table(**conn); !r) return std::unexpected("stamp baseline: " + r.error());
  auto r = (*conn)->execute(
      "INSERT OR IGNORE INTO schema_migrations (version, description, checksum, duration_ms)\nVALUES (?1, ?2, ?3, 0)",
      baseline.version, baseline.description, mig::migration_checksum(baseline.sql));
  if (!r) return std::unexpected("stamp baseline: " + r.error());
  log::info(target(), "legacy install adopted into versioned migrations",
            {{"version", std::to_string(baseline.version)}, {"changed_schema", changed_schema ? "true" : "false"}});
  return {};
}

// Steps 3 to 6: adoption, migration, drift check and repair. `report` is filled as they go.
Result<void> upgrade_core(Pool& pool, const std::shared_ptr<Pool>& shared, const std::filesystem::path& db_path,
                          const std::vector<mig::MigrationEntry>& catalog, LegacyPolicy policy, UpgradeReport& report) {
  const auto& baseline = catalog.front();
  if (report.state == InstallState::Legacy) {
    LegacyAdoption adoption;
    if (policy != LegacyPolicy::Skip && !report.backup_path) {
      // Every adoption writes to the file: the copy comes before the first write.
      auto conn = acquire(pool);
      if (!conn) return std::unexpected(conn.error());
      auto backup = backup_database(**conn, db_path);
      if (!backup) return std::unexpected("legacy schema adoption failed: backup: " + backup.error());
      report.backup_path = *backup;
    }
    switch (policy) {
      case LegacyPolicy::Skip:
        log::warn(target(), "legacy schema adoption skipped by policy; database stays unversioned",
                  {{"env", std::string(kReconcileEnv)}});
        report.adoption = LegacyAdoption{LegacyAdoption::Skipped{std::string(kReconcileEnv)}};
        log::error(target(), "legacy install left unversioned; no migrations applied",
                   {{"policy", std::string(debug_name(policy))}});
        return {};
      case LegacyPolicy::AssumeBaseline:
        log::warn(target(), "legacy schema assumed to be at baseline without healing",
                  {{"env", std::string(kBaselineEnv)}});
        adoption.kind = LegacyAdoption::AssumedBaseline{std::string(kBaselineEnv)};
        break;
      case LegacyPolicy::Heal: {
        // The debt of a default administrator goes into the file before the first change; one
        // left by an adoption that was cut off stays.
        bool marked_now = false;
        {
          auto conn = acquire(pool);
          if (!conn) return std::unexpected(conn.error());
          auto owed = default_admin_owed(**conn);
          if (!owed) return std::unexpected("legacy schema adoption failed: " + owed.error());
          auto same = schema_matches(**conn, baseline.sql);
          if (!same) return std::unexpected("legacy schema adoption failed: " + same.error());
          if (!*owed && !*same) {
            auto r = (*conn)->execute_batch("CREATE TABLE IF NOT EXISTS " + quote_identifier(kAdminOwedTable) +
                                            " (id INTEGER PRIMARY KEY)");
            if (!r) return std::unexpected("legacy schema adoption failed: " + r.error());
            marked_now = true;
          }
        }
        auto rec = reconcile_schema(shared, db_path, baseline.sql, report.backup_path);
        if (!rec) return std::unexpected("legacy schema adoption failed: " + rec.error());
        if (marked_now && rec->empty()) {
          auto conn = acquire(pool);
          if (!conn) return std::unexpected(conn.error());
          if (auto r = settle_default_admin(**conn); !r) return std::unexpected("legacy schema adoption failed: " + r.error());
        }
        if (!rec->skipped.empty()) {
          // What the reconcile changed stays; the backup (report.backup_path) survives the pruning.
          return std::unexpected("legacy schema adoption incomplete: " + debug_text(rec->skipped));
        }
        adoption.kind = LegacyAdoption::Reconciled{std::move(*rec)};
        break;
      }
    }
    if (auto r = stamp_baseline(pool, baseline, adoption.changed_schema()); !r) return r;
    report.adoption = std::move(adoption);
  }

  {
    auto conn = acquire(pool);
    if (!conn) return std::unexpected(conn.error());
    auto applied = mig::load_applied_migrations(**conn);
    if (!applied) return std::unexpected(applied.error());
    const bool pending = std::any_of(catalog.begin(), catalog.end(),
                                     [&](const mig::MigrationEntry& e) { return !applied->contains(e.version); });
    if (report.state != InstallState::Fresh && pending && !report.backup_path) {
      auto backup = backup_database(**conn, db_path);
      if (!backup) return std::unexpected("pre-migration backup failed: " + backup.error());
      report.backup_path = *backup;
    }
    // The days the +03:00 conversion moves readings across are owed a computation; they are
    // noted before it runs (db/recompute_owed.hpp).
    auto owed = note_days_moved_by_offset_conversion(**conn, *applied, catalog);
    if (!owed) return std::unexpected("noting the days the offset conversion moves failed: " + owed.error());
    if (*owed) log::info(target(), "days owed a recompute after the +03:00 conversion", {{"days", std::to_string(*owed)}});
    auto migrated = mig::run_migrations(**conn, catalog);
    if (!migrated) return std::unexpected(migrated.error().text());
    report.migrate = std::move(*migrated);
    // A row an older build wrote after a downgrade keeps its form, and no migration runs again:
    // each start rewrites such rows, found by the index the catalog keeps of them (none on a store
    // in the one form). A store with versions this build does not know is left as it is.
    if (report.migrate.unknown_versions.empty()) {
      auto rewritten = rewrite_times_in_one_form(**conn, kOneFormBatch, OneFormScope::indexed);
      if (!rewritten) return std::unexpected("rewriting stored times in the one form failed: " + rewritten.error());
      if (rewritten->rows)
        log::info(target(), "stored times of another form rewritten at the start",
                  {{"rows", std::to_string(rewritten->rows)}, {"owed_days", std::to_string(rewritten->owed_days)}});
    }
  }

  if (report.state != InstallState::Versioned || !report.migrate.unknown_versions.empty()) return {};

  std::string target_sql;
  for (std::size_t i = 0; i < catalog.size(); ++i) {
    if (i) target_sql += '\n';
    target_sql += catalog[i].sql;
  }
  auto wanted = load_baseline_schema(target_sql);
  if (!wanted) return std::unexpected(wanted.error());
  Result<std::vector<TableSchema>> live;
  {
    auto conn = acquire(pool);
    if (!conn) return std::unexpected(conn.error());
    live = read_schema(**conn);
  }
  if (!live) return std::unexpected(live.error());
  auto drift = diff_table_columns(*wanted, *live);
  if (drift.empty()) return {};

  log::error(target(), "versioned database is structurally behind its catalog (downgraded to a pre-versioned build?); repairing",
             {{"drift", debug_list(drift)}});
  auto rec = reconcile_schema(shared, db_path, target_sql);
  if (!rec) return std::unexpected("drift repair failed: " + rec.error());
  if (!report.backup_path && rec->backup_path) report.backup_path = rec->backup_path;
  if (!rec->skipped.empty()) return std::unexpected("drift repair incomplete: " + debug_text(rec->skipped));
  {
    auto conn = acquire(pool);
    if (!conn) return std::unexpected(conn.error());
    run_baseline_seeds(**conn, catalog);
  }
  report.drift_repaired = std::move(drift);
  return {};
}

}  // namespace

Result<bool> default_admin_owed(Connection& conn) {
  auto n = conn.query_value<std::int64_t>("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1",
                                          kAdminOwedTable);
  if (!n) return std::unexpected(n.error());
  return n->value_or(0) > 0;
}

Result<void> settle_default_admin(Connection& conn) {
  return conn.execute_batch("DROP TABLE IF EXISTS " + quote_identifier(kAdminOwedTable));
}

std::string_view debug_name(InstallState state) {
  switch (state) {
    case InstallState::Fresh: return "Fresh";
    case InstallState::Legacy: return "Legacy";
    case InstallState::Versioned: return "Versioned";
  }
  return "Fresh";
}

std::string_view debug_name(LegacyPolicy policy) {
  switch (policy) {
    case LegacyPolicy::Heal: return "Heal";
    case LegacyPolicy::Skip: return "Skip";
    case LegacyPolicy::AssumeBaseline: return "AssumeBaseline";
  }
  return "Heal";
}

bool LegacyAdoption::changed_schema() const {
  auto* rec = std::get_if<Reconciled>(&kind);
  return rec && !rec->report.empty();
}

bool is_up_to_date(const UpgradeReport& r) {
  return !r.adoption && r.migrate.applied.empty() && r.migrate.checksum_mismatches.empty() &&
         r.migrate.unknown_versions.empty() && r.migrate.out_of_order.empty() && !r.backup_path &&
         r.pruned_backups.empty() && r.drift_repaired.empty();
}

std::string debug_text(const LegacyAdoption& a) {
  if (auto* rec = std::get_if<LegacyAdoption::Reconciled>(&a.kind)) return "Reconciled(" + debug_text(rec->report) + ")";
  if (auto* as = std::get_if<LegacyAdoption::AssumedBaseline>(&a.kind))
    return "AssumedBaseline { reason: " + debug_quote(std::string_view(as->reason)) + " }";
  return "Skipped { reason: " + debug_quote(std::string_view(std::get<LegacyAdoption::Skipped>(a.kind).reason)) + " }";
}

std::string debug_text(const UpgradeReport& r) {
  const auto path = [](const std::filesystem::path& p) { return debug_quote(p); };
  return "UpgradeReport { state: " + std::string(debug_name(r.state)) +
         ", adoption: " + (r.adoption ? "Some(" + debug_text(*r.adoption) + ")" : std::string("None")) +
         ", migrate: " + mig::report_text(r.migrate) +
         ", backup_path: " + (r.backup_path ? "Some(" + path(*r.backup_path) + ")" : std::string("None")) +
         ", pruned_backups: " + debug_list(r.pruned_backups, path) + ", drift_repaired: " + debug_list(r.drift_repaired) +
         " }";
}

Result<std::optional<std::filesystem::path>> backup_before_adoption(const OpenOptions& options, LegacyPolicy policy) {
  using Found = std::optional<std::filesystem::path>;
  if (policy == LegacyPolicy::Skip) return Found{};
  // No pragmas: nothing here may write to the file.
  std::error_code ec;
  auto wal = options.path;
  wal += "-wal";
  const bool has_wal = std::filesystem::exists(wal, ec);
  auto open_read = [&](std::optional<std::string> key) -> std::optional<Connection> {
    // A read-write open under a wrong key folds the -wal file into the main file: a key is tried
    // read-only first whenever there is one, as the pool does.
    if (has_wal && key && Connection::key_refused_read_only(options.path, *key)) return std::nullopt;
    OpenOptions bare = options;
    bare.create_if_missing = false;
    bare.pragmas.clear();
    bare.key = std::move(key);
    auto conn = Connection::open(bare);
    if (!conn || !conn->query_value<std::int64_t>("SELECT count(*) FROM sqlite_master")) return std::nullopt;
    return std::move(*conn);
  };
  // The key derived once, as the pool does for its connections; the passphrase when that fails.
  std::optional<Connection> conn;
  if (options.key) {
    if (auto raw = derived_raw_key(options.path, *options.key)) conn = open_read(std::move(*raw));
  }
  if (!conn) conn = open_read(options.key);
  // A file that does not open is left to the pool's own open, which names the fault.
  if (!conn) return Found{};
  auto state = detect_state(*conn);
  if (!state) return std::unexpected("cannot read " + options.path.string() + " before its adoption: " + state.error());
  if (*state != InstallState::Legacy) return Found{};
  auto backup = backup_database(*conn, options.path);
  if (!backup) return std::unexpected("cannot back up " + options.path.string() + " before its adoption: " + backup.error());
  log::info(target(), "legacy database backed up before its adoption", {{"backup", backup->string()}});
  return Found{*backup};
}

Result<UpgradeReport> upgrade_schema(const std::shared_ptr<Pool>& pool, const std::filesystem::path& db_path,
                                     const std::vector<mig::MigrationEntry>& catalog, LegacyPolicy policy,
                                     std::optional<std::filesystem::path> adoption_backup) {
  if (catalog.empty()) return std::unexpected(std::string("empty migration catalog"));
  for (const auto& removed : remove_unfinished_backups(db_path)) {
    log::info(target(), "removed what a backup cut off by a crash left", {{"path", removed.string()}});
  }
  auto state = detect_state(*pool);
  if (!state) return std::unexpected(state.error());
  UpgradeReport report;
  report.state = *state;
  if (report.state == InstallState::Legacy) report.backup_path = std::move(adoption_backup);

  auto core = upgrade_core(*pool, pool, db_path, catalog, policy, report);
  report.pruned_backups = select_backups_to_prune(db_path, 3, report.backup_path);
  if (!core) return std::unexpected(core.error());
  return report;
}

}  // namespace quorel::db
