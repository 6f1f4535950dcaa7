#include "db/pool.hpp"
#include "screens/snapshot/builders.hpp"
#include "util/calendar.hpp"

#include <algorithm>
#include <set>

namespace quorel::screens {

SnapshotResult<DailyAttendanceSnapshot> build_daily_attendance_snapshot(db::Pool& pool, const ScreenRecord& screen,
                                                                        util::TimePoint now) {
  const ScreenSettings settings(screen.config_json);
  const bool first_entry = settings.first_entry_mode();
  const std::string today = snapshot_today(now);

  auto conn = pool.acquire();
  if (!conn) return std::unexpected(db_failure(conn.error()));
  db::Connection& c = **conn;

  auto planned_exits = load_planned_exit_times(c, today);
  if (!planned_exits) return std::unexpected(db_failure(planned_exits.error()));

  std::set<std::string> people;
  auto add_person = [&](auto&& row) { people.insert(std::move(std::get<0>(row))); };
  auto r = each_day_row<std::string>(c,
                                     "SELECT DISTINCT individual_uuid FROM activities\n"
                                     "WHERE activity_time >= ?1 AND activity_time < (?1 || '~')",
                                     today, add_person);
  if (!r) return std::unexpected(db_failure(r.error()));
  r = each_day_row<std::string>(
      c,
      "SELECT educator_zuv_uuid AS uuid FROM plans\n"
      "WHERE start_at >= ?1 AND start_at < (?1 || '~')\n"
      "AND educator_zuv_uuid IS NOT NULL AND educator_zuv_uuid <> ''\n"
      "AND COALESCE((SELECT lk.camera_check FROM lesson_kinds lk WHERE lk.id = plans.lesson_kind_id), 1) = 1\n"
      "UNION\n"
      "SELECT ps.student_zuv_uuid AS uuid FROM plan_students ps\n"
      "JOIN plans p ON p.id = ps.plan_id\n"
      "WHERE p.start_at >= ?1 AND p.start_at < (?1 || '~')\n"
      "AND ps.student_zuv_uuid IS NOT NULL AND ps.student_zuv_uuid <> ''\n"
      "AND COALESCE((SELECT lk.camera_check FROM lesson_kinds lk WHERE lk.id = p.lesson_kind_id), 1) = 1",
      today, add_person);
  if (!r) return std::unexpected(db_failure(r.error()));
  auto exempt = load_exempt_people(c, today);
  if (!exempt) return std::unexpected(db_failure(exempt.error()));
  people.insert(exempt->begin(), exempt->end());

  auto activities = load_day_activities(c, today);
  if (!activities) return std::unexpected(db_failure(activities.error()));

  struct Window {
    std::string start;
    std::string end;
  };
  std::unordered_map<std::string, Window> windows;
  auto widen = [&](const std::optional<std::string>& uuid, const std::string& start, const std::string& end) {
    if (!uuid || uuid->empty()) return;
    auto [it, fresh] = windows.try_emplace(*uuid, Window{start, end});
    if (fresh) return;
    if (start < it->second.start) it->second.start = start;
    if (end > it->second.end) it->second.end = end;
  };
  r = each_day_row<std::optional<std::string>, std::optional<std::string>, std::string, std::string>(
      c,
      "SELECT p.educator_zuv_uuid, ps.student_zuv_uuid, p.start_at, p.end_at\n"
      "FROM plans p\n"
      "LEFT JOIN plan_students ps ON ps.plan_id = p.id\n"
      "WHERE p.start_at >= ?1 AND p.start_at < (?1 || '~')\n"
      "AND COALESCE((SELECT lk.camera_check FROM lesson_kinds lk WHERE lk.id = p.lesson_kind_id), 1) = 1",
      today, [&](auto&& row) {
        auto& [educator, student, start, end] = row;
        widen(educator, start, end);
        widen(student, start, end);
      });
  if (!r) return std::unexpected(db_failure(r.error()));

  std::vector<std::string> uuids(people.begin(), people.end());
  auto names = load_names(c, uuids);
  if (!names) return std::unexpected(db_failure(names.error()));

  DailyAttendanceSnapshot out;
  out.today = util::local_date(now);
  out.config = settings.value();
  out.rows.reserve(uuids.size());
  static const std::vector<DayActivity> kNone;
  for (const auto& uuid : uuids) {
    DailyAttendanceRow row;
    row.uuid = uuid;
    auto a = activities->find(uuid);
    const auto& acts = a == activities->end() ? kNone : a->second;
    const PersonDay day = person_day(acts);
    if (day.first) row.first_entry = day.first->time;
    if (day.last_exit) row.last_exit = day.last_exit->time;
    for (std::size_t i = 0; i < acts.size(); ++i) {
      std::string dir = first_entry ? (i == day.first_index ? "entry" : "exit") : acts[i].type;
      row.activities.push_back(DailyAttendanceActivity{acts[i].time, std::move(dir)});
    }
    if (auto w = windows.find(uuid); w != windows.end()) {
      row.planned_first_entry = w->second.start;
      row.planned_last_exit = w->second.end;
      row.in_plan = true;
    }
    if (auto n = names->find(uuid); n != names->end()) {
      row.display_name = choose_display_name(n->second.full_name, n->second.full_name_plain, screen.name_display);
      row.role = static_cast<std::int32_t>(n->second.individual_type.value_or(0));
    } else {
      row.display_name = std::string(kNoPerson);
    }
    if (auto p = planned_exits->find(uuid); p != planned_exits->end()) row.planned_exit_at = p->second;
    row.has_exempt_plan = exempt->contains(uuid);
    out.rows.push_back(std::move(row));
  }
  auto reading_key = [](const DailyAttendanceRow& row) -> const std::optional<util::StoredInstant>& {
    return row.first_entry ? row.first_entry : row.last_exit;
  };
  std::stable_sort(out.rows.begin(), out.rows.end(), [&](const DailyAttendanceRow& a, const DailyAttendanceRow& b) {
    const auto& ka = reading_key(a);
    const auto& kb = reading_key(b);
    if (ka.has_value() != kb.has_value()) return ka.has_value();
    if (ka) return ka->text() < kb->text();
    const std::string_view pa = a.planned_first_entry ? std::string_view(a.planned_first_entry->text()) : "~";
    const std::string_view pb = b.planned_first_entry ? std::string_view(b.planned_first_entry->text()) : "~";
    return pa < pb;
  });
  return out;
}

}  // namespace quorel::screens
