// The report of the schema upgrade at start-up and its one-line text form in the log.
#pragma once

#include "db/migrations/runner.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quorel::wire {

enum class InstallState { Fresh, Legacy, Versioned };

struct SkipReason {
  struct NotNullWithoutDefault { std::string column; };
  struct ForeignKeyCheckFailed {};
  std::variant<NotNullWithoutDefault, ForeignKeyCheckFailed> kind;
};

struct ReconcileReport {
  std::vector<std::string> tables_created;
  std::vector<std::pair<std::string, std::string>> columns_added;
  std::vector<std::string> tables_recreated;
  std::vector<std::pair<std::string, std::int64_t>> quarantined;
  std::vector<std::pair<std::string, SkipReason>> skipped;
  std::optional<std::string> backup_path;
};

struct LegacyAdoption {
  struct Reconciled { ReconcileReport report; };
  struct AssumedBaseline { std::string reason; };
  struct Skipped { std::string reason; };
  std::variant<Reconciled, AssumedBaseline, Skipped> kind;
};

using MigrateReport = db::migrations::MigrateReport;

struct UpgradeReport {
  InstallState state = InstallState::Fresh;
  std::optional<LegacyAdoption> adoption;
  MigrateReport migrate;
  std::optional<std::string> backup_path;
  std::vector<std::string> pruned_backups;
  std::vector<std::string> drift_repaired;
};

// "UpgradeReport { state: Versioned, adoption: None, migrate: MigrateReport { applied: [1, 2],
// ... }, backup_path: Some(\"...\"), pruned_backups: [], drift_repaired: [] }"
std::string to_text(const UpgradeReport& report);
// Nothing done: no adoption, nothing applied, no mismatch, unknown or out-of-order version, no
// backup made or removed, no drift repaired (skipped versions and the state do not count).
bool nothing_done(const UpgradeReport& report);
// Logs "schema up to date" (debug) or "schema upgrade applied" (info, field `report`) under
// quorel_desktop_lib::commands.
void log_upgrade_report(const UpgradeReport& report);

}  // namespace quorel::wire
