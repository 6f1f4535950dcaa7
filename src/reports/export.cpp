#include "reports/export.hpp"

#include "platform/file_write.hpp"
#include "platform/ownership.hpp"
#include "reports/workbook.hpp"
#include "util/fd.hpp"
#include "util/utf8.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace quorel::reports {

namespace {

std::string os_error(int err) { return std::system_category().message(err); }

// The folder and the file name of an absolute path that names a file.
struct SplitPath {
  std::string folder;
  std::string name;
};

std::optional<SplitPath> split_destination(const std::string& dest) {
  std::filesystem::path p(dest);
  if (!p.is_absolute()) return std::nullopt;
  auto name = p.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return SplitPath{p.parent_path().string(), name};
}

}  // namespace

std::expected<void, std::string> check_destination(const std::string& dest) {
  // Before any look at the path: the looks and the write would all read it only up to a NUL.
  if (auto ok = platform::check_writable_name(dest); !ok) return std::unexpected(os_error(ok.error()));
  auto split = split_destination(dest);
  if (!split) return std::unexpected(std::string("hedef yol tam bir dosya yolu olmalı: ") + dest);
  struct stat folder{};
  if (::stat(split->folder.c_str(), &folder) != 0) return std::unexpected(os_error(errno));
  if (!S_ISDIR(folder.st_mode)) return std::unexpected(os_error(ENOTDIR));
  struct stat file{};
  if (::lstat(dest.c_str(), &file) == 0) {
    if (S_ISLNK(file.st_mode)) return std::unexpected(std::string("hedef bir sembolik bağlantı: ") + dest);
    if (S_ISDIR(file.st_mode)) return std::unexpected(os_error(EISDIR));
    if (!S_ISREG(file.st_mode)) return std::unexpected(std::string("hedef sıradan bir dosya değil: ") + dest);
  } else if (errno != ENOENT) {
    return std::unexpected(os_error(errno));
  }
  return {};
}

std::expected<void, std::string> replace_file(const std::string& dest, std::string_view bytes) {
  if (auto ok = check_destination(dest); !ok) return ok;
  auto split = *split_destination(dest);
  util::Fd folder(::open(split.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::unexpected(os_error(errno));

  // What is written here is the institution's people: the user's alone. A replaced file of the
  // user's own keeps the permissions they gave it; one of another user's (in a folder both can
  // write) is not theirs to open to others by its mode, so it goes the way a new file does, 0600.
  mode_t mode = 0600;
  struct stat old{};
  if (::fstatat(folder.get(), split.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode) &&
      platform::owned_by(old, platform::effective_owner()))
    mode = old.st_mode & 07777;
  if (auto r = platform::replace_file_at(folder.get(), split.name, bytes, mode); !r) {
    return std::unexpected(os_error(r.error()));
  }
  return {};
}

std::optional<std::string> destination_file_name(std::string_view dest) {
  std::filesystem::path p{std::string(dest)};
  auto name = p.filename().string();
  if (name.empty() || name == "." || name == ".." || !util::is_valid_utf8(name)) return std::nullopt;
  return name;
}

std::expected<SessionReportWorkbook, SessionReportWorkbookError> session_report_workbook(db::Pool& pool,
                                                                                       std::string start,
                                                                                       std::string end,
                                                                                       util::TimePoint now) {
  auto report = compute_session_report(pool, std::move(start), std::move(end), now);
  if (!report) return std::unexpected(SessionReportWorkbookError{false, std::move(report.error())});
  auto bytes = build_session_report_workbook(*report);
  if (!bytes) return std::unexpected(SessionReportWorkbookError{true, std::move(bytes.error())});
  return SessionReportWorkbook{std::move(*report), std::move(*bytes)};
}

std::expected<ActivitiesWorkbook, std::string> activities_workbook(db::Pool& pool,
                                                                   const db::ActivityQueryFilter& filter) {
  auto rows = db::select_activity_export_rows(pool, filter);
  if (!rows) return std::unexpected(rows.error());
  auto bytes = build_activities_workbook(*rows);
  if (!bytes) return std::unexpected(bytes.error());
  return ActivitiesWorkbook{std::move(*bytes), rows->size()};
}

std::expected<SessionReport, std::string> export_session_report_file(db::Pool& pool, const std::string& start,
                                                                     const std::string& end, const std::string& dest,
                                                                     util::TimePoint now) {
  if (auto ok = check_destination(dest); !ok) return std::unexpected(ok.error());
  auto made = session_report_workbook(pool, start, end, now);
  if (!made) return std::unexpected(std::move(made.error().text));
  if (auto ok = replace_file(dest, made->bytes); !ok) return std::unexpected(ok.error());
  return std::move(made->report);
}

std::expected<std::size_t, std::string> export_activities_file(db::Pool& pool, const std::string& dest,
                                                               const db::ActivityQueryFilter& filter) {
  if (auto ok = check_destination(dest); !ok) return std::unexpected(ok.error());
  auto made = activities_workbook(pool, filter);
  if (!made) return std::unexpected(std::move(made.error()));
  if (auto ok = replace_file(dest, made->bytes); !ok) return std::unexpected(ok.error());
  return made->rows;
}

}  // namespace quorel::reports
