#include "attendance/day.hpp"
#include "db/pool.hpp"
#include "screens/snapshot/builders.hpp"
#include "screens/snapshot/session.hpp"
#include "util/calendar.hpp"

#include <algorithm>

namespace quorel::screens {

namespace {

constexpr std::size_t kPlanControlEvents = 30;
constexpr std::size_t kPlanControlNoPlanRows = 50;

struct PlannedLesson {
  util::OffsetInstant start;
  util::OffsetInstant end;
};

struct PlannedPerson {
  util::OffsetInstant start;
  util::OffsetInstant end;
  std::vector<PlannedLesson> lessons;
  std::int32_t role = 0;
};

struct DayPerson {
  std::vector<DayActivity> activities;
  std::optional<std::string> full_name;
  std::optional<std::string> full_name_plain;
  std::optional<std::int64_t> individual_type;
};

}  // namespace

SnapshotResult<PlanControlSnapshot> build_plan_control_snapshot(db::Pool& pool, const ScreenRecord& screen,
                                                                util::TimePoint now) {
  const ScreenSettings settings(screen.config_json);
  const bool show_no_plan = settings.boolean("show_no_plan").value_or(true);
  const bool first_entry = settings.first_entry_mode();
  const auto date = util::local_date(now);
  const std::string today = util::date_text(date);

  auto conn = pool.acquire();
  if (!conn) return std::unexpected(db_failure(conn.error()));
  db::Connection& c = **conn;

  // Today's drafts, with the day's lesson windows computed live.
  auto drafts = attendance::build_day_drafts(c, date, false, true);
  if (!drafts) return std::unexpected(db_failure(drafts.error()));

  std::unordered_map<std::string, PlannedPerson> planned;
  std::vector<std::string> planned_order;
  std::unordered_set<std::string> exempt;
  std::unordered_map<std::string, std::vector<std::pair<util::TimePoint, util::TimePoint>>> exempt_windows;
  for (const auto& d : *drafts) {
    const util::OffsetInstant& s = d.effective_start_at;
    const util::OffsetInstant& e = d.effective_end_at;
    const bool camera = d.lesson_kind.camera_check;
    auto note = [&](const std::string& uuid, std::int32_t role) {
      if (!camera) {
        exempt.insert(uuid);
        exempt_windows[uuid].emplace_back(s.instant, e.instant);
        return;
      }
      if ((screen.role_filter == RoleFilter::student && role == 2) ||
          (screen.role_filter == RoleFilter::educator && role == 1))
        return;
      auto [it, fresh] = planned.try_emplace(uuid);
      PlannedPerson& p = it->second;
      if (fresh) {
        p = PlannedPerson{s, e, {}, role};
        planned_order.push_back(uuid);
      } else {
        if (s.instant < p.start.instant) p.start = s;
        if (e.instant > p.end.instant) p.end = e;
      }
      p.lessons.push_back(PlannedLesson{s, e});
    };
    if (d.educator.zuv_uuid) note(*d.educator.zuv_uuid, 2);
    for (const auto& st : d.students)
      if (st.zuv_uuid) note(*st.zuv_uuid, 1);
  }
  for (auto& [uuid, p] : planned) {
    std::stable_sort(p.lessons.begin(), p.lessons.end(),
                     [](const PlannedLesson& a, const PlannedLesson& b) { return a.start.instant < b.start.instant; });
  }

  std::unordered_map<std::string, DayPerson> day_people;
  std::vector<std::string> day_order;
  // Every activity as (person, index in the person's list), in query order: by time text, then uuid.
  std::vector<std::pair<const std::string*, std::size_t>> query_order;
  auto r = each_day_row<std::string, std::string, std::string, std::string>(
      c,
      "SELECT a.individual_uuid, a.uuid, a.activity_type, a.activity_time\n"
      "FROM activities a\n"
      "WHERE a.activity_time >= ?1 AND a.activity_time < (?1 || '~')\n"
      "ORDER BY a.activity_time ASC, a.uuid ASC",
      today, [&](auto&& row) {
        auto& [person, uuid, type, time] = row;
        auto [it, fresh] = day_people.try_emplace(person);
        if (fresh) day_order.push_back(person);
        query_order.emplace_back(&it->first, it->second.activities.size());
        it->second.activities.push_back(DayActivity{std::move(uuid), std::move(type), std::move(time)});
      });
  if (!r) return std::unexpected(db_failure(r.error()));

  // The names of the planned people and of everyone seen today, read once by uuid: one lookup a
  // person instead of one a reading.
  PersonNames planned_names;
  {
    std::vector<std::string> wanted = planned_order;
    wanted.insert(wanted.end(), day_order.begin(), day_order.end());
    if (!wanted.empty()) {
      auto n = load_names(c, wanted);
      if (!n) return std::unexpected(db_failure(n.error()));
      planned_names = std::move(*n);
    }
  }
  for (auto& [person, dp] : day_people) {
    if (auto n = planned_names.find(person); n != planned_names.end()) {
      dp.full_name = n->second.full_name;
      dp.full_name_plain = n->second.full_name_plain;
      dp.individual_type = n->second.individual_type;
    }
  }

  auto planned_display = [&](const std::string& uuid) {
    if (auto n = planned_names.find(uuid); n != planned_names.end())
      return choose_display_name(n->second.full_name, n->second.full_name_plain, screen.name_display);
    return std::string(kNoPerson);
  };
  auto instant_of = [](const std::optional<ActivityRef>& a) -> std::optional<util::TimePoint> {
    auto t = activity_instant(a);
    return t ? std::optional(t->instant) : std::nullopt;
  };

  PlanControlSnapshot out;
  out.today = date;
  out.server_time = util::at_utc(now);
  out.config = settings.value();

  // Rows: one per planned person.
  static const std::vector<DayActivity> kNoActivities;
  for (const auto& uuid : planned_order) {
    const PlannedPerson& p = planned.at(uuid);
    auto dp = day_people.find(uuid);
    const PersonDay day = person_day(dp == day_people.end() ? kNoActivities : dp->second.activities);
    bool in_exempt_now = false;
    if (auto w = exempt_windows.find(uuid); w != exempt_windows.end()) {
      for (const auto& [s, e] : w->second)
        if (p.end.instant <= s && s <= now && now < e) in_exempt_now = true;
    }
    auto [state, minutes_early] =
        plan_lesson_status(now, p.start.instant, p.end.instant, instant_of(day.first), instant_of(day.last_exit),
                           in_exempt_now);
    PlanControlRow row;
    row.person_uuid = uuid;
    row.display_name = planned_display(uuid);
    row.role = p.role;
    row.planned_start_at = p.start;
    row.planned_end_at = p.end;
    if (day.first) row.first_entry_at = day.first->time;
    if (day.last_exit && (state == "done_ok" || state == "early_exit" || state == "done_early"))
      row.last_exit_at = day.last_exit->time;
    row.state = std::move(state);
    row.minutes_early = minutes_early;
    row.has_exempt_plan = exempt.contains(uuid);
    out.rows.push_back(std::move(row));
  }
  std::sort(out.rows.begin(), out.rows.end(), [](const PlanControlRow& a, const PlanControlRow& b) {
    return std::tie(a.planned_start_at.instant, a.person_uuid) < std::tie(b.planned_start_at.instant, b.person_uuid);
  });

  // Each person's first activity, when the day has one that reads.
  std::unordered_map<std::string, std::pair<std::string, util::TimePoint>> firsts;
  for (const auto& [person, dp] : day_people) {
    if (auto first = person_day(dp.activities).first)
      firsts.emplace(person, std::pair(std::move(first->uuid), first->time.instant()));
  }

  auto unplanned_shown = [&](const std::string& person, const DayPerson& dp) {
    return show_no_plan && !exempt.contains(person) && role_passes(screen.role_filter, dp.individual_type) &&
           dp.full_name.has_value();
  };

  // Events, newest first.
  // The query already ordered the day by time text, then uuid: walk it from the newest.
  for (auto it = query_order.rbegin(); it != query_order.rend() && out.events.size() < kPlanControlEvents; ++it) {
    const std::string& person = *it->first;
    const DayActivity& a = day_people.at(person).activities[it->second];
    auto t = util::StoredInstant::read(a.time);
    auto f = firsts.find(person);
    if (!t || f == firsts.end()) continue;
    const bool is_first = f->second.first == a.uuid;
    if (!is_first && whole_seconds(f->second.second, t->instant()) < 60) continue;
    PlanControlEvent ev;
    ev.activity_uuid = a.uuid;
    ev.person_uuid = person;
    ev.time = *t;
    if (auto pp = planned.find(person); pp != planned.end()) {
      const PlannedPerson& p = pp->second;
      ev.display_name = planned_display(person);
      ev.role = p.role;
      if (is_first || (!first_entry && a.type == "entry")) {
        ev.kind = "entry";
        ev.planned_end_at = p.end;
      } else if (t->instant() >= p.end.instant) {
        ev.kind = "exit_ok";
        ev.planned_end_at = p.end;
      } else {
        auto inside = std::find_if(p.lessons.begin(), p.lessons.end(), [&](const PlannedLesson& l) {
          return l.start.instant <= t->instant() && t->instant() < l.end.instant;
        });
        if (inside != p.lessons.end()) {
          ev.kind = "exit_early";
          ev.planned_end_at = inside->end;
          const std::int64_t secs = std::max<std::int64_t>(0, whole_seconds(t->instant(), inside->end.instant));
          ev.minutes_early = (secs + 59) / 60;
        } else {
          auto at_end = std::find_if(p.lessons.begin(), p.lessons.end(),
                                     [&](const PlannedLesson& l) { return l.end.instant == t->instant(); });
          if (at_end == p.lessons.end()) continue;
          ev.kind = "exit_ok";
          ev.planned_end_at = at_end->end;
        }
      }
    } else {
      const DayPerson& dp = day_people.at(person);
      if (!unplanned_shown(person, dp)) continue;
      ev.kind = "no_plan";
      ev.direction = is_first ? "entry" : first_entry ? "exit" : a.type;
      ev.display_name = choose_display_name(*dp.full_name, dp.full_name_plain, screen.name_display);
      ev.role = static_cast<std::int32_t>(dp.individual_type.value_or(0));
    }
    out.events.push_back(std::move(ev));
  }

  // People seen today without a plan.
  if (show_no_plan) {
    std::vector<std::pair<std::string, NoPlanRow>> rows;
    for (const auto& person : day_order) {
      const DayPerson& dp = day_people.at(person);
      if (planned.contains(person) || !unplanned_shown(person, dp) || dp.activities.empty()) continue;
      const PersonDay day = person_day(dp.activities);
      if (!day.first) continue;
      NoPlanRow row;
      row.person_uuid = person;
      row.display_name = choose_display_name(*dp.full_name, dp.full_name_plain, screen.name_display);
      row.role = static_cast<std::int32_t>(dp.individual_type.value_or(0));
      row.entry_at = day.first->time;
      const bool inside = !first_entry && day.last_is_entry;
      if (!inside && day.last_exit) row.exit_at = day.last_exit->time;
      row.activity_count = static_cast<std::int64_t>(dp.activities.size());
      rows.emplace_back(dp.activities[day.last_index].time, std::move(row));
    }
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    if (rows.size() > kPlanControlNoPlanRows) rows.resize(kPlanControlNoPlanRows);
    for (auto& [key, row] : rows) out.no_plan_rows.push_back(std::move(row));
  }
  return out;
}

}  // namespace quorel::screens
