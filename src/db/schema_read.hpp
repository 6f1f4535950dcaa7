// A structural picture of a database (its user tables, columns, indexes and CREATE texts), read
// from a live connection or from the schema a script creates, and its SHA-256 fingerprint.
// Blocking: run these on the blocking pool.
#pragma once

#include "db/connection.hpp"
#include "db/pool.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorel::db {

struct ColumnSchema {
  std::string name;
  std::string type;
  std::optional<std::string> dflt_value;
  bool notnull = false;
  bool pk = false;
};

struct TableSchema {
  std::string name;
  std::vector<ColumnSchema> columns;  // declaration order
  std::vector<std::string> indexes;   // CREATE INDEX texts, by index name
  std::string sql;
  bool autoincrement = false;
};

using Fingerprint = std::array<std::uint8_t, 32>;

// User tables by name, without sqlite_*, quarantine tables and schema_migrations.
Result<std::vector<TableSchema>> read_schema(Connection& conn);
// One row of pragma_table_info; unreadable values give empty / false / absent.
ColumnSchema read_table_info_row(const Statement& row);
// The schema that `script` creates, read from a fresh private in-memory database.
Result<std::vector<TableSchema>> load_baseline_schema(std::string_view script);
// A fresh private in-memory database on which `script` has run, held by its one connection;
// a failing script answers error_prefix + SQLite's text.
Result<PooledConnection> run_script_in_memory(std::string_view script, std::string_view error_prefix);
Result<Fingerprint> schema_fingerprint(Connection& conn);

}  // namespace quorel::db
