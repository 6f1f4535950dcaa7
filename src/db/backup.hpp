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

// Copies the database with "VACUUM INTO" on `conn` (no transaction may be open on it). The copy
// is written under "<backup name>.partial" and renamed into place only once complete and on
// disk, so a file with a backup's name is always a whole copy. A file already at the backup
// path is never touched: the copy then fails.
Result<std::filesystem::path> backup_database(Connection& conn, const std::filesystem::path& db_path);
Result<std::filesystem::path> backup_database(Connection& conn, const std::filesystem::path& db_path,
                                              std::chrono::system_clock::time_point at);

// Deletes the backups of db_path beyond the newest `keep` (never `just_made`) and answers the
// paths it deleted. Never fails; files that are not backups of this database are left alone,
// and so is a copy that was cut off (a "-journal" beside it): it counts for nothing.
std::vector<std::filesystem::path> select_backups_to_prune(const std::filesystem::path& db_path, std::size_t keep,
                                                           const std::optional<std::filesystem::path>& just_made);

// Removes what copies cut off by a crash left beside db_path: "<backup name>.partial" files and
// their journals, and a backup-named file with a "-journal" beside it (an older program copied
// under the final name). Answers the paths it removed; never fails.
std::vector<std::filesystem::path> remove_unfinished_backups(const std::filesystem::path& db_path);

}  // namespace quorel::db
