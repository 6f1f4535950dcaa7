// The workbooks read back from their XML parts, and the replacing write of an exported file.
#include "reports/export.hpp"
#include "reports/workbook.hpp"
#include "support/test_support.hpp"
#include "support/xlsx.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace quorel::test {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void spill(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string part(const fs::path& file, const std::string& name) { return xlsx_part(file, name); }

// Sets TZ for the scope and restores it.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneScope() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

reports::SessionReportRow person_row(std::string uuid, std::string name, reports::SessionCounts individual,
                                     reports::SessionCounts group) {
  return reports::SessionReportRow{std::move(uuid), std::move(name), individual, group};
}

TEST(SessionReportWorkbook, SheetsTitleHeadersAndRows) {
  TempDir dir;
  reports::SessionReport report;
  report.range_start = "2025-03-10";
  report.range_end = "2025-03-14";
  report.educators = {person_row("e1", "Ayşe", {1, 1, 0, 0, 0, 0, 1}, {3, 1, 1, 0, 1, 0, 2})};
  report.students = {person_row("s1", "Bora", {}, {2, 0, 0, 1, 0, 1, 1})};
  auto bytes = reports::build_session_report_workbook(report);
  ASSERT_TRUE(bytes) << bytes.error();
  auto file = dir.path() / "r.xlsx";
  spill(file, *bytes);

  auto workbook = part(file, "xl/workbook.xml");
  auto first = workbook.find("name=\"Eğitimciler\"");
  auto second = workbook.find("name=\"Öğrenciler\"");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);

  auto strings = part(file, "xl/sharedStrings.xml");
  for (const char* text : {"2025-03-10 – 2025-03-14", "Ad", "Tür", "Planlı", "Zamanında", "Geç", "Eksik", "Gelmedi",
                           "Takipsiz", "Yapılan", "Bireysel", "Grup", "Ayşe", "Bora"}) {
    EXPECT_NE(strings.find(std::string(">") + text + "<"), std::string::npos) << text;
  }
  auto educators = part(file, "xl/worksheets/sheet1.xml");
  // A1 carries the italic style, row 2 the bold one; the counters are numbers.
  auto styles = part(file, "xl/styles.xml");
  EXPECT_NE(styles.find("<i/>"), std::string::npos);
  EXPECT_NE(styles.find("<b/>"), std::string::npos);
  EXPECT_NE(educators.find("<c r=\"A1\" s=\""), std::string::npos);
  EXPECT_NE(educators.find("<c r=\"C3\"><v>1</v>"), std::string::npos) << educators;
  EXPECT_NE(educators.find("<c r=\"C4\"><v>3</v>"), std::string::npos);
  EXPECT_NE(educators.find("<c r=\"I4\"><v>2</v>"), std::string::npos);
  EXPECT_NE(educators.find("<cols>"), std::string::npos);
  auto students = part(file, "xl/worksheets/sheet2.xml");
  // Only a "Grup" row: row 3 is the last.
  EXPECT_NE(students.find("<c r=\"C3\"><v>2</v>"), std::string::npos);
  EXPECT_EQ(students.find("r=\"A4\""), std::string::npos);
}

TEST(SessionReportWorkbook, EmptyReportHasTitleAndHeadersOnly) {
  TempDir dir;
  reports::SessionReport report{"2025-03-10", "2025-03-10", 0, {}, {}};
  auto bytes = reports::build_session_report_workbook(report);
  ASSERT_TRUE(bytes) << bytes.error();
  auto file = dir.path() / "e.xlsx";
  spill(file, *bytes);
  for (const char* sheet : {"xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml"}) {
    auto xml = part(file, sheet);
    EXPECT_NE(xml.find("r=\"I2\""), std::string::npos) << sheet;
    EXPECT_EQ(xml.find("r=\"A3\""), std::string::npos) << sheet;
  }
}

db::ActivityExportRow activity_row(std::string time, std::string type, std::optional<std::int32_t> kind) {
  db::ActivityExportRow r;
  r.activity_time = std::move(time);
  r.activity_type = std::move(type);
  r.individual_uuid = "0123456789abcdef";
  r.full_name = "Tam Ad";
  r.individual_type = kind;
  return r;
}

