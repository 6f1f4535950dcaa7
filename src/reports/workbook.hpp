// The XLSX workbooks of the session report and of the activity list, built in full before any
// destination is touched. Column widths are fitted from the cell texts, since the writer has no
// automatic fit of its own.
#pragma once

#include "db/queries/activities.hpp"
#include "reports/records.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorel::reports {

// Sheets "Eğitimciler" and "Öğrenciler": the italic range title in A1, the nine bold headers in
// row 2, then a "Bireysel" and a "Grup" row per person, each only when it has planned lessons.
// The bytes of the file, or the writer's first error text.
std::expected<std::string, std::string> build_session_report_workbook(const SessionReport& report);

// One sheet of the activities in the given order: time (a date-time at the institution's fixed
// offset, whatever the machine's zone), type, person, role and match kind under bold headers.
// The bytes, or the writer's first error text.
std::expected<std::string, std::string> build_activities_workbook(const std::vector<db::ActivityExportRow>& rows);

// Column A of the activity sheet: a time that reads as RFC 3339 at the fixed offset +03:00 (never
// the machine's zone), a time without a zone as written, else nothing (the cell then holds the
// stored text).
struct LocalDateTime {
  int year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0;
  double second = 0;
  bool operator==(const LocalDateTime&) const = default;
};
std::optional<LocalDateTime> activity_cell_time(const util::InstantText& time);

// The person's name in the activity sheet: the plain name when not blank, else the masked
// override, else the full name, else the first 8 characters of the uuid.
std::string activity_person_name(const db::ActivityExportRow& row);

// One sheet: bold headers in row 1, then a row per entry; a cell is a text, a whole number or
// empty. Texts are always written as texts, never read as formulas. The bytes, or the writer's
// first error text.
using TableCell = std::variant<std::monostate, std::string, std::int64_t>;
std::expected<std::string, std::string> build_table_workbook(const std::vector<std::string>& headers,
                                                             const std::vector<std::vector<TableCell>>& rows);

// "Öğrenci" for 1, "Eğitimci" for 2, "—" otherwise.
std::string_view activity_role_label(std::optional<std::int32_t> individual_type);

}  // namespace quorel::reports
