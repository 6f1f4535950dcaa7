#include "bkds/export.hpp"

#include "reports/export.hpp"
#include "reports/workbook.hpp"

namespace quorel::bkds {

std::expected<std::string, std::string> build_bkds_diff_xlsx(const BkdsCompareReport& report) {
  static const std::vector<std::string> headers = {"Tarih",    "Kişi",     "Durum",     "Zuv İlk",    "Zuv Son",
                                                   "BKDS İlk", "BKDS Son", "Zuv Kayıt", "BKDS Oturum"};
  using reports::TableCell;
  auto text_or_empty = [](const std::optional<util::InstantText>& s) { return s ? TableCell(s->text()) : TableCell(); };
  std::vector<std::vector<TableCell>> rows;
  rows.reserve(report.rows.size());
  for (const auto& r : report.rows) {
    std::string status(r.status == BkdsDiffStatus::missing_in_bkds ? kDiffStatusMissing : kDiffStatusShorter);
    rows.push_back({TableCell(r.day.text()), TableCell(r.full_name_masked.empty() ? r.individual_uuid : r.full_name_masked),
                    TableCell(std::move(status)), TableCell(r.zuv_first.text()), TableCell(r.zuv_last.text()),
                    text_or_empty(r.bkds_first), text_or_empty(r.bkds_last), TableCell(r.zuv_activity_count),
                    r.bkds_session_count ? TableCell(static_cast<std::int64_t>(*r.bkds_session_count)) : TableCell()});
  }
  return reports::build_table_workbook(headers, rows);
}

std::expected<void, std::string> export_bkds_report_file(const BkdsCompareReport& report, const std::string& dest) {
  if (auto ok = reports::check_destination(dest); !ok) return std::unexpected(ok.error());
  auto bytes = build_bkds_diff_xlsx(report);
  if (!bytes) return std::unexpected(bytes.error());
  return reports::replace_file(dest, *bytes);
}

}  // namespace quorel::bkds
