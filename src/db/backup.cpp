#include "db/backup.hpp"
#include "util/utf8.hpp"
#include "util/calendar.hpp"
#include "util/text_order.hpp"


#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <system_error>

namespace quorel::db {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBakInfix = ".bak.";
constexpr std::string_view kFallbackName = "quorel.db";

std::string db_file_name(const fs::path& db_path) {
  auto name = db_path.filename().string();
  if (name.empty() || !util::is_valid_utf8(name)) return std::string(kFallbackName);
  return name;
}

constexpr std::string_view kPartialSuffix = ".partial";
constexpr std::string_view kJournalSuffix = "-journal";

// Writes what the file holds to the disk, then its name into the folder.
bool sync_file(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

bool sync_folder(const fs::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

struct BackupNames {
  std::string prefix;
  // Backup-named files, each with whether a journal lies beside it.
  std::vector<std::pair<std::string, fs::path>> complete;
  std::vector<fs::path> unfinished;
};

// The backups of db_path found in its folder, and what copies cut off left there.
BackupNames list_backups(const fs::path& db_path) {
  BackupNames out;
  out.prefix = db_file_name(db_path) + std::string(kBakInfix);
  const auto folder = db_path.parent_path();
  if (folder.empty()) return out;
  std::vector<std::pair<std::string, fs::path>> named;
  std::vector<std::string> journals;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    if (!it->is_regular_file(sec) || it->is_symlink(sec)) continue;
    auto name = it->path().filename().string();
    if (!util::is_valid_utf8(name) || !name.starts_with(out.prefix)) continue;
    std::string_view rest = std::string_view(name).substr(out.prefix.size());
    if (util::is_file_stamp(rest)) {
      named.emplace_back(std::move(name), it->path());
      continue;
    }
    const auto stamp = util::leading_file_stamp(rest);
    if (!stamp || stamp->size() == rest.size()) continue;
    const auto tail = rest.substr(stamp->size());
    if (tail == kPartialSuffix || tail == std::string(kPartialSuffix) + std::string(kJournalSuffix)) {
      out.unfinished.push_back(it->path());
    } else if (tail == kJournalSuffix) {
      journals.push_back(std::string(*stamp));
      out.unfinished.push_back(it->path());
    }
  }
  for (auto& [name, path] : named) {
    const auto stamp = name.substr(out.prefix.size());
    if (std::find(journals.begin(), journals.end(), stamp) != journals.end()) {
      out.unfinished.push_back(path);
    } else {
      out.complete.emplace_back(std::move(name), std::move(path));
    }
  }
  return out;
}

}  // namespace


fs::path backup_path_for(const fs::path& db_path, std::chrono::system_clock::time_point at) {
  auto stamp = util::file_stamp(std::chrono::time_point_cast<std::chrono::milliseconds>(at));
  auto name = db_file_name(db_path) + std::string(kBakInfix) + stamp;
  auto out = db_path;
  out.replace_filename(name);
  return out;
}

Result<fs::path> backup_database(Connection& conn, const fs::path& db_path) {
  return backup_database(conn, db_path, std::chrono::system_clock::now());
}

Result<fs::path> backup_database(Connection& conn, const fs::path& db_path, std::chrono::system_clock::time_point at) {
  const auto path = backup_path_for(db_path, at);
  const auto text = path.string();
  if (!util::is_valid_utf8(text)) return std::unexpected(std::string("backup path non-UTF8"));
  std::error_code ec;
  // Never overwrite or delete a file this copy did not create.
  if (fs::exists(fs::symlink_status(path, ec)))
    return std::unexpected(std::string("VACUUM INTO failed: output file already exists"));
  // The copy gets its name only when whole: a crash meanwhile leaves a ".partial" file, which
  // the next start removes, never a backup-named file that pruning would count.
  const auto partial = fs::path(text + std::string(kPartialSuffix));
  const auto journal = fs::path(partial.string() + std::string(kJournalSuffix));
  fs::remove(partial, ec);  // a copy of this very stamp cut off before: only this program writes the name
  fs::remove(journal, ec);

  auto r = conn.execute_batch("VACUUM INTO " + quote_literal(partial.string()));
  if (!r) {
    fs::remove(partial, ec);
    fs::remove(journal, ec);
    return std::unexpected("VACUUM INTO failed: " + r.error());
  }
  if (!sync_file(partial)) {
    fs::remove(partial, ec);
    return std::unexpected(std::string("VACUUM INTO failed: the copy could not be written to disk"));
  }
  // Never over a file that appeared at the name meanwhile.
  if (::link(partial.c_str(), path.c_str()) != 0) {
    auto err = std::string(std::strerror(errno));
    fs::remove(partial, ec);
    return std::unexpected("VACUUM INTO failed: " + err);
  }
  fs::remove(partial, ec);
  sync_folder(path.parent_path());
  return path;
}

std::vector<fs::path> remove_unfinished_backups(const fs::path& db_path) {
  std::vector<fs::path> removed;
  for (const auto& p : list_backups(db_path).unfinished) {
    std::error_code ec;
    if (fs::remove(p, ec) && !ec) removed.push_back(p);
  }
  if (!removed.empty()) sync_folder(db_path.parent_path());
  return removed;
}

std::vector<fs::path> select_backups_to_prune(const fs::path& db_path, std::size_t keep,
                                              const std::optional<fs::path>& just_made) {
  std::vector<fs::path> deleted;
  auto backups = list_backups(db_path).complete;
  util::sort_backup_files_newest_first(backups);
  const auto keep_name = just_made ? std::optional<std::string>(just_made->filename().string()) : std::nullopt;
  for (std::size_t i = keep; i < backups.size(); ++i) {
    if (keep_name && backups[i].first == *keep_name) continue;
    std::error_code rec;
    if (fs::remove(backups[i].second, rec) && !rec) deleted.push_back(backups[i].second);
  }
  return deleted;
}

}  // namespace quorel::db
