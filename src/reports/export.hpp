// The exports that write a workbook to a path the user chose. The path only ever names a regular
// file (or a new one) in an existing folder, and the old file is replaced in one rename, so a
// failed export leaves it exactly as it was.
#pragma once

#include "db/queries/activities.hpp"
#include "reports/records.hpp"
#include "reports/session_report.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::db {
class Pool;
}

namespace quorel::reports {

// Refuses a destination that cannot be written as named (a NUL byte: "Invalid argument", the
// writer's own refusal), that is not absolute, whose folder does not exist, that has no file name,
// or whose file exists as anything but a regular file (a folder, a symbolic link, a device).
std::expected<void, std::string> check_destination(const std::string& dest);

// Writes the bytes through the one writer (platform/file_write.hpp): a new file beside the
// destination, synced and renamed over it, the folder synced; on any failure the new file is
// removed and the destination is untouched.
// Every file the program exports outside its data folder is written here. The file is 0600, or
// keeps the mode of the file it replaces when that one is the user's own.
std::expected<void, std::string> replace_file(const std::string& dest, std::string_view bytes);

// The last component of the path when there is one and it is valid UTF-8.
std::optional<std::string> destination_file_name(std::string_view dest);

// The range's session report and the bytes of its workbook; the error says which of the two
// failed. The desktop's export writes the bytes to a file, the web route answers them.
struct SessionReportWorkbook {
  SessionReport report;
  std::string bytes;
};
struct SessionReportWorkbookError {
  bool in_workbook = false;  // the report was computed, its workbook failed
  std::string text;
};
std::expected<SessionReportWorkbook, SessionReportWorkbookError> session_report_workbook(db::Pool& pool,
                                                                                       std::string start,
                                                                                       std::string end,
                                                                                       util::TimePoint now);

// The filtered activities, newest first, as the bytes of a workbook, and how many rows it holds;
// the desktop's export writes them to a file, the web route answers them.
struct ActivitiesWorkbook {
  std::string bytes;
  std::size_t rows = 0;
};
std::expected<ActivitiesWorkbook, std::string> activities_workbook(db::Pool& pool,
                                                                   const db::ActivityQueryFilter& filter);

// The report of the range written to the destination; the report is answered for the audit.
std::expected<SessionReport, std::string> export_session_report_file(db::Pool& pool, const std::string& start,
                                                                     const std::string& end, const std::string& dest,
                                                                     util::TimePoint now);

// The filtered activities, newest first, written to the destination; the number of rows.
std::expected<std::size_t, std::string> export_activities_file(db::Pool& pool, const std::string& dest,
                                                               const db::ActivityQueryFilter& filter);

}  // namespace quorel::reports
