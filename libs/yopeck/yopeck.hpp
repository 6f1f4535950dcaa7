// The Yo-Peck client: the timetable in an MS SQL Server database, reached over TDS with FreeTDS's
// db-lib. Every call that touches the server blocks inside db-lib, so the awaitable operations run
// it on the blocking pool; the pure helpers below are plain functions.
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

namespace quorel::yopeck {

// SQL Server's datetime2 resolution.
using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
using ClockTime = Ticks;  // time of day, below 24 h
using DateTime = std::chrono::sys_time<Ticks>;
using Date = std::chrono::year_month_day;

struct YopeckConfig {
  std::string host;
  std::string database;
  std::optional<std::string> user;  // absent: integrated login
  std::string password;             // only with `user`
  std::uint16_t port = 1433;
  bool operator==(const YopeckConfig&) const = default;
};

struct YopeckError {
  enum class Kind { Config, Connect, Query, NotUpdated };
  Kind kind = Kind::Query;
  std::string message;  // empty for NotUpdated
  bool operator==(const YopeckError&) const = default;
};

inline constexpr std::string_view kYopeckMissingDatabase = "veritabanı adı eksik (host:port/veritabani)";

// Host, optional ":port", "/" and the database; port 1433 when none can be read.
YopeckConfig yopeck_config_from_url(std::string_view server_url, std::string_view user, std::string_view password);
YopeckError yopeck_error_from_sql(std::string driver_text);
std::string display_yopeck_error(const YopeckError& e);

struct YopeckPerson {
  std::string full_name;
  std::optional<std::string> identity_number;
  std::int32_t number = 0;
  bool operator==(const YopeckPerson&) const = default;
};

struct YopeckSaatRecord {
  std::string id;
  YopeckPerson educator;
  std::vector<YopeckPerson> students;  // exactly the row's student
  std::string save_ref;
  ClockTime slot{};
  std::optional<ClockTime> current;
  Date date{};
  std::int32_t saat_kodu = 0;
  std::int32_t perno = 0;
  std::int32_t stno = 0;
  std::uint32_t lesson_minutes = 40;
  bool locked = false;
  bool operator==(const YopeckSaatRecord&) const = default;
};

struct YopeckRangeRow {
  std::string room;
  std::string group;
  YopeckPerson educator;
  YopeckPerson student;
  ClockTime start{};
  Date date{};
  std::int32_t saat_kodu = 0;
  std::int32_t perno = 0;
};

struct YopeckLesson {
  std::string id;
  YopeckPerson educator;
  std::vector<YopeckPerson> students;
  std::string group;
  std::string room;
  ClockTime start{};
  Date date{};
  bool is_group = false;
  bool operator==(const YopeckLesson&) const = default;
};

std::string yopeck_saat_key(Date day, std::int32_t saat_kodu, std::int32_t perno, std::int32_t stno);
std::string yopeck_lesson_key(Date day, std::int32_t saat_kodu, std::int32_t perno);
std::string yopeck_full_name(const std::optional<std::string>& first, const std::optional<std::string>& last);
std::optional<std::string> trimmed_text_or_none(const std::optional<std::string>& text);
bool yopeck_is_billed(const std::optional<std::string>& fatura_no);
DateTime yopeck_clock_datetime(ClockTime time);
ClockTime add_minutes_to_time(ClockTime time, std::uint32_t minutes);
// Whole minutes from start to end, toward zero, at least 1; 40 without an end.
std::uint32_t yopeck_lesson_minutes(DateTime start, std::optional<DateTime> end);
std::vector<YopeckLesson> yopeck_group_lessons(std::vector<YopeckRangeRow> rows);

// One logged-in TDS session; closed when dropped. Used by one operation at a time.
class YopeckConnection {
 public:
  struct Handle;
  YopeckConnection();  // closed; only as a placeholder
  explicit YopeckConnection(std::unique_ptr<Handle> h);
  YopeckConnection(YopeckConnection&&) noexcept;
  YopeckConnection& operator=(YopeckConnection&&) noexcept;
  ~YopeckConnection();
  Handle& handle() { return *h_; }

 private:
  std::unique_ptr<Handle> h_;
};

runtime::awaitable<std::expected<YopeckConnection, YopeckError>> yopeck_connect(YopeckConfig config);
runtime::awaitable<std::expected<YopeckConnection, YopeckError>> yopeck_open_connection(YopeckConfig config,
                                                                                        std::string database);
runtime::awaitable<std::expected<std::vector<std::string>, YopeckError>> yopeck_list_databases(YopeckConfig config);
runtime::awaitable<std::expected<std::optional<std::string>, YopeckError>> yopeck_test_connection(YopeckConfig config);

runtime::awaitable<std::expected<std::vector<YopeckSaatRecord>, YopeckError>> yopeck_fetch_saat_day(
    YopeckConnection& conn, Date day);
runtime::awaitable<std::expected<void, YopeckError>> yopeck_update_saat(YopeckConnection& conn,
                                                                         YopeckSaatRecord record, ClockTime new_start);
runtime::awaitable<std::expected<std::vector<YopeckLesson>, YopeckError>> yopeck_fetch_lesson_range(
    YopeckConnection& conn, Date first, Date last);

// The statements, byte for byte.
extern const std::string_view kYopeckDiscoverySql;
extern const std::string_view kYopeckDayNameSql;
extern const std::string_view kYopeckDaySql;
extern const std::string_view kYopeckUpdateSql;
extern const std::string_view kYopeckRangeSql;

}  // namespace quorel::yopeck
