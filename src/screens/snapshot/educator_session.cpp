#include "db/pool.hpp"
#include "db/queries/sql_builder.hpp"
#include "screens/snapshot/builders.hpp"
#include "screens/snapshot/session.hpp"
#include "screens/snapshot/texts.hpp"
#include "screens/snapshot_steps.hpp"
#include "util/calendar.hpp"

#include <algorithm>
#include <set>
#include <span>
#include <string_view>

namespace quorel::screens {

namespace {

// The grace after a session that an educator's screen allows, in minutes.
constexpr std::int64_t kSessionMaxExtraMinutes = 10;
constexpr std::size_t kRecentActivityRows = 30;

struct EducatorLessonRow {
  std::int64_t plan_id = 0;
  std::string start;
  std::optional<std::string> extra;  // actual start (camera lessons) or the kind's name (others)
  std::optional<std::string> student;
  std::optional<std::string> full_name;
  std::optional<std::string> full_name_plain;
};

// Consecutive rows of one plan make one lesson; a plan whose start does not read is dropped.
template <class OnLesson>
void educator_lessons_of(std::vector<EducatorLessonRow>& rows, NameDisplay display, OnLesson&& on_lesson) {
  std::size_t i = 0;
  while (i < rows.size()) {
    std::size_t j = i;
    while (j < rows.size() && rows[j].plan_id == rows[i].plan_id) ++j;
    if (auto start = util::parse_rfc3339(rows[i].start)) {
      SessionLesson lesson;
      lesson.plan_id = rows[i].plan_id;
      lesson.start = *start;
      for (std::size_t k = i; k < j; ++k) {
        if (!rows[k].student) continue;
        lesson.student_uuids.push_back(*rows[k].student);
        lesson.student_names.push_back(choose_display_name(rows[k].full_name.value_or(""), rows[k].full_name_plain,
                                                           display));
      }
      on_lesson(std::move(lesson), rows[i].extra);
    }
    i = j;
  }
}

db::Result<std::vector<EducatorLessonRow>> read_educator_lessons(db::Connection& c, std::string_view sql,
                                                                 const std::string& today,
                                                                 const std::string& educator) {
  std::vector<EducatorLessonRow> out;
  auto st = c.prepare(sql, today, educator);
  if (!st) return std::unexpected(st.error());
  auto r = each_row<std::int64_t, std::string, std::optional<std::string>, std::optional<std::string>,
                    std::optional<std::string>, std::optional<std::string>>(*st, [&](auto&& row) {
    auto& [id, start, extra, student, full, plain] = row;
    out.push_back(EducatorLessonRow{id, std::move(start), std::move(extra), std::move(student), std::move(full),
                                    std::move(plain)});
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

std::string join_texts(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

// `piece` bound as the list of an `IN (` that `q` ends with (joined by `separator`), then
// `after_list` and the bounds of the day from `today` on `column`.
void push_people_of_day(db::SqlBuilder& q, std::span<const std::string> piece, std::string_view separator,
                        std::string_view after_list, std::string_view column, const std::string& today) {
  for (std::size_t i = 0; i < piece.size(); ++i) {
    if (i) q.push(separator);
    q.bind(piece[i]);
  }
  q.push(after_list).push(column).push(" >= ");
  q.bind(today);
  q.push(" AND ").push(column).push(" < (");
  q.bind(today);
  q.push(" || '~')");
}

}  // namespace

SnapshotResult<EducatorSessionSnapshot> build_educator_session_snapshot(db::Pool& pool, const ScreenRecord& screen,
                                                                        util::TimePoint now) {
  const ScreenSettings settings(screen.config_json);
  const std::string today = snapshot_today(now);
  const auto educator_uuid = settings.text("educator_uuid");
  if (!educator_uuid || educator_uuid->empty()) return educator_session_error_payload(now, "", "educator_not_found");

  auto conn = pool.acquire();
  if (!conn) return std::unexpected(db_failure(conn.error()));
  db::Connection& c = **conn;

  // 1. The educator.
  std::optional<PersonName> educator;
  {
    auto st = c.prepare("SELECT full_name, full_name_plain, individual_type\nFROM individuals WHERE uuid = ?1",
                        *educator_uuid);
    if (!st) return std::unexpected(db_failure(st.error()));
    auto r = each_row<std::optional<std::string>, std::optional<std::string>, std::optional<std::int64_t>>(
        *st, [&](auto&& row) {
          educator = PersonName{std::get<0>(row).value_or(""), std::move(std::get<1>(row)), std::get<2>(row)};
          return false;
        });
    if (!r) return std::unexpected(db_failure(r.error()));
  }
  if (!educator) return educator_session_error_payload(now, *educator_uuid, "educator_not_found");
  if (educator->individual_type != 2) return educator_session_error_payload(now, *educator_uuid, "educator_role_invalid");

  const std::int64_t extra_min = settings.minutes("exit_extra_min", 2, 0, kSessionMaxExtraMinutes);
  const bool first_entry = settings.first_entry_mode();

  EducatorSessionSnapshot out;
  out.today = util::local_date(now);
  out.educator_uuid = *educator_uuid;
  out.educator_display = choose_display_name(educator->full_name, educator->full_name_plain, screen.name_display);
  out.server_time = util::at_utc(now);
  out.config = settings.value();

  // 2. Camera lessons and 3. sessions.
  auto camera_rows = read_educator_lessons(
      c,
      "SELECT p.id,\n"
      "COALESCE(p.actual_start_at, p.expected_start_at, p.start_at),\n"
      "p.actual_start_at,\n"
      "ps.student_zuv_uuid,\n"
      "i.full_name,\n"
      "i.full_name_plain\n"
      "FROM plans p\n"
      "LEFT JOIN plan_students ps\n"
      "ON ps.plan_id = p.id\n"
      "AND ps.student_zuv_uuid IS NOT NULL AND ps.student_zuv_uuid <> ''\n"
      "LEFT JOIN individuals i ON i.uuid = ps.student_zuv_uuid\n"
      "WHERE p.start_at >= ?1 AND p.start_at < (?1 || '~')\n"
      "AND p.educator_zuv_uuid = ?2\n"
      "AND COALESCE((SELECT lk.camera_check FROM lesson_kinds lk WHERE lk.id = p.lesson_kind_id), 1) = 1\n"
      "ORDER BY COALESCE(p.actual_start_at, p.expected_start_at, p.start_at) ASC, p.id, ps.id",
      today, *educator_uuid);
  if (!camera_rows) return std::unexpected(db_failure(camera_rows.error()));
  std::vector<SessionLesson> lessons;
  std::set<std::string> camera_students;
  educator_lessons_of(*camera_rows, screen.name_display, [&](SessionLesson lesson, const std::optional<std::string>& actual) {
    lesson.has_actual_start = actual.has_value();
    camera_students.insert(lesson.student_uuids.begin(), lesson.student_uuids.end());
    lessons.push_back(std::move(lesson));
  });
  const std::vector<Session> sessions = group_sessions(std::move(lessons));

  // 4. The educator's presence.
  std::vector<DayActivity> educator_acts;
  {
    auto st = c.prepare(
        "SELECT uuid, activity_time FROM activities\n"
        "WHERE individual_uuid = ?1\n"
        "AND activity_time >= ?2 AND activity_time < (?2 || '~')\n"
        "ORDER BY activity_time ASC, uuid ASC",
        *educator_uuid, today);
    if (!st) return std::unexpected(db_failure(st.error()));
    auto r = each_row<std::string, std::string>(*st, [&](auto&& row) {
      educator_acts.push_back(DayActivity{std::move(std::get<0>(row)), {}, std::move(std::get<1>(row))});
    });
    if (!r) return std::unexpected(db_failure(r.error()));
  }
  const PersonDay educator_day = person_day(educator_acts);
  const auto educator_entry = activity_instant(educator_day.first);
  const auto educator_exit = activity_instant(educator_day.last_exit);
  if (educator_entry) out.educator_entry_at = util::at_local(educator_entry->instant);
  if (educator_exit) out.educator_exit_at = util::at_local(educator_exit->instant);

  // 5. The day's scenario.
  const ScenarioDecision decision =
      educator_scenario(now, sessions, extra_min, educator_entry.has_value(), educator_exit.has_value());
  out.status = std::string(scenario_name(decision.scenario));

  // 6. and 12. Lessons without camera tracking: their count, the next one, and their cards.
  auto camera_less_rows = read_educator_lessons(
      c,
      "SELECT p.id,\n"
      "COALESCE(p.actual_start_at, p.expected_start_at, p.start_at),\n"
      "lk.name,\n"
      "ps.student_zuv_uuid,\n"
      "i.full_name,\n"
      "i.full_name_plain\n"
      "FROM plans p\n"
      "LEFT JOIN lesson_kinds lk ON lk.id = p.lesson_kind_id\n"
      "LEFT JOIN plan_students ps\n"
      "ON ps.plan_id = p.id\n"
      "AND ps.student_zuv_uuid IS NOT NULL AND ps.student_zuv_uuid <> ''\n"
      "LEFT JOIN individuals i ON i.uuid = ps.student_zuv_uuid\n"
      "WHERE p.start_at >= ?1 AND p.start_at < (?1 || '~')\n"
      "AND p.educator_zuv_uuid = ?2\n"
      "AND COALESCE((SELECT lk2.camera_check FROM lesson_kinds lk2 WHERE lk2.id = p.lesson_kind_id), 1) = 0\n"
      "ORDER BY 2 ASC, p.id, ps.id",
      today, *educator_uuid);
  if (!camera_less_rows) return std::unexpected(db_failure(camera_less_rows.error()));
  std::vector<std::pair<util::TimePoint, EducatorSession>> exempt_cards;
  std::optional<util::OffsetInstant> next_camera_less;
  educator_lessons_of(*camera_less_rows, screen.name_display,
                      [&](SessionLesson lesson, const std::optional<std::string>& kind_name) {
                        const auto end = plus_seconds(lesson.start, kLessonSeconds);
                        if (end.instant > now && (!next_camera_less || lesson.start.instant < next_camera_less->instant))
                          next_camera_less = lesson.start;
                        EducatorSession card;
                        card.lesson_ids = {lesson.plan_id};
                        card.start_at = util::at_local(lesson.start.instant);
                        card.plan_end_at = util::at_local(end.instant);
                        card.effective_end_at = card.plan_end_at;
                        card.student_uuids = std::move(lesson.student_uuids);
                        card.student_names = std::move(lesson.student_names);
                        card.display_label = std::string(texts::kNoCameraLabel);
                        card.exempt = true;
                        card.kind_name = kind_name;
                        exempt_cards.emplace_back(lesson.start.instant, std::move(card));
                      });

  // 7. The action message of the active session.
  const bool has_active = decision.scenario == SessionScenario::session_active ||
                          decision.scenario == SessionScenario::session_completed;
  if (has_active && decision.current) {
    const Session& active = sessions[*decision.current];
    auto next = load_next_lessons(c, active, today, *educator_uuid, screen.name_display);
    if (!next) return std::unexpected(db_failure(next.error()));
    auto [code, lines] = next_lesson_notes(active, *next);
    out.action_message.scenario = std::move(code);
    out.action_message.lines = std::move(lines);
  }

  // 8. The status message.
  using S = SessionScenario;
  switch (decision.scenario) {
    case S::no_plans_today:
      out.status_message = exempt_cards.empty()
                               ? std::string(texts::kStatusNoPlans)
                               : fill_text(texts::kStatusNoCameraPlans,
                                           {{"{n}", wire::i64_to_string(static_cast<std::int64_t>(exempt_cards.size()))}});
      break;
    case S::educator_entry_late: out.status_message = std::string(texts::kStatusEntryLate); break;
    case S::educator_entry_pending:
      out.status_message = fill_text(texts::kStatusEntryPending, {{"{time}", clock_text(sessions.front().start())}});
      break;
    case S::session_active: out.status_message = join_texts(out.action_message.lines, " "); break;
    case S::session_completed:
      out.status_message = std::string(texts::kStatusCompletedHead) + join_texts(out.action_message.lines, " ");
      break;
    case S::between_short:
    case S::between_long: {
      const Session& next = sessions[decision.next.value_or(0)];
      const std::string names = join_texts(next.student_names, ", ");
      const std::string time = clock_text(next.start());
      const std::int64_t secs = whole_seconds(now, next.start().instant);
      const std::string gap = format_gap_minutes(std::max<std::int64_t>(0, secs / 60));
      if (decision.scenario == S::between_long) {
        out.status_message = fill_text(texts::kStatusBetweenLong, {{"{time}", time}, {"{names}", names}, {"{gap}", gap}});
      } else if (secs <= 59) {
        out.status_message = fill_text(texts::kStatusAboutToStart, {{"{names}", names}, {"{time}", time}});
      } else {
        out.status_message = fill_text(texts::kStatusBetweenShort, {{"{gap}", gap}, {"{names}", names}, {"{time}", time}});
      }
      break;
    }
    case S::educator_exit_pending:
    case S::day_done:
      if (next_camera_less) {
        out.status_message = fill_text(texts::kStatusCameraLessLeft, {{"{time}", clock_text(*next_camera_less)}});
      } else {
        out.status_message = std::string(decision.scenario == S::day_done ? texts::kStatusDayDone
                                                                          : texts::kStatusExitPending);
      }
      break;
  }

  // 9. The camera students' activities.
  std::unordered_map<std::string, std::vector<DayActivity>> student_acts;
  const std::vector<std::string> students(camera_students.begin(), camera_students.end());
  auto r = db::for_each_chunk<std::string>(students, [&](std::span<const std::string> piece) -> db::Result<void> {
    db::SqlBuilder q("SELECT individual_uuid, uuid, activity_time FROM activities\nWHERE individual_uuid IN (");
    push_people_of_day(q, piece, ", ", ") AND ", "activity_time", today);
    q.push(" ORDER BY activity_time ASC, uuid ASC");
    auto st = q.prepare(c);
    if (!st) return std::unexpected(st.error());
    return each_row<std::string, std::string, std::string>(*st, [&](auto&& row) {
      student_acts[std::move(std::get<0>(row))].push_back(
          DayActivity{std::move(std::get<1>(row)), {}, std::move(std::get<2>(row))});
    });
  });
  if (!r) return std::unexpected(db_failure(r.error()));

  // 10. and 11. The session cards.
  std::vector<std::pair<util::TimePoint, EducatorSession>> cards;
  for (std::size_t si = 0; si < sessions.size(); ++si) {
    const Session& session = sessions[si];
    const auto start = session.start();
    const auto planned_end = session.planned_end();
    EducatorSession card;
    std::vector<bool> has_entry;
    int best_state = 0;
    std::int64_t best_minutes = 0;
    int best_priority = -1;
    for (std::size_t k = 0; k < session.student_uuids.size(); ++k) {
      const std::string& uuid = session.student_uuids[k];
      auto a = student_acts.find(uuid);
      const PersonDay day = a == student_acts.end() ? PersonDay{} : person_day(a->second);
      const auto entry = activity_instant(day.first);
      const auto exit = activity_instant(day.last_exit);
      card.student_attendance.push_back(StudentAttendanceRow{
          uuid, k < session.student_names.size() ? session.student_names[k] : std::string(), entry.has_value()});
      has_entry.push_back(entry.has_value());
      auto [state, minutes] =
          lesson_line_state(now, start.instant, planned_end.instant, entry ? std::optional(entry->instant) : std::nullopt,
                            exit ? std::optional(exit->instant) : std::nullopt);
      if (lesson_line_priority(state) > best_priority) {
        best_priority = lesson_line_priority(state);
        best_state = state;
        best_minutes = minutes;
      }
    }
    const bool is_active = decision.current == si && decision.scenario == S::session_active;
    if (is_active && best_state != 6 && best_state != 7 && best_state != 8) {
      card.display_label = lesson_line_label(5, 0);
    } else {
      card.display_label = lesson_line_label(best_state, best_minutes);
    }
    card.started = !session.student_uuids.empty() &&
                   std::all_of(has_entry.begin(), has_entry.end(), [](bool b) { return b; }) &&
                   session.lessons.front().has_actual_start;
    const bool single = session.student_names.size() == 1;
    if (start.instant > now) {
      card.next_lesson_notes = collect_face_recognition_notices(session.student_names, has_entry, single);
    } else {
      auto next = load_next_lessons(c, session, today, *educator_uuid, screen.name_display);
      if (!next) return std::unexpected(db_failure(next.error()));
      card.next_lesson_notes = next_lesson_note_lines(session.student_names, *next, 0, next->size(), single);
    }
    card.breaks = format_breaks(lesson_breaks(session.lessons));
    for (const auto& l : session.lessons) card.lesson_ids.push_back(l.plan_id);
    card.start_at = util::at_local(start.instant);
    card.plan_end_at = util::at_local(planned_end.instant);
    card.effective_end_at = util::at_local(session.effective_end(extra_min).instant);
    card.student_uuids = session.student_uuids;
    card.student_names = session.student_names;
    if (has_active && decision.current == si) out.active_session = card;
    cards.emplace_back(start.instant, std::move(card));
  }
  for (auto& c2 : exempt_cards) cards.push_back(std::move(c2));
  std::stable_sort(cards.begin(), cards.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  out.sessions.reserve(cards.size());
  for (auto& [at, card] : cards) out.sessions.push_back(std::move(card));

  // 13. The people the screen follows.
  out.relevant_uuids.push_back(*educator_uuid);
  for (const auto& s : camera_students)
    if (s != *educator_uuid) out.relevant_uuids.push_back(s);

  // 14. and 15. Their recent activities.
  auto first_times = load_first_activity_times(c, today);
  if (!first_times) return std::unexpected(db_failure(first_times.error()));
  auto planned = load_planned_exit_times(c, today);
  if (!planned) return std::unexpected(db_failure(planned.error()));
  auto exempt = load_exempt_people(c, today);
  if (!exempt) return std::unexpected(db_failure(exempt.error()));

  struct Recent {
    std::string uuid, person, type, time, full;
    std::optional<std::string> plain;
  };
  std::vector<Recent> recent;
  r = db::for_each_chunk<std::string>(out.relevant_uuids, [&](std::span<const std::string> piece) -> db::Result<void> {
    db::SqlBuilder q(
        "SELECT a.uuid, a.individual_uuid, a.activity_type, a.activity_time,\n"
        "COALESCE(i.full_name, ''), i.full_name_plain\n"
        "FROM activities a\n"
        "LEFT JOIN individuals i ON i.uuid = a.individual_uuid\n"
        "WHERE a.individual_uuid IN (");
    push_people_of_day(q, piece, ",", ")\nAND ", "a.activity_time", today);
    q.push("\nORDER BY a.activity_time DESC LIMIT 30");
    auto st = q.prepare(c);
    if (!st) return std::unexpected(st.error());
    return each_row<std::string, std::string, std::string, std::string, std::string, std::optional<std::string>>(
        *st, [&](auto&& row) {
          auto& [uuid, person, type, time, full, plain] = row;
          recent.push_back(Recent{std::move(uuid), std::move(person), std::move(type), std::move(time), std::move(full),
                                  std::move(plain)});
        });
  });
  if (!r) return std::unexpected(db_failure(r.error()));
  // Several pieces each bring their newest 30: the day's newest 30 over all of them.
  std::stable_sort(recent.begin(), recent.end(), [](const Recent& a, const Recent& b) { return a.time > b.time; });
  if (recent.size() > kRecentActivityRows) recent.resize(kRecentActivityRows);
  for (auto& a : recent) {
    RecentActivityRow row;
    row.display_name = choose_display_name(a.full, a.plain, screen.name_display);
    auto f = first_times->find(a.person);
    if (first_entry) {
      row.direction = f != first_times->end() && f->second == a.time ? "entry" : "exit";
    } else {
      row.direction = a.type;
    }
    if (f != first_times->end()) row.first_entry_at = f->second;
    if (auto p = planned->find(a.person); p != planned->end()) row.planned_exit_at = p->second;
    row.has_exempt_plan = exempt->contains(a.person);
    row.uuid = std::move(a.uuid);
    row.individual_uuid = std::move(a.person);
    row.time = std::move(a.time);
    out.recent_activities.push_back(std::move(row));
  }
  return out;
}

}  // namespace quorel::screens
