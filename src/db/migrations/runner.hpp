// The migration runner: applies the catalog's missing versions one by one, each in its own
// transaction with foreign keys off around it and a foreign-key check before the commit, and
// records them with their checksums in schema_migrations. Recorded versions are never re-run,
// rewritten or undone; an edited released script or an unknown version is only reported.
#pragma once

#include "db/connection.hpp"
#include "db/migrations/catalog.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace quorel::db::migrations {

struct MigrateReport {
  std::vector<std::int64_t> applied;
  std::vector<std::int64_t> skipped;
  std::vector<std::int64_t> checksum_mismatches;
  std::vector<std::int64_t> unknown_versions;
  std::vector<std::int64_t> out_of_order;
};

// Debug form of a version list, e.g. "[2, 3]".
std::string versions_text(const std::vector<std::int64_t>& versions);
// Debug form of the whole report.
std::string report_text(const MigrateReport& report);

struct MigrationError {
  struct Failed {
    std::int64_t version;
    std::string description;
    std::string error;
  };
  struct ForeignKeyViolations {
    std::int64_t version;
    std::int64_t count;
  };
  struct Bookkeeping {
    std::string error;
  };
  std::variant<Failed, ForeignKeyViolations, Bookkeeping> kind;

  // "migration {version} ({description}) failed: {error}" and the other two texts.
  std::string text() const;
};

// Version -> stored checksum, ascending.
using AppliedMap = std::map<std::int64_t, std::string>;

Result<void> ensure_schema_migrations_table(Connection& conn);
Result<AppliedMap> load_applied_migrations(Connection& conn);

// The connection is held by the caller for the whole run and has no transaction open. Blocking:
// run it on the blocking pool.
std::expected<MigrateReport, MigrationError> run_migrations(Connection& conn,
                                                           const std::vector<MigrationEntry>& catalog);

}  // namespace quorel::db::migrations
