#include "db/backup.hpp"
#include "util/utf8.hpp"
#include "util/text_order.hpp"
#include "util/utc.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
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

// Eight digits, "T", six digits, ".", three digits.
bool is_stamp(std::string_view s) {
  if (s.size() != 19) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool ok = i == 8 ? c == 'T' : i == 15 ? c == '.' : (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

}  // namespace


fs::path backup_path_for(const fs::path& db_path, std::chrono::system_clock::time_point at) {
  auto ms = std::chrono::time_point_cast<std::chrono::milliseconds>(at);
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(ms);
  auto millis = (ms - secs).count();
  auto stamp = fmt::format("{:%Y%m%dT%H%M%S}.{:03}", util::utc_tm(secs), millis);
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
  const auto journal = fs::path(text + "-journal");
  const bool journal_existed = fs::exists(fs::symlink_status(journal, ec));

  auto r = conn.execute_batch("VACUUM INTO " + quote_literal(text));
  if (r) return path;
  if (r.error() != "output file already exists") fs::remove(path, ec);  // the partial copy
  if (!journal_existed) fs::remove(journal, ec);
  return std::unexpected("VACUUM INTO failed: " + r.error());
}

std::vector<fs::path> select_backups_to_prune(const fs::path& db_path, std::size_t keep,
                                              const std::optional<fs::path>& just_made) {
  std::vector<fs::path> deleted;
  const auto folder = db_path.parent_path();
  if (folder.empty()) return deleted;
  const auto prefix = db_file_name(db_path) + std::string(kBakInfix);

  std::vector<std::pair<std::string, fs::path>> backups;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return deleted;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    if (!it->is_regular_file(sec) || it->is_symlink(sec)) continue;
    auto name = it->path().filename().string();
    if (!util::is_valid_utf8(name) || !name.starts_with(prefix)) continue;
    if (!is_stamp(std::string_view(name).substr(prefix.size()))) continue;
    backups.emplace_back(std::move(name), it->path());
  }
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
