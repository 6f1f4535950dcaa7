#include "screens/snapshot/common.hpp"

#include "db/queries/activity_times.hpp"
#include "db/queries/sql_builder.hpp"
#include "util/calendar.hpp"

#include <algorithm>
#include <limits>

namespace quorel::screens {

// ---- settings -----------------------------------------------------------------------------------

ScreenSettings::ScreenSettings(std::string_view config_json) {
  value_ = nlohmann::json::parse(config_json.begin(), config_json.end(), nullptr, false);
  if (value_.is_discarded()) value_ = nlohmann::json::object();
}

const nlohmann::json* ScreenSettings::find(std::string_view key) const {
  if (!value_.is_object()) return nullptr;
  auto it = value_.find(key);
  return it == value_.end() ? nullptr : &*it;
}

std::optional<std::string> ScreenSettings::text(std::string_view key) const {
  const auto* v = find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<bool> ScreenSettings::boolean(std::string_view key) const {
  const auto* v = find(key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<std::int64_t> ScreenSettings::integer(std::string_view key) const {
  const auto* v = find(key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

std::string ScreenSettings::text_or(std::string_view key, std::string_view fallback) const {
  auto t = text(key);
  return t ? std::move(*t) : std::string(fallback);
}

std::int64_t ScreenSettings::integer_or(std::string_view key, std::int64_t fallback) const {
  return integer(key).value_or(fallback);
}

std::int64_t ScreenSettings::minutes(std::string_view key, std::int64_t fallback, std::int64_t low,
                                     std::int64_t high) const {
  return std::clamp(integer_or(key, fallback), low, high);
}

bool ScreenSettings::first_entry_mode() const {
  auto t = text("direction_source");
  return !t || *t == "first_entry";
}

// ---- the day ------------------------------------------------------------------------------------

std::string snapshot_today(util::TimePoint now) { return util::date_text(util::local_date(now)); }

std::chrono::year_month_day snapshot_tomorrow_date(util::TimePoint now) {
  return std::chrono::year_month_day(std::chrono::sys_days(util::local_date(now)) + std::chrono::days(1));
}

std::string snapshot_tomorrow(util::TimePoint now) { return util::date_text(snapshot_tomorrow_date(now)); }

std::int64_t whole_seconds(util::TimePoint a, util::TimePoint b) {
  return std::chrono::duration_cast<std::chrono::seconds>(b - a).count();
}

std::string clock_text(const util::OffsetInstant& t) {
  auto local = t.instant + util::kLocalOffset;
  auto since_midnight = std::chrono::floor<std::chrono::minutes>(local - std::chrono::floor<std::chrono::days>(local));
  return util::hhmm(since_midnight);
}

std::string time_text(const util::OffsetInstant& t) { return util::rfc3339_local(t.instant); }

util::OffsetInstant plus_seconds(const util::OffsetInstant& t, std::int64_t seconds) {
  return {t.instant + std::chrono::seconds(seconds), t.offset};
}

// ---- people -------------------------------------------------------------------------------------

bool role_passes(RoleFilter filter, std::optional<std::int64_t> individual_type) {
  switch (filter) {
    case RoleFilter::student: return individual_type == 1;
    case RoleFilter::educator: return individual_type == 2;
    case RoleFilter::all: return true;
  }
  return true;
}

std::string choose_display_name(std::string_view full_name, const std::optional<std::string>& full_name_plain,
                                NameDisplay name_display) {
  if (name_display == NameDisplay::plain && full_name_plain && !full_name_plain->empty()) return *full_name_plain;
  return std::string(full_name);
}

std::vector<std::string> distinct_sorted(std::vector<std::string> uuids) {
  std::sort(uuids.begin(), uuids.end());
  uuids.erase(std::unique(uuids.begin(), uuids.end()), uuids.end());
  return uuids;
}

db::Result<PersonNames> load_names(db::Connection& c, std::span<const std::string> uuids) {
  PersonNames out;
  auto list = distinct_sorted({uuids.begin(), uuids.end()});
  auto r = db::for_each_chunk<std::string>(list, [&](std::span<const std::string> piece) -> db::Result<void> {
    db::SqlBuilder q("SELECT uuid, full_name, full_name_plain, individual_type FROM individuals WHERE uuid IN (");
    for (std::size_t i = 0; i < piece.size(); ++i) {
      if (i) q.push(", ");
      q.bind(piece[i]);
    }
    q.push(")");
    auto st = q.prepare(c);
    if (!st) return std::unexpected(st.error());
    return each_row<std::string, std::optional<std::string>, std::optional<std::string>, std::optional<std::int64_t>>(
        *st, [&](auto&& row) {
          auto& [uuid, full, plain, type] = row;
          out[std::move(uuid)] = PersonName{full.value_or(""), std::move(plain), type};
        });
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

// ---- a person's camera day --------------------------------------------------------------------

PersonDay person_day(std::span<const DayActivity> rows) {
  PersonDay day;
  if (rows.empty()) return day;
  util::Rfc3339Reader reader;
  std::vector<std::optional<util::StoredInstant>> read;
  read.reserve(rows.size());
  for (const auto& row : rows) read.push_back(util::StoredInstant::read(reader, row.time));
  const auto ends = *db::pick_day_ends(rows.size(), [&](std::size_t i) {
    return db::DayReading{read[i] ? std::optional(read[i]->instant()) : std::nullopt, rows[i].time, rows[i].uuid};
  });
  day.first_index = ends.first;
  day.last_index = ends.last;
  day.last_is_entry = rows[ends.last].type == "entry";
  auto& first = read[ends.first];
  auto& last = read[ends.last];
  if (!first) return day;  // nothing of the day reads
  if (whole_seconds(first->instant(), last->instant()) >= 60)
    day.last_exit = ActivityRef{rows[ends.last].uuid, std::move(*last)};
  day.first = ActivityRef{rows[ends.first].uuid, std::move(*first)};
  return day;
}

db::Result<DayActivities> load_day_activities(db::Connection& c, const std::string& today) {
  DayActivities out;
  auto r = each_day_row<std::string, std::string, std::string, std::string>(
      c,
      "SELECT uuid, individual_uuid, activity_type, activity_time FROM activities\n"
      "WHERE activity_time >= ?1 AND activity_time < (?1 || '~')\n"
      "ORDER BY activity_time ASC, uuid ASC",
      today, [&](auto&& row) {
        auto& [uuid, person, type, time] = row;
        out[std::move(person)].push_back(DayActivity{std::move(uuid), std::move(type), std::move(time)});
      });
  if (!r) return std::unexpected(r.error());
  return out;
}

db::Result<PersonDays> load_person_days(db::Connection& c, const std::string& today) {
  auto acts = load_day_activities(c, today);
  if (!acts) return std::unexpected(acts.error());
  PersonDays out;
  out.reserve(acts->size());
  for (const auto& [person, rows] : *acts) out.emplace(person, person_day(rows));
  return out;
}

db::Result<std::unordered_map<std::string, std::string>> load_first_activity_times(db::Connection& c,
                                                                                   const std::string& today) {
  // Picked by the day's one rule, not by the smallest text: a text that does not read is first
  // only on a day without one that does.
  struct Pick {
    std::string text;
    std::optional<util::TimePoint> at;
  };
  std::unordered_map<std::string, Pick> picked;
  util::Rfc3339Reader reader;
  auto r = each_day_row<std::string, std::string>(
      c,
      "SELECT individual_uuid, activity_time FROM activities\n"
      "WHERE activity_time >= ?1 AND activity_time < (?1 || '~')",
      today, [&](auto&& row) {
        auto& [who, text] = row;
        std::optional<util::TimePoint> at;
        if (auto t = reader.read(text)) at = t->instant;
        auto [it, fresh] = picked.try_emplace(std::move(who), Pick{text, at});
        if (!fresh && db::picked_over(db::DayEnd::first, {at, text}, {it->second.at, it->second.text}))
          it->second = Pick{std::move(text), at};
      });
  if (!r) return std::unexpected(r.error());
  std::unordered_map<std::string, std::string> out;
  out.reserve(picked.size());
  for (auto& [who, pick] : picked) out.emplace(who, std::move(pick.text));
  return out;
}

db::Result<std::unordered_map<std::string, std::string>> load_planned_exit_times(db::Connection& c,
                                                                                 const std::string& today) {
  std::unordered_map<std::string, std::string> out;
  auto r = each_day_row<std::string, std::optional<std::string>>(
      c,
      "SELECT uuid, MAX(eff) FROM (\n"
      "SELECT educator_zuv_uuid AS uuid,\n"
      "COALESCE(actual_end_at, expected_end_at, end_at) AS eff FROM plans\n"
      "WHERE start_at >= ?1 AND start_at < (?1 || '~')\n"
      "AND educator_zuv_uuid IS NOT NULL AND educator_zuv_uuid <> ''\n"
      "AND COALESCE((SELECT lk.camera_check FROM lesson_kinds lk WHERE lk.id = plans.lesson_kind_id), 1) = 1\n"
      "UNION ALL\n"
      "SELECT ps.student_zuv_uuid AS uuid,\n"
      "COALESCE(p.actual_end_at, p.expected_end_at, p.end_at) AS eff FROM plan_students ps\n"
      "JOIN plans p ON p.id = ps.plan_id\n"
      "WHERE p.start_at >= ?1 AND p.start_at < (?1 || '~')\n"
      "AND ps.student_zuv_uuid IS NOT NULL AND ps.student_zuv_uuid <> ''\n"
      "AND COALESCE((SELECT lk.camera_check FROM lesson_kinds lk WHERE lk.id = p.lesson_kind_id), 1) = 1\n"
      ") GROUP BY uuid",
      today, [&](auto&& row) {
        if (std::get<1>(row)) out.emplace(std::move(std::get<0>(row)), std::move(*std::get<1>(row)));
      });
  if (!r) return std::unexpected(r.error());
  return out;
}

db::Result<std::unordered_set<std::string>> load_exempt_people(db::Connection& c, const std::string& today) {
  std::unordered_set<std::string> out;
  auto r = each_day_row<std::string>(
      c,
      "SELECT educator_zuv_uuid AS uuid FROM plans\n"
      "WHERE start_at >= ?1 AND start_at < (?1 || '~')\n"
      "AND educator_zuv_uuid IS NOT NULL AND educator_zuv_uuid <> ''\n"
      "AND COALESCE((SELECT lk.camera_check FROM lesson_kinds lk WHERE lk.id = plans.lesson_kind_id), 1) = 0\n"
      "UNION\n"
      "SELECT ps.student_zuv_uuid AS uuid FROM plan_students ps\n"
      "JOIN plans p ON p.id = ps.plan_id\n"
      "WHERE p.start_at >= ?1 AND p.start_at < (?1 || '~')\n"
      "AND ps.student_zuv_uuid IS NOT NULL AND ps.student_zuv_uuid <> ''\n"
      "AND COALESCE((SELECT lk.camera_check FROM lesson_kinds lk WHERE lk.id = p.lesson_kind_id), 1) = 0",
      today, [&](auto&& row) { out.insert(std::move(std::get<0>(row))); });
  if (!r) return std::unexpected(r.error());
  return out;
}

}  // namespace quorel::screens
