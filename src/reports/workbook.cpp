#include "reports/workbook.hpp"

#include "db/queries/activity_times.hpp"
#include "util/utf8.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

#include <xlsxwriter.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

namespace quorel::reports {

namespace {

constexpr double kMaxColumnWidth = 255;

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The widest text of each column, in characters.
class ColumnWidths {
 public:
  explicit ColumnWidths(std::size_t columns) : chars_(columns, 0) {}
  void see(std::size_t column, std::string_view text) { chars_[column] = std::max(chars_[column], char_count(text)); }
  lxw_error apply(lxw_worksheet* sheet) const {
    for (std::size_t c = 0; c < chars_.size(); ++c) {
      if (chars_[c] == 0) continue;
      double width = std::min(kMaxColumnWidth, static_cast<double>(chars_[c]) * 1.1 + 2);
      auto col = static_cast<lxw_col_t>(c);
      if (auto e = worksheet_set_column(sheet, col, col, width, nullptr); e != LXW_NO_ERROR) return e;
    }
    return LXW_NO_ERROR;
  }

 private:
  std::vector<std::size_t> chars_;
};

// The writer's output, a file of our own in the temporary folder. The writer only writes to a
// path, and the temporary folder may be one where someone else can replace an entry by a link: the
// file has no name there (O_TMPFILE; where the file system makes none, the name mkstemp made is
// removed at once), and the writer is given the descriptor's own path, /proc/self/fd/N, which
// leads to this file whatever the folder then holds. Closed, and so gone, with this value.
class ScratchFile {
 public:
  ScratchFile() {
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
      std::string pattern = (dir / "quorel-xlsx-XXXXXX").string();
      fd = ::mkostemp(pattern.data(), O_CLOEXEC);
      if (fd >= 0) ::unlink(pattern.c_str());
    }
    if (fd < 0) return;
    fd_ = fd;
    path_ = "/proc/self/fd/" + std::to_string(fd);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

