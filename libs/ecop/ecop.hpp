// The eÇop client: the institution's timetable in its MySQL database, read by day or range and
// written back one lesson hour at a time. Every call that touches the server blocks inside
// MariaDB Connector/C, so the awaitable operations run it on the blocking pool.
#pragma once

#include "runtime/condition.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::ecop {

using TimeOfDay = std::chrono::seconds;  // since midnight, below 24 h
using Date = std::chrono::year_month_day;

inline constexpr std::uint32_t kEcopLessonMinutes = 40;

struct EcopConfig {
  std::string host;
  std::string user;
  std::string password;
  std::string database = "ecop";
  std::uint16_t port = 3306;
  unsigned connect_timeout_seconds = 15;    // the longest wait for the server to accept a session
  unsigned statement_timeout_seconds = 60;  // the longest wait for one read or write of a statement
  bool operator==(const EcopConfig&) const = default;
};

struct EcopError {
  // WriteStopped: a write whose answer never came was ended on the server and left the row as it
  // was. WriteUnknown: that could not be established; the row may still change later.
  enum class Kind { Connect, Auth, Query, WriteStopped, WriteUnknown };
  Kind kind = Kind::Query;
  std::string message;
  // "eÇop bağlantısı kurulamadı: …", "eÇop kimlik doğrulaması reddedildi: …", "eÇop sorgu hatası: …",
  // "eÇop yazması zaman aşımında durduruldu, kayıt değişmedi: …", "eÇop yazmasının sonucu bilinmiyor: …"
  std::string text() const;
  bool operator==(const EcopError&) const = default;
};

struct EcopPerson {
  std::string external_id;
  std::string full_name;
  std::optional<std::string> identity_number;
  bool operator==(const EcopPerson&) const = default;
};

struct EcopLesson {
  std::string external_id;
  std::vector<EcopPerson> educators;
  std::vector<EcopPerson> students;
  std::string lesson_name;
  std::string class_name;
  TimeOfDay start{};
  TimeOfDay end{};
  Date date{};
  bool is_group = false;
  bool operator==(const EcopLesson&) const = default;
};

struct EcopSaatRecord {
  std::string id;
  EcopPerson educator;
  std::vector<EcopPerson> students;
  std::string save_ref;
  TimeOfDay slot{};
  std::optional<TimeOfDay> current;
  Date date{};
  std::uint32_t lesson_minutes = kEcopLessonMinutes;
  bool operator==(const EcopSaatRecord&) const = default;
};

// One row of the timetable statement as the server sent it (columns 1 to 12).
struct EcopRawRow {
  std::int64_t vd_id = 0;
  std::string tarih;
  std::string saat;
  std::int64_t is_grup = 0;
  std::optional<std::int64_t> per_id;
  std::optional<std::string> per_name;
  std::optional<std::string> per_tc;
  std::optional<std::string> lesson_name;
  std::optional<std::string> class_name;
  std::optional<std::int64_t> student_id;
  std::optional<std::string> student_name;
  std::optional<std::string> student_tc;
};

// A row after its date and time were read.
struct EcopRow {
  EcopRawRow raw;
  Date date{};
  TimeOfDay time{};
};

// Host, optional ":port", optional "/database"; port 3306 and database "ecop" by default.
EcopConfig ecop_config_from_url(std::string_view server_url, std::string_view user, std::string_view password);

// Connector/C's error code first (lost or refused connections, unknown host, refused logins),
// then the words of the text; the text is carried unchanged.
EcopError ecop_error_from_driver(unsigned code, std::string_view text);

std::expected<EcopRow, EcopError> ecop_convert_row(EcopRawRow raw);
std::vector<EcopLesson> ecop_group_lessons(std::vector<EcopRow> rows);
EcopSaatRecord ecop_saat_record(EcopLesson lesson);

// One open connection; closed when dropped. Used by one operation at a time.
class EcopConnection {
 public:
  struct Handle;
  EcopConnection();  // closed; only as a placeholder
  explicit EcopConnection(std::unique_ptr<Handle> h);
  EcopConnection(EcopConnection&&) noexcept;
  EcopConnection& operator=(EcopConnection&&) noexcept;
  ~EcopConnection();
  Handle& handle() { return *h_; }

 private:
  std::unique_ptr<Handle> h_;
};

runtime::awaitable<std::expected<EcopConnection, EcopError>> ecop_connect(EcopConfig config);
runtime::awaitable<std::expected<std::vector<EcopLesson>, EcopError>> ecop_fetch_range(EcopConnection& conn, Date start,
                                                                                        Date end);
runtime::awaitable<std::expected<std::vector<EcopSaatRecord>, EcopError>> ecop_fetch_day(EcopConnection& conn, Date day);
// A write whose connection is lost before its answer (the statement time-out, a server gone
// away) is settled before it is reported: a second session ends the statement on the server
// (KILL QUERY), waits until it has ended and reads the row back. The row holding the new time is
// success; holding another is WriteStopped; a server that cannot be asked is WriteUnknown. The
// second session then stands in for the lost one, so later calls on `conn` still work.
runtime::awaitable<std::expected<void, EcopError>> ecop_update_saat(EcopConnection& conn, std::string save_ref,
                                                                     TimeOfDay time);

// The statements, byte for byte.
extern const std::string_view kEcopRangeSql;
extern const std::string_view kEcopDaySql;
extern const std::string_view kEcopUpdateSql;

}  // namespace quorel::ecop
