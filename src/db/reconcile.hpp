// Brings an existing database's structure up to a target schema given as SQL: creates missing
// tables, adds missing columns, rebuilds tables that ALTER cannot fix (moving rows that break
// the target's CHECKs aside into quarantine tables), re-creates indexes, and reports what it did
// and what it left undone. It never drops a table the target lacks.
//
// Blocking: run these on the blocking pool.
#pragma once

#include "db/connection.hpp"
#include "db/fwd.hpp"
#include "db/migrations/catalog.hpp"
#include "db/schema_read.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorel::db {

// Why a piece of work was left undone.
struct SkipReason {
  enum class Kind {
    // A missing column is NOT NULL without default: ALTER TABLE ADD COLUMN cannot add it.
    NotNullWithoutDefault,
    // The rebuilt copy broke a foreign key; the rebuild was rolled back.
    ForeignKeyCheckFailed,
  };
  Kind kind = Kind::ForeignKeyCheckFailed;
  std::string column;  // NotNullWithoutDefault only

  static SkipReason not_null_without_default(std::string column) {
    return {Kind::NotNullWithoutDefault, std::move(column)};
  }
  static SkipReason foreign_key_check_failed() { return {Kind::ForeignKeyCheckFailed, {}}; }
  bool operator==(const SkipReason&) const = default;
};

using SkippedList = std::vector<std::pair<std::string, SkipReason>>;

struct ReconcileReport {
  std::vector<std::string> tables_created;
  std::vector<std::pair<std::string, std::string>> columns_added;  // (table, column)
  std::vector<std::string> tables_recreated;
  // (table, rows moved into its quarantine table) for rebuilds that committed; rows of other
  // tables that depended on them by a cascading foreign key are listed under their own table.
  std::vector<std::pair<std::string, std::int64_t>> quarantined;
  SkippedList skipped;
  std::optional<std::filesystem::path> backup_path;

  // All five lists empty.
  bool empty() const;
};

// Debug forms, e.g. [("activities", NotNullWithoutDefault("activity_type")), ("screens", ForeignKeyCheckFailed)]
// and ReconcileReport { tables_created: [...], ..., backup_path: None }.
std::string debug_text(const SkipReason& reason);
std::string debug_text(const SkippedList& skipped);
std::string debug_text(const ReconcileReport& report);

// Brings the database behind `pool` to the schema that `target_sql` creates. `db_path` is the
// database file, used only for the backup taken before the first change. `taken_backup`: a copy
// the caller already took before changing anything; none is taken then, and that one is kept
// (and named by the report when something changed).
Result<ReconcileReport> reconcile_schema(const std::shared_ptr<Pool>& pool, const std::filesystem::path& db_path,
                                         std::string_view target_sql,
                                         std::optional<std::filesystem::path> taken_backup = std::nullopt);

// Whether the database already has exactly the schema that `target_sql` creates.
Result<bool> schema_matches(Connection& conn, std::string_view target_sql);

// The drift items between a target and a live schema: "table", "table.column",
// "table.column type LIVE -> TARGET" and "table CHECK".
std::vector<std::string> diff_table_columns(const std::vector<TableSchema>& target, const std::vector<TableSchema>& live);

// The CHECK constraints of a CREATE TABLE statement, each with its outer parentheses, sorted.
std::vector<std::string> extract_check_constraints(std::string_view create_sql);

// Whether two tables' CHECK lists are the same constraints. Letter case counts only inside
// string literals, where SQLite compares it too; keywords and names are case-blind. The drift
// report and the reconcile both judge by this, so they never disagree.
bool same_check_constraints(const std::vector<std::string>& a, const std::vector<std::string>& b);

// The column's definition for ALTER TABLE ADD COLUMN: quoted name, type, NOT NULL, DEFAULT.
std::string column_definition_sql(const ColumnSchema& column);

// Runs the "INSERT OR IGNORE" statements of the entries again; a failing one is logged and the
// next one still runs.
void run_baseline_seeds(Connection& conn, const std::vector<migrations::MigrationEntry>& entries);

// Replaces live table `live` by one made from `target` (same name), copying the common columns.
// Rows breaking the target's CHECKs are moved into "_quarantine_{table}_{stamp}". Everything
// happens in one transaction with foreign keys off; a copy that breaks a foreign key is rolled
// back whole and reported as skipped.
Result<void> rebuild_table(Connection& conn, const TableSchema& target, const TableSchema& live, ReconcileReport& report);

// Whether a CHECK constraint names only columns of `columns` (function names and SQL words aside).
bool check_uses_known_columns(std::string_view check, const std::vector<ColumnSchema>& columns);

}  // namespace quorel::db