  // What the writer left in the file, read through the descriptor.
  std::optional<std::string> bytes() const {
    std::string out;
    char buf[65536];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(fd_, buf, sizeof buf, at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      if (n == 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
  }

 private:
  int fd_ = -1;
  std::string path_;
};

// One workbook on a scratch file; `finish` closes it and answers the bytes.
class Book {
 public:
  Book() {
    if (scratch_.ok()) book_ = workbook_new(scratch_.path().c_str());
  }
  Book(const Book&) = delete;
  Book& operator=(const Book&) = delete;
  ~Book() {
    if (book_) lxw_workbook_free(book_);
  }

  lxw_workbook* get() const { return book_; }
  explicit operator bool() const { return book_ != nullptr; }

  lxw_worksheet* add_sheet(const char* name, std::string& error) {
    if (name) {
      if (auto e = workbook_validate_sheet_name(book_, name); e != LXW_NO_ERROR) {
        error = lxw_strerror(e);
        return nullptr;
      }
    }
    lxw_worksheet* sheet = workbook_add_worksheet(book_, name);
    if (!sheet) error = lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED);
    return sheet;
  }

  std::expected<std::string, std::string> finish() {
    lxw_error e = workbook_close(book_);  // frees the workbook whatever the outcome
    book_ = nullptr;
    if (e != LXW_NO_ERROR) return std::unexpected(std::string(lxw_strerror(e)));
    auto bytes = scratch_.bytes();
    if (!bytes) return std::unexpected(std::string("geçici dosya okunamadı"));
    return std::move(*bytes);
  }

 private:
  ScratchFile scratch_;
  lxw_workbook* book_ = nullptr;
};

constexpr std::string_view kNoScratch = "geçici çalışma kitabı dosyası oluşturulamadı";

constexpr std::array<const char*, 9> kReportHeaders = {"Ad",    "Tür",     "Planlı",   "Zamanında", "Geç",
                                                       "Eksik", "Gelmedi", "Takipsiz", "Yapılan"};

std::array<std::uint64_t, 7> count_values(const SessionCounts& c) {
  return {c.planned, c.on_time, c.late, c.incomplete, c.absent, c.exempt, c.delivered};
}

std::string number_text(std::uint64_t v) { return std::to_string(v); }

lxw_error write_session_counts_row(lxw_worksheet* sheet, lxw_row_t row, const std::string& name, const char* kind,
                                   const SessionCounts& counts) {
  if (auto e = worksheet_write_string(sheet, row, 0, name.c_str(), nullptr); e != LXW_NO_ERROR) return e;
  if (auto e = worksheet_write_string(sheet, row, 1, kind, nullptr); e != LXW_NO_ERROR) return e;
  lxw_col_t col = 2;
  for (auto v : count_values(counts)) {
    if (auto e = worksheet_write_number(sheet, row, col++, static_cast<double>(v), nullptr); e != LXW_NO_ERROR) return e;
  }
  return LXW_NO_ERROR;
}

lxw_error write_report_sheet(lxw_worksheet* sheet, const std::string& title, const std::vector<SessionReportRow>& people,
                             lxw_format* bold, lxw_format* italic) {
  ColumnWidths widths(kReportHeaders.size());
  widths.see(0, title);
  for (std::size_t c = 0; c < kReportHeaders.size(); ++c) widths.see(c, kReportHeaders[c]);
  for (const auto& p : people) {
    for (const auto* counts : {&p.individual, &p.group}) {
      if (counts->planned == 0) continue;
      widths.see(0, p.display_name);
      widths.see(1, counts == &p.individual ? "Bireysel" : "Grup");
      std::size_t c = 2;
      for (auto v : count_values(*counts)) widths.see(c++, number_text(v));
    }
  }
  if (auto e = widths.apply(sheet); e != LXW_NO_ERROR) return e;

  if (auto e = worksheet_write_string(sheet, 0, 0, title.c_str(), italic); e != LXW_NO_ERROR) return e;
  for (std::size_t c = 0; c < kReportHeaders.size(); ++c) {
    if (auto e = worksheet_write_string(sheet, 1, static_cast<lxw_col_t>(c), kReportHeaders[c], bold); e != LXW_NO_ERROR)
      return e;
  }
  lxw_row_t row = 2;
  for (const auto& p : people) {
    if (p.individual.planned > 0) {
      if (auto e = write_session_counts_row(sheet, row++, p.display_name, "Bireysel", p.individual); e != LXW_NO_ERROR)
        return e;
    }
    if (p.group.planned > 0) {
      if (auto e = write_session_counts_row(sheet, row++, p.display_name, "Grup", p.group); e != LXW_NO_ERROR) return e;
    }
  }
  return LXW_NO_ERROR;
}

bool read_digits(std::string_view s, std::size_t at, std::size_t n, unsigned& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return true;
}

// "YYYY-MM-DDTHH:MM:SS[.fraction]" or "YYYY-MM-DD HH:MM:SS", the whole text, a real date and time.
std::optional<LocalDateTime> parse_naive(std::string_view s) {
  unsigned y, mo, d, h, mi, se;
  if (s.size() < 19 || !read_digits(s, 0, 4, y) || s[4] != '-' || !read_digits(s, 5, 2, mo) || s[7] != '-' ||
      !read_digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != ' ') || !read_digits(s, 11, 2, h) || s[13] != ':' ||
      !read_digits(s, 14, 2, mi) || s[16] != ':' || !read_digits(s, 17, 2, se)) {
    return std::nullopt;
  }
  double fraction = 0;
  if (s.size() > 19) {
    if (s[10] != 'T' || s[19] != '.' || s.size() == 20) return std::nullopt;
    double scale = 0.1;
    for (std::size_t i = 20; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      fraction += (s[i] - '0') * scale;
      scale /= 10;
    }
  }
  std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(y)), std::chrono::month(mo), std::chrono::day(d)};
  if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return std::nullopt;
  return LocalDateTime{static_cast<int>(y), mo, d, h, mi, se + fraction};
}

}  // namespace

