// The one entry point that makes the database file fit the program at start-up: detects what
// the file is (new, older without version bookkeeping, versioned), adopts an older file, backs
// up before pending migrations, migrates, repairs a versioned file whose structure fell behind
// its catalog, and prunes old backups.
//
// Blocking: run it on the blocking pool.
#pragma once

#include "db/connection.hpp"
#include "db/fwd.hpp"
#include "db/migrations/catalog.hpp"
#include "db/migrations/runner.hpp"
#include "db/reconcile.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorel::db {

enum class InstallState {
  Fresh,      // no version recorded, no user table
  Legacy,     // no version recorded, at least one user table
  Versioned,  // at least one version recorded
};

// How a Legacy file is adopted.
enum class LegacyPolicy {
  Heal,            // reconcile against the baseline, re-run its seeds, record version 1
  Skip,            // change nothing; the file stays unversioned
  AssumeBaseline,  // trust it has the baseline structure: re-run the seeds, record version 1
};

std::string_view debug_name(InstallState state);
std::string_view debug_name(LegacyPolicy policy);

struct LegacyAdoption {
  struct Reconciled {
    ReconcileReport report;
  };
  struct AssumedBaseline {
    std::string reason;  // "QUOREL_ASSUME_SCHEMA_BASELINE"
  };
  struct Skipped {
    std::string reason;  // "QUOREL_DISABLE_SCHEMA_RECONCILE"
  };
  std::variant<Reconciled, AssumedBaseline, Skipped> kind;

  // Reconciled with at least one non-empty list in its report.
  bool changed_schema() const;
};

struct UpgradeReport {
  InstallState state = InstallState::Fresh;
  std::optional<LegacyAdoption> adoption;
  migrations::MigrateReport migrate;
  std::optional<std::filesystem::path> backup_path;
  std::vector<std::filesystem::path> pruned_backups;
  std::vector<std::string> drift_repaired;
};

// Nothing happened: no adoption, no applied, mismatched, unknown or out-of-order version, no
// backup made or pruned, no drift repaired. Versions merely skipped do not count.
bool is_up_to_date(const UpgradeReport& report);

std::string debug_text(const LegacyAdoption& adoption);
std::string debug_text(const UpgradeReport& report);

// A legacy file that its adoption changes owes a default administrator when it has no user.
// The debt is written into the file before the adoption changes anything, so a start cut off
// before the administrator exists still creates one at the next start; creating the user (or
// finding one) settles it.
Result<bool> default_admin_owed(Connection& conn);
Result<void> settle_default_admin(Connection& conn);

// Before anything opens an existing file for writing (the pool turns it to WAL; an adoption
// writes its debt of an administrator, its repairs and its stamp): when it is a legacy file that
// `policy` adopts, a copy of it as it is, beside it. Opens a connection of its own from `options`
// without their pragmas. Nothing for a fresh or versioned file, under Skip, or when the file does
// not open (the pool then says why); an error when a legacy file cannot be read or copied.
Result<std::optional<std::filesystem::path>> backup_before_adoption(const OpenOptions& options, LegacyPolicy policy);

// `catalog`'s first entry is the baseline; `db_path` is the database file (for backups). A legacy
// file is copied before its adoption changes anything, unless `adoption_backup` names the copy
// backup_before_adoption already took.
Result<UpgradeReport> upgrade_schema(const std::shared_ptr<Pool>& pool, const std::filesystem::path& db_path,
                                     const std::vector<migrations::MigrationEntry>& catalog, LegacyPolicy policy,
                                     std::optional<std::filesystem::path> adoption_backup = std::nullopt);

}  // namespace quorel::db