TEST(ActivitiesWorkbook, TimesAreTheInstitutionsClockInEveryZoneAndLabelsAreTurkish) {
  std::vector<db::ActivityExportRow> rows = {
      activity_row("2025-03-10T08:15:30+03:00", "entry", 1),
      activity_row("2025-03-10 08:15:30", "exit", 2),
      activity_row("sabah", "bilinmez", std::nullopt),
      // A reading written in UTC: 02:32:10 of the 10th in Turkey, the evening before in UTC.
      activity_row("2025-03-09T23:32:10Z", "exit", 2),
  };
  rows[1].is_matched_manually = true;
  rows[2].full_name.reset();
  TempDir dir;
  // A cell's value: the date and the time of day as one serial number.
  auto value_at = [](const std::string& sheet, const char* cell) {
    auto at = sheet.find(std::string("<c r=\"") + cell + "\" s=\"");
    if (at == std::string::npos) return std::string("no cell");
    auto v = sheet.find("<v>", at);
    return sheet.substr(v + 3, sheet.find("</v>", v) - v - 3);
  };
  int n = 0;
  for (const char* tz : {"Europe/Istanbul", "UTC", "America/New_York", "Asia/Tokyo"}) {
    ZoneScope zone(tz);
    auto bytes = reports::build_activities_workbook(rows);
    ASSERT_TRUE(bytes) << bytes.error();
    auto file = dir.path() / ("zone-" + std::to_string(++n) + ".xlsx");
    spill(file, *bytes);
    auto sheet = part(file, "xl/worksheets/sheet1.xml");
    // 08:15:30 and 02:32:10 of 2025-03-10 in every zone; the naive form is written as it is.
    EXPECT_EQ(value_at(sheet, "A2").substr(0, 12), "45726.344097") << tz;
    EXPECT_EQ(value_at(sheet, "A3").substr(0, 12), "45726.344097") << tz;
    EXPECT_EQ(value_at(sheet, "A5").substr(0, 12), "45726.105671") << tz;
    EXPECT_NE(sheet.find("<c r=\"A4\" t=\"s\">"), std::string::npos);
    auto styles = part(file, "xl/styles.xml");
    EXPECT_NE(styles.find("formatCode=\"yyyy-mm-dd hh:mm:ss\""), std::string::npos);
    auto workbook = part(file, "xl/workbook.xml");
    EXPECT_NE(workbook.find("name=\"Sheet1\""), std::string::npos);
    auto strings = part(file, "xl/sharedStrings.xml");
    for (const char* text : {"Saat", "Tip", "Kişi", "Rol", "Eşleşme", "Giriş", "Çıkış", "bilinmez", "Tam Ad", "01234567",
                             "Öğrenci", "Eğitimci", "—", "Manuel", "Otomatik", "sabah"}) {
      EXPECT_NE(strings.find(std::string(">") + text + "<"), std::string::npos) << text;
    }
  }
}

TEST(ActivitiesWorkbook, NamesAndRoles) {
  auto r = activity_row("x", "entry", 1);
  r.full_name_plain = "   ";
  r.full_name_masked_override = "A*** B***";
  EXPECT_EQ(reports::activity_person_name(r), "A*** B***");
  r.full_name_plain = " Ali Veli ";
  EXPECT_EQ(reports::activity_person_name(r), "Ali Veli");
  EXPECT_EQ(reports::activity_role_label(1), "Öğrenci");
  EXPECT_EQ(reports::activity_role_label(2), "Eğitimci");
  EXPECT_EQ(reports::activity_role_label(3), "—");
  EXPECT_FALSE(reports::activity_cell_time("2025-02-30 08:00:00"));
  EXPECT_FALSE(reports::activity_cell_time("2025-03-10 08:00:00.5"));
  EXPECT_EQ(reports::activity_cell_time("2025-03-10T08:00:00.5"), (reports::LocalDateTime{2025, 3, 10, 8, 0, 0.5}));
}

TEST(ActivitiesWorkbook, ATextTooLongForACellFailsWithTheWritersText) {
  auto r = activity_row("x", "entry", 1);
  r.full_name = std::string(40000, 'a');
  auto bytes = reports::build_activities_workbook({r});
  ASSERT_FALSE(bytes);
  EXPECT_NE(bytes.error().find("32,767"), std::string::npos) << bytes.error();
}

TEST(ExportDestination, RefusesWhatIsNotARegularFileInAnExistingFolder) {
  TempDir dir;
  fs::create_directory(dir.path() / "folder");
  spill(dir.path() / "target", "old");
  fs::create_symlink(dir.path() / "target", dir.path() / "link.xlsx");
  for (const std::string& dest : {std::string("r.xlsx"), (dir.path() / "missing" / "r.xlsx").string(),
                                  (dir.path() / "folder").string(), (dir.path() / "link.xlsx").string(),
                                  dir.path().string() + "/"}) {
    auto r = reports::replace_file(dest, "new");
    EXPECT_FALSE(r) << dest;
  }
  EXPECT_EQ(slurp(dir.path() / "target"), "old");
  EXPECT_FALSE(fs::exists(dir.path() / "r.xlsx"));
  EXPECT_FALSE(fs::exists("r.xlsx"));
  std::size_t entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 3u);
}

TEST(ExportDestination, ReplacesAndKeepsTheOldFileWhenTheWriteFails) {
  TempDir dir;
  auto dest = dir.path() / "out.xlsx";
  ASSERT_TRUE(reports::replace_file(dest.string(), "first"));
  ASSERT_TRUE(reports::replace_file(dest.string(), "second"));
  EXPECT_EQ(slurp(dest), "second");

  // A file size limit makes the write itself fail part way.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 4;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto failed = reports::replace_file(dest.string(), "much longer than four bytes");
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(failed);
  EXPECT_EQ(slurp(dest), "second");
  std::size_t entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary file left behind
  EXPECT_EQ(reports::destination_file_name(dest.string()), "out.xlsx");
  EXPECT_EQ(reports::destination_file_name("/"), std::nullopt);
}

}  // namespace
}  // namespace quorel::test