std::optional<LocalDateTime> activity_cell_time(const util::InstantText& time) {
  if (const auto& t = time.value()) {
    // The institution's wall clock, as every view shows the reading; never the machine's zone.
    auto local = t->instant + util::kLocalOffset;
    auto secs = std::chrono::floor<std::chrono::seconds>(local);
    auto day = std::chrono::floor<std::chrono::days>(secs);
    std::chrono::year_month_day ymd{day};
    std::chrono::hh_mm_ss clock{secs - day};
    double fraction = std::chrono::duration<double>(local - secs).count();
    return LocalDateTime{static_cast<int>(ymd.year()),
                         static_cast<unsigned>(ymd.month()),
                         static_cast<unsigned>(ymd.day()),
                         static_cast<unsigned>(clock.hours().count()),
                         static_cast<unsigned>(clock.minutes().count()),
                         clock.seconds().count() + fraction};
  }
  return parse_naive(time.text());
}

std::string activity_person_name(const db::ActivityExportRow& row) {
  if (row.full_name_plain) {
    auto trimmed = util::trim_white_space(*row.full_name_plain);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  if (row.full_name_masked_override) return *row.full_name_masked_override;
  if (row.full_name) return *row.full_name;
  std::size_t end = 0;
  for (std::size_t chars = 0; end < row.individual_uuid.size() && chars < 8; ++chars) {
    ++end;
    while (end < row.individual_uuid.size() && (static_cast<unsigned char>(row.individual_uuid[end]) & 0xC0) == 0x80) ++end;
  }
  return row.individual_uuid.substr(0, end);
}

std::string_view activity_role_label(std::optional<std::int32_t> individual_type) {
  // The people table stores 1 for students and 2 for educators.
  if (individual_type == 1) return "Öğrenci";
  if (individual_type == 2) return "Eğitimci";
  return "—";
}

std::expected<std::string, std::string> build_session_report_workbook(const SessionReport& report) {
  Book book;
  if (!book) return std::unexpected(std::string(kNoScratch));
  lxw_format* bold = workbook_add_format(book.get());
  format_set_bold(bold);
  lxw_format* italic = workbook_add_format(book.get());
  format_set_italic(italic);
  std::string title = report.range_start + " – " + report.range_end;
  std::string error;
  lxw_worksheet* educators = book.add_sheet("Eğitimciler", error);
  if (!educators) return std::unexpected(error);
  if (auto e = write_report_sheet(educators, title, report.educators, bold, italic); e != LXW_NO_ERROR)
    return std::unexpected(std::string(lxw_strerror(e)));
  lxw_worksheet* students = book.add_sheet("Öğrenciler", error);
  if (!students) return std::unexpected(error);
  if (auto e = write_report_sheet(students, title, report.students, bold, italic); e != LXW_NO_ERROR)
    return std::unexpected(std::string(lxw_strerror(e)));
  return book.finish();
}

std::expected<std::string, std::string> build_activities_workbook(const std::vector<db::ActivityExportRow>& rows) {
  static constexpr std::array<const char*, 5> headers = {"Saat", "Tip", "Kişi", "Rol", "Eşleşme"};
  Book book;
  if (!book) return std::unexpected(std::string(kNoScratch));
  lxw_format* bold = workbook_add_format(book.get());
  format_set_bold(bold);
  lxw_format* date_time = workbook_add_format(book.get());
  format_set_num_format(date_time, "yyyy-mm-dd hh:mm:ss");
  std::string error;
  lxw_worksheet* sheet = book.add_sheet(nullptr, error);
  if (!sheet) return std::unexpected(error);

  // More rows than a sheet holds fail on the first one past the end, with the writer's text.
  struct Cells {
    std::optional<LocalDateTime> time;
    std::string name;
  };
  std::vector<Cells> cells;
  cells.reserve(rows.size());
  ColumnWidths widths(headers.size());
  for (std::size_t c = 0; c < headers.size(); ++c) widths.see(c, headers[c]);
  for (const auto& r : rows) {
    Cells c{activity_cell_time(r.activity_time), activity_person_name(r)};
    widths.see(0, c.time ? std::string_view("yyyy-mm-dd hh:mm:ss") : std::string_view(r.activity_time.text()));
    widths.see(1, r.activity_type == "entry" ? "Giriş" : r.activity_type == "exit" ? "Çıkış" : r.activity_type);
    widths.see(2, c.name);
    widths.see(3, activity_role_label(r.individual_type));
    widths.see(4, r.is_matched_manually ? "Manuel" : "Otomatik");
    cells.push_back(std::move(c));
  }
  auto fail = [](lxw_error e) { return std::unexpected(std::string(lxw_strerror(e))); };
  if (auto e = widths.apply(sheet); e != LXW_NO_ERROR) return fail(e);
  for (std::size_t c = 0; c < headers.size(); ++c) {
    if (auto e = worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), headers[c], bold); e != LXW_NO_ERROR)
      return fail(e);
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i + 1 >= LXW_ROW_MAX) return fail(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE);
    const auto& r = rows[i];
    auto row = static_cast<lxw_row_t>(i + 1);
    lxw_error e = LXW_NO_ERROR;
    if (const auto& t = cells[i].time) {
      lxw_datetime dt{t->year, static_cast<uint8_t>(t->month), static_cast<uint8_t>(t->day),
                      static_cast<uint8_t>(t->hour), static_cast<uint8_t>(t->minute), t->second};
      e = worksheet_write_datetime(sheet, row, 0, &dt, date_time);
    } else {
      e = worksheet_write_string(sheet, row, 0, r.activity_time.text().c_str(), nullptr);
    }
    if (e != LXW_NO_ERROR) return fail(e);
    std::string type = r.activity_type == "entry" ? "Giriş" : r.activity_type == "exit" ? "Çıkış" : r.activity_type;
    if (e = worksheet_write_string(sheet, row, 1, type.c_str(), nullptr); e != LXW_NO_ERROR) return fail(e);
    if (e = worksheet_write_string(sheet, row, 2, cells[i].name.c_str(), nullptr); e != LXW_NO_ERROR) return fail(e);
    std::string role(activity_role_label(r.individual_type));
    if (e = worksheet_write_string(sheet, row, 3, role.c_str(), nullptr); e != LXW_NO_ERROR) return fail(e);
    if (e = worksheet_write_string(sheet, row, 4, r.is_matched_manually ? "Manuel" : "Otomatik", nullptr);
        e != LXW_NO_ERROR)
      return fail(e);
  }
  return book.finish();
}

}  // namespace quorel::reports

