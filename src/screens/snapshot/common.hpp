// What every display-screen snapshot builder shares: the failure, the lenient reading of a
// screen's settings, the day at the institution's clock, people's names and their camera day, and
// the day queries that several builders run.
#pragma once

#include "db/connection.hpp"
#include "db/queries/row.hpp"
#include "screens/records.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quorel::screens {

// Why a build failed; to_string() is the text callers log.
struct SnapshotError {
  enum class Kind { database, query, bad_config };
  Kind kind = Kind::database;
  std::string text;

  static SnapshotError database(std::string t) { return {Kind::database, std::move(t)}; }
  static SnapshotError query(std::string t) { return {Kind::query, std::move(t)}; }
  static SnapshotError bad_config() { return {Kind::bad_config, {}}; }
  // The database's own text, the query layer's text, or "bad config_json".
  std::string to_string() const { return kind == Kind::bad_config ? std::string("bad config_json") : text; }
};

template <class T>
using SnapshotResult = std::expected<T, SnapshotError>;

// ---- settings -----------------------------------------------------------------------------------

// A screen's settings as the builders read them: never an error. Text that is not JSON reads as
// {}; a key of another JSON type than asked for reads as absent, so its default applies.
class ScreenSettings {
 public:
  explicit ScreenSettings(std::string_view config_json);

  // The object as read, echoed as the payload's `config`.
  const nlohmann::json& value() const { return value_; }

  std::optional<std::string> text(std::string_view key) const;
  std::optional<bool> boolean(std::string_view key) const;
  // A JSON integer within the signed 64-bit range; a fraction or a larger number is absent.
  std::optional<std::int64_t> integer(std::string_view key) const;
  const nlohmann::json* find(std::string_view key) const;

  std::string text_or(std::string_view key, std::string_view fallback) const;
  std::int64_t integer_or(std::string_view key, std::int64_t fallback) const;
  // Whole minutes: the default when unreadable, then held within [low, high]. Every minute
  // setting goes through here before any clock arithmetic, so no stored value can overflow it.
  std::int64_t minutes(std::string_view key, std::int64_t fallback, std::int64_t low, std::int64_t high) const;
  // `direction_source`: absent, not a text, or "first_entry" means the day's order decides.
  bool first_entry_mode() const;

 private:
  nlohmann::json value_;
};

// ---- the day ------------------------------------------------------------------------------------

// The date of `now` at the institution's clock (UTC+03:00), "%Y-%m-%d".
std::string snapshot_today(util::TimePoint now);
// The following calendar date, same form.
std::string snapshot_tomorrow(util::TimePoint now);
std::chrono::year_month_day snapshot_tomorrow_date(util::TimePoint now);
// Whole seconds from a to b, truncated toward zero.
std::int64_t whole_seconds(util::TimePoint a, util::TimePoint b);
// "HH:MM" of a time at +03:00, whatever offset its text carried.
std::string clock_text(const util::OffsetInstant& t);
// A time written at +03:00 (fraction only when not zero).
std::string time_text(const util::OffsetInstant& t);
util::OffsetInstant plus_seconds(const util::OffsetInstant& t, std::int64_t seconds);

// SQL fragments of the day's plans.
inline constexpr std::string_view kPlanEffectiveStart = "COALESCE(p.actual_start_at, p.expected_start_at, p.start_at)";
inline constexpr std::string_view kPlanEffectiveEnd = "COALESCE(p.actual_end_at, p.expected_end_at, p.end_at)";
inline constexpr std::string_view kPlanCameraCheck =
    "COALESCE((SELECT lk.camera_check FROM lesson_kinds lk WHERE lk.id = p.lesson_kind_id), 1)";

// ---- people -------------------------------------------------------------------------------------

// `role_filter` against an individual type (1 student, 2 educator; nothing when unknown).
bool role_passes(RoleFilter filter, std::optional<std::int64_t> individual_type);

// The plain name when the screen shows plain names and it is not empty, else the masked one.
std::string choose_display_name(std::string_view full_name, const std::optional<std::string>& full_name_plain,
                                NameDisplay name_display);

inline constexpr std::string_view kNoPerson = "\u2014";

