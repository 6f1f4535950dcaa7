#include "db/migrations/runner.hpp"

#include "log/log.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

namespace quorel::db::migrations {

namespace {

const std::string& target() {
  static const std::string t = log::target("db::migrations");
  return t;
}

using Error = MigrationError;
std::unexpected<Error> bookkeeping(std::string e) { return std::unexpected(Error{Error::Bookkeeping{std::move(e)}}); }

constexpr std::string_view kCountViolations = "SELECT count(*) FROM pragma_foreign_key_check";

Result<std::int64_t> count_violations(Connection& conn) {
  auto v = conn.query_value<std::int64_t>(kCountViolations);
  if (!v) return std::unexpected(v.error());
  return v->value_or(0);
}

// Applies one entry; the foreign-key switch is restored by the caller. `violations` holds the
// count of foreign-key violations before the entry and is set to the count after it.
std::expected<std::int64_t, Error> apply_in_transaction(Connection& conn, const MigrationEntry& entry,
                                                        bool run_script, std::int64_t& violations) {
  const auto start = std::chrono::steady_clock::now();
  auto tx = Transaction::deferred(conn);
  if (!tx) return bookkeeping(tx.error());
  auto rollback_or = [&](Error e) -> std::unexpected<Error> {
    if (auto r = tx->rollback(); !r) return bookkeeping(r.error());
    return std::unexpected(std::move(e));
  };

  // A script not run leaves the violations as they were.
  if (run_script) {
    if (auto r = conn.execute_batch(entry.sql); !r)
      return rollback_or(Error{Error::Failed{entry.version, std::string(entry.description), r.error()}});
    auto after = count_violations(conn);
    if (!after) return rollback_or(Error{Error::Bookkeeping{after.error()}});
    if (*after > violations)
      return rollback_or(Error{Error::ForeignKeyViolations{entry.version, *after - violations}});
    violations = *after;
  }

  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  auto ins = conn.execute(
      "INSERT INTO schema_migrations (version, description, checksum, duration_ms)\nVALUES (?1, ?2, ?3, ?4)",
      entry.version, entry.description, migration_checksum(entry.sql), static_cast<std::int64_t>(ms));
  if (!ins) return rollback_or(Error{Error::Bookkeeping{ins.error()}});

  if (auto r = tx->commit(); !r) return bookkeeping(r.error());
  return static_cast<std::int64_t>(ms);
}

// `violations`: the count after the previous entry, when nothing ran since; counted when none.
std::expected<std::int64_t, Error> apply_one(Connection& conn, const MigrationEntry& entry, bool run_script,
                                             std::optional<std::int64_t>& violations) {
  if (!violations && run_script) {
    auto before = count_violations(conn);
    if (!before) return bookkeeping(before.error());
    violations = *before;
  }
  auto fk = conn.query_value<std::int64_t>("PRAGMA foreign_keys");
  if (!fk) return bookkeeping(fk.error());
  const bool fk_was_on = fk->value_or(0) != 0;
  // The switch is ignored inside a transaction, so it is set around it.
  if (auto r = conn.execute_batch("PRAGMA foreign_keys = OFF"); !r) return bookkeeping(r.error());

  std::int64_t count = violations.value_or(0);
  auto result = apply_in_transaction(conn, entry, run_script, count);
  // A rolled-back entry leaves the count it found; one not run leaves it unknown if it was.
  if (result && run_script) violations = count;

  auto restore = conn.execute_batch(fk_was_on ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF");
  if (result && !restore) return bookkeeping(restore.error());
  return result;
}

}  // namespace

std::string versions_text(const std::vector<std::int64_t>& versions) {
  std::string out = "[";
  for (std::size_t i = 0; i < versions.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(versions[i]);
  }
  return out + "]";
}

std::string report_text(const MigrateReport& r) {
  return "MigrateReport { applied: " + versions_text(r.applied) + ", skipped: " + versions_text(r.skipped) +
         ", checksum_mismatches: " + versions_text(r.checksum_mismatches) +
         ", unknown_versions: " + versions_text(r.unknown_versions) + ", out_of_order: " + versions_text(r.out_of_order) +
         " }";
}

std::string MigrationError::text() const {
  struct Visitor {
    std::string operator()(const Failed& f) const {
      return "migration " + std::to_string(f.version) + " (" + f.description + ") failed: " + f.error;
    }
    std::string operator()(const ForeignKeyViolations& f) const {
      return "migration " + std::to_string(f.version) + " introduced " + std::to_string(f.count) +
             " foreign key violation(s); rolled back";
    }
    std::string operator()(const Bookkeeping& b) const { return "schema_migrations bookkeeping failed: " + b.error; }
  };
  return std::visit(Visitor{}, kind);
}

Result<void> ensure_schema_migrations_table(Connection& conn) {
  return conn.execute_batch(
      "CREATE TABLE IF NOT EXISTS schema_migrations (\n"
      "    version INTEGER PRIMARY KEY,\n"
      "    description TEXT NOT NULL,\n"
      "    checksum TEXT NOT NULL,\n"
      "    applied_at TEXT NOT NULL DEFAULT (datetime('now')),\n"
      "    duration_ms INTEGER NOT NULL DEFAULT 0\n"
      ")");
}

Result<AppliedMap> load_applied_migrations(Connection& conn) {
  auto exists = conn.query_value<std::int64_t>("SELECT count(*) FROM sqlite_master WHERE type='table' AND name = ?1",
                                               "schema_migrations");
  if (!exists) return std::unexpected(exists.error());
  AppliedMap applied;
  if (exists->value_or(0) == 0) return applied;
  auto r = conn.for_each("SELECT version, checksum FROM schema_migrations ORDER BY version",
                         [&](const Statement& row) -> Result<void> {
                           // The declaration makes other forms impossible; report one if it shows.
                           if (row.column_type(0) != ValueType::integer || row.column_type(1) != ValueType::text)
                             return std::unexpected(std::string("unreadable schema_migrations row"));
                           applied.emplace(row.get<std::int64_t>(0), row.get<std::string>(1));
                           return {};
                         });
  if (!r) return std::unexpected(r.error());
  return applied;
}

std::expected<MigrateReport, MigrationError> run_migrations(Connection& conn, const std::vector<MigrationEntry>& catalog) {
  if (auto r = ensure_schema_migrations_table(conn); !r) return bookkeeping(r.error());
  auto applied = load_applied_migrations(conn);
  if (!applied) return bookkeeping(applied.error());

  MigrateReport report;
  std::int64_t known_max = 0;
  for (const auto& e : catalog) known_max = std::max(known_max, e.version);

  auto find = [&](std::int64_t v) {
    return std::find_if(catalog.begin(), catalog.end(), [v](const MigrationEntry& e) { return e.version == v; });
  };
  for (const auto& [version, checksum] : *applied) {
    auto it = find(version);
    if (it == catalog.end()) {
      report.unknown_versions.push_back(version);
      continue;
    }
    if (migration_checksum(it->sql) != checksum) report.checksum_mismatches.push_back(version);
    report.skipped.push_back(version);
  }
  if (!report.checksum_mismatches.empty())
    log::warn(target(), "applied migration text differs from embedded SQL — a released migration was edited",
              {{"versions", versions_text(report.checksum_mismatches)}});
  if (!report.unknown_versions.empty())
    log::warn(target(), "database carries migrations newer than this build; leaving them untouched",
              {{"versions", versions_text(report.unknown_versions)}, {"known_max", std::to_string(known_max)}});

  const std::int64_t applied_max = applied->empty() ? 0 : applied->rbegin()->first;
  // Each count of the violations reads every table with a foreign key: the count after one entry
  // is the count before the next, unless that entry's own work runs first.
  std::optional<std::int64_t> violations;
  for (const auto& entry : catalog) {
    if (applied->contains(entry.version)) continue;
    if (entry.version < applied_max) {
      report.out_of_order.push_back(entry.version);
      log::warn(target(), "applying a migration below the highest applied version",
                {{"version", std::to_string(entry.version)}, {"applied_max", std::to_string(applied_max)}});
    }
    if (entry.prepare) {
      violations.reset();
      if (auto r = entry.prepare(conn); !r)
        return std::unexpected(Error{Error::Failed{entry.version, std::string(entry.description), r.error()}});
    }
    // Work the prepared step did in full, or that a later pending entry undoes, is not run again.
    const bool undone = entry.undone_by != 0 && !applied->contains(entry.undone_by) &&
                        find(entry.undone_by) != catalog.end();
    const bool run_script = !(entry.prepare && entry.prepare_leaves_nothing) && !undone;
    auto ms = apply_one(conn, entry, run_script, violations);
    if (!ms) return std::unexpected(std::move(ms.error()));
    report.applied.push_back(entry.version);
    log::info(target(), "migration applied",
              {{"version", std::to_string(entry.version)},
               {"description", std::string(entry.description)},
               {"ms", std::to_string(*ms)}});
  }
  return report;
}

}  // namespace quorel::db::migrations