namespace quorel::reports {

std::expected<std::string, std::string> build_table_workbook(const std::vector<std::string>& headers,
                                                             const std::vector<std::vector<TableCell>>& rows) {
  Book book;
  if (!book) return std::unexpected(std::string(kNoScratch));
  lxw_format* bold = workbook_add_format(book.get());
  format_set_bold(bold);
  std::string error;
  lxw_worksheet* sheet = book.add_sheet(nullptr, error);
  if (!sheet) return std::unexpected(error);
  ColumnWidths widths(headers.size());
  for (std::size_t c = 0; c < headers.size(); ++c) widths.see(c, headers[c]);
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size() && c < headers.size(); ++c) {
      if (const auto* s = std::get_if<std::string>(&row[c])) widths.see(c, *s);
      if (const auto* n = std::get_if<std::int64_t>(&row[c])) widths.see(c, std::to_string(*n));
    }
  }
  auto fail = [](lxw_error e) { return std::unexpected(std::string(lxw_strerror(e))); };
  if (auto e = widths.apply(sheet); e != LXW_NO_ERROR) return fail(e);
  for (std::size_t c = 0; c < headers.size(); ++c) {
    if (auto e = worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), headers[c].c_str(), bold); e != LXW_NO_ERROR)
      return fail(e);
  }
  lxw_row_t r = 1;
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size() && c < headers.size(); ++c) {
      auto col = static_cast<lxw_col_t>(c);
      lxw_error e = LXW_NO_ERROR;
      // Texts only through the string writer: a caller's text that looks like a formula stays text.
      if (const auto* s = std::get_if<std::string>(&row[c])) e = worksheet_write_string(sheet, r, col, s->c_str(), nullptr);
      else if (const auto* n = std::get_if<std::int64_t>(&row[c]))
        e = worksheet_write_number(sheet, r, col, static_cast<double>(*n), nullptr);
      if (e != LXW_NO_ERROR) return fail(e);
    }
    ++r;
  }
  return book.finish();
}

}  // namespace quorel::reports