struct PersonName {
  std::string full_name;
  std::optional<std::string> full_name_plain;
  std::optional<std::int64_t> individual_type;
};
using PersonNames = std::unordered_map<std::string, PersonName>;

// The names of these people: repeats are asked once, the list goes in pieces of bound values, and
// an empty list runs nothing.
db::Result<PersonNames> load_names(db::Connection& c, std::span<const std::string> uuids);

// ---- a person's camera day --------------------------------------------------------------------

struct ActivityRef {
  std::string uuid;
  util::StoredInstant time;
};

struct DayActivity {
  std::string uuid;
  std::string type;
  std::string time;
};

struct PersonDay {
  std::optional<ActivityRef> first;
  std::optional<ActivityRef> last_exit;  // at least 60 s after `first`
  bool last_is_entry = false;
  // Where the day's first and last rows are among the rows given (0 for no rows), whether their
  // times read or not.
  std::size_t first_index = 0, last_index = 0;
};

// The person's day from their activities, in any order: the first and the last row are picked by
// db::picked_over (by instant, then text, then uuid; a time that does not read as RFC 3339 only
// on a day without one that does). `first` and `last_exit` are those rows when their times read;
// `last_is_entry` is the stored type of the last row.
PersonDay person_day(std::span<const DayActivity> rows);

using PersonDays = std::unordered_map<std::string, PersonDay>;
using DayActivities = std::unordered_map<std::string, std::vector<DayActivity>>;

// The day's activities grouped by person, query order kept within each.
db::Result<DayActivities> load_day_activities(db::Connection& c, const std::string& today);
db::Result<PersonDays> load_person_days(db::Connection& c, const std::string& today);
// Person -> the text of their first reading of the day, picked as the day bounds pick it.
db::Result<std::unordered_map<std::string, std::string>> load_first_activity_times(db::Connection& c,
                                                                                   const std::string& today);
// Person -> the latest effective end of their camera-checked lessons of the day.
db::Result<std::unordered_map<std::string, std::string>> load_planned_exit_times(db::Connection& c,
                                                                                 const std::string& today);
// People with at least one lesson of the day exempt from the camera check.
db::Result<std::unordered_set<std::string>> load_exempt_people(db::Connection& c, const std::string& today);

// ---- reading rows -----------------------------------------------------------------------------

// The first columns of the current row, by position, checked as RowReader checks them.
template <class... T>
db::Result<std::tuple<T...>> row_columns(const db::Statement& st) {
  db::RowReader r(st);
  std::tuple<T...> out;
  std::string error;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    auto one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
      if (!error.empty()) return;
      auto v = r.get_at<std::tuple_element_t<J, std::tuple<T...>>>(static_cast<int>(J));
      if (!v) error = std::move(v.error());
      else std::get<J>(out) = std::move(*v);
    };
    (one(std::integral_constant<std::size_t, I>{}), ...);
  }(std::index_sequence_for<T...>{});
  if (!error.empty()) return std::unexpected(std::move(error));
  return out;
}

// Runs the prepared statement, calling on_row(std::tuple<T...>&&) for each row, to its end or
// until on_row answers false (when it answers a bool).
template <class... T, class F>
db::Result<void> each_row(db::Statement& st, F&& on_row) {
  while (true) {
    auto more = st.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    auto row = row_columns<T...>(st);
    if (!row) return std::unexpected(row.error());
    if constexpr (std::is_same_v<std::invoke_result_t<F&, std::tuple<T...>&&>, bool>) {
      if (!on_row(std::move(*row))) return {};
    } else {
      on_row(std::move(*row));
    }
  }
}

// The failure of a build from a failed query: the database's own text.
inline SnapshotError db_failure(std::string text) { return SnapshotError::database(std::move(text)); }

// Prepares sql with the day bound to ?1 and reads every row.
template <class... T, class F>
db::Result<void> each_day_row(db::Connection& c, std::string_view sql, const std::string& today, F&& on_row) {
  auto st = c.prepare(sql, today);
  if (!st) return std::unexpected(st.error());
  return each_row<T...>(*st, std::forward<F>(on_row));
}

// The uuids once each, in ascending byte order.
std::vector<std::string> distinct_sorted(std::vector<std::string> uuids);

}  // namespace quorel::screens
