// The BKDS difference workbook and its export to a file the user chose.
#pragma once

#include "bkds/records.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace quorel::bkds {

inline constexpr std::string_view kDiffStatusMissing = "BKDS'de eksik";
inline constexpr std::string_view kDiffStatusShorter = "BKDS daha kısa";
inline constexpr std::string_view kDiffFileName = "bkds-fark-raporu.xlsx";

// Headers "Tarih", "Kişi", "Durum", "Zuv İlk", "Zuv Son", "BKDS İlk", "BKDS Son", "Zuv Kayıt",
// "BKDS Oturum" and a row per report row; the person is the BKDS name, or the uuid without one.
std::expected<std::string, std::string> build_bkds_diff_xlsx(const BkdsCompareReport& report);

// The workbook written to an absolute path: the file is replaced whole or left as it was.
std::expected<void, std::string> export_bkds_report_file(const BkdsCompareReport& report, const std::string& dest);

}  // namespace quorel::bkds
