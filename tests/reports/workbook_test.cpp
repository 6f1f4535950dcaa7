// The workbooks read back from their XML parts, and the replacing write of an exported file.
#include "bkds/export.hpp"
#include "commands/client.hpp"
#include "reports/export.hpp"
#include "reports/workbook.hpp"
#include "support/test_support.hpp"
#include "support/xlsx.hpp"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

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


// Every export outside the data folder writes its file the same way: it is the user's alone, and
// keeps its mode only when the file it replaces is the user's own; another user's file, open to
// them (as one in a folder both can write), does not pass its mode on.
TEST(ExportDestination, TheFileKeepsAReplacedModeOnlyOfTheUsersOwnFile) {
  using Writer = std::function<std::expected<void, std::string>(const std::string&)>;
  const std::vector<std::pair<std::string, Writer>> writers = {
      {"replace_file", [](const std::string& d) { return reports::replace_file(d, "bytes"); }},
      {"BKDS report", [](const std::string& d) { return bkds::export_bkds_report_file({}, d); }},
      {"client export", [](const std::string& d) { return commands::write_export_file(d, "bytes"); }},
  };
  struct Case {
    const char* name;
    std::optional<mode_t> existing;  // none: no file there yet
    bool others = false;             // owned by another user
    mode_t expected;
  };
  const Case cases[] = {
      {"a new file", std::nullopt, false, 0600},
      {"the user's own 0644", 0644, false, 0644},
      {"the user's own 0660", 0660, false, 0660},
      {"the user's own 0600", 0600, false, 0600},
      {"another user's 0666", 0666, true, 0600},
      {"another user's 0644", 0644, true, 0600},
  };
  // Under the usual mask, so that a new file's 0600 is the export's own and not the mask's.
  struct MaskScope {
    mode_t kept = ::umask(022);
    ~MaskScope() { ::umask(kept); }
  } mask;
  bool skipped = false;
  for (const auto& [writer, write] : writers) {
    for (const auto& c : cases) {
      SCOPED_TRACE(writer + ": " + c.name);
      if (c.others && ::geteuid() != 0) {
        skipped = true;
        continue;
      }
      TempDir dir;
      ::chmod(dir.path().c_str(), 0777);
      const auto dest = dir.path() / "out.xlsx";
      if (c.existing) {
        spill(dest, "old");
        ASSERT_EQ(::chmod(dest.c_str(), *c.existing), 0);
        if (c.others) {
          ASSERT_EQ(::chown(dest.c_str(), 65534, 65534), 0);
        }
      }
      ASSERT_TRUE(write(dest.string()));
      struct stat st {};
      ASSERT_EQ(::lstat(dest.c_str(), &st), 0);
      EXPECT_NE(slurp(dest), "old");
      EXPECT_EQ(st.st_uid, ::geteuid());
      EXPECT_EQ(st.st_mode & 07777, c.expected) << std::oct << (st.st_mode & 07777);
    }
  }
  if (skipped) GTEST_SKIP() << "the rows of another user's file take root to make that file";
}

// Stands for another user who can change the temporary folder: every new entry there is moved
// aside at once and a link to the user's file put in its place.
class LinkPlanter {
 public:
  LinkPlanter(fs::path folder, fs::path target) : folder_(std::move(folder)), target_(std::move(target)) {
    fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd_ >= 0 && ::inotify_add_watch(fd_, folder_.c_str(), IN_CREATE | IN_MOVED_TO) >= 0)
      thread_ = std::thread([this] { run(); });
  }
  ~LinkPlanter() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool watching() const { return thread_.joinable(); }
  int planted() const { return planted_; }

 private:
  void run() {
    alignas(inotify_event) char buf[8192];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      for (ssize_t at = 0; n > 0 && at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (e->len == 0) continue;
        const std::string name = e->name;
        if (name.ends_with("~")) continue;  // one moved aside here
        const auto entry = folder_ / name;
        struct stat st {};
        if (::lstat(entry.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
        if (::rename(entry.c_str(), (folder_ / (name + "~")).c_str()) == 0 &&
            ::symlink(target_.c_str(), entry.c_str()) == 0)
          ++planted_;
      }
    }
  }

  fs::path folder_, target_;
  int fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> planted_{0};
};

// The workbook's scratch file in a temporary folder where another user can replace an entry by a
// link: what the writer writes never goes through a name there, so the user's file a planted link
// leads to stays as it was, export after export, and every workbook is whole.
TEST(WorkbookScratch, ALinkPlantedInTheTemporaryFolderIsNeverWrittenThrough) {
  TempDir dir;
  const auto tmp = dir.path() / "shared-tmp";
  fs::create_directory(tmp);
  ::chmod(tmp.c_str(), 0777);
  const auto precious = dir.path() / "precious.txt";
  spill(precious, "the user's own file");
  ScopedEnv tmpdir("TMPDIR", tmp.string());
  {
    LinkPlanter planter(tmp, precious);
    ASSERT_TRUE(planter.watching());
    reports::SessionReport report;
    for (int i = 0; i < 20; ++i) {
      std::expected<std::string, std::string> bytes;
      switch (i % 3) {
        case 0: bytes = reports::build_activities_workbook({activity_row("2025-03-10T08:00:00+03:00", "entry", 1)}); break;
        case 1: bytes = reports::build_session_report_workbook(report); break;
        default: bytes = reports::build_table_workbook({"A"}, {{reports::TableCell(std::string("x"))}}); break;
      }
      ASSERT_TRUE(bytes) << bytes.error();
      EXPECT_TRUE(bytes->starts_with("PK\x03\x04")) << "export " << i;
      const auto now = slurp(precious);
      ASSERT_TRUE(now == "the user's own file")
          << "export " << i << " wrote " << now.size() << " bytes through one of " << planter.planted() << " links planted";
    }
  }
}

}  // namespace
}  // namespace quorel::test
