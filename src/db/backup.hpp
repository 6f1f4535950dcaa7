// Copies of the database file taken before its structure changes, beside the file, and the
// pruning that keeps the newest few.
#pragma once

#include "db/connection.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

namespace quorel::db {

// "<file name>.bak.<UTC %Y%m%dT%H%M%S.mmm>" beside the database; "quorel.db" stands in for a
// missing or non-UTF-8 file name.
std::filesystem::path backup_path_for(const std::filesystem::path& db_path, std::chrono::system_clock::time_point at);

// Copies the database with "VACUUM INTO" on `conn` (no transaction may be open on it). A file
// already at the backup path is never touched: the copy then fails.
Result<std::filesystem::path> backup_database(Connection& conn, const std::filesystem::path& db_path);
Result<std::filesystem::path> backup_database(Connection& conn, const std::filesystem::path& db_path,
                                              std::chrono::system_clock::time_point at);

// Deletes the backups of db_path beyond the newest `keep` (never `just_made`) and answers the
// paths it deleted. Never fails; files that are not backups of this database are left alone.
std::vector<std::filesystem::path> select_backups_to_prune(const std::filesystem::path& db_path, std::size_t keep,
                                                           const std::optional<std::filesystem::path>& just_made);


}  // namespace quorel::db
