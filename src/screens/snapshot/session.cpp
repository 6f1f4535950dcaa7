#include "screens/snapshot/session.hpp"

#include "db/queries/row.hpp"
#include "db/queries/sql_builder.hpp"
#include "screens/snapshot/texts.hpp"
#include "util/calendar.hpp"

#include <algorithm>
#include <unordered_map>

namespace quorel::screens {

namespace {

constexpr std::array<std::string_view, 9> kScenarioNames = {
    "no_plans_today", "educator_entry_late", "educator_entry_pending", "session_active", "session_completed",
    "between_short",  "between_long",        "educator_exit_pending",  "day_done",
};

constexpr std::array<int, 10> kLinePriority = {10, 50, 60, 80, 100, 30, 40, 70, 90, 20};

std::int64_t session_whole_minutes(util::TimePoint from, util::TimePoint to) {
  return std::max<std::int64_t>(0, whole_seconds(from, to) / 60);
}

std::vector<std::string> sorted_copy(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

std::string fill_text(std::string_view tpl, std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out;
  out.reserve(tpl.size() + 32);
  std::size_t at = 0;
  while (at < tpl.size()) {
    bool replaced = false;
    if (tpl[at] == '{') {
      for (const auto& [key, value] : values) {
        if (tpl.substr(at).starts_with(key)) {
          out.append(value);
          at += key.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out.push_back(tpl[at++]);
  }
  return out;
}

util::OffsetInstant Session::planned_end() const { return plus_seconds(lessons.back().start, kLessonSeconds); }

util::OffsetInstant Session::effective_end(std::int64_t exit_extra_min) const {
  return plus_seconds(planned_end(), exit_extra_min * 60);
}

std::vector<Session> group_sessions(std::vector<SessionLesson> lessons) {
  std::stable_sort(lessons.begin(), lessons.end(),
                   [](const SessionLesson& a, const SessionLesson& b) { return a.start.instant < b.start.instant; });
  std::vector<Session> out;
  for (auto& lesson : lessons) {
    if (!out.empty()) {
      const SessionLesson& last = out.back().lessons.back();
      const auto limit = last.start.instant + std::chrono::seconds(kLessonSeconds + 600);
      if (sorted_copy(lesson.student_uuids) == sorted_copy(last.student_uuids) && lesson.start.instant <= limit) {
        out.back().lessons.push_back(std::move(lesson));
        continue;
      }
    }
    Session s;
    s.student_uuids = lesson.student_uuids;
    s.student_names = lesson.student_names;
    s.lessons.push_back(std::move(lesson));
    out.push_back(std::move(s));
  }
  return out;
}

std::string_view scenario_name(SessionScenario s) { return kScenarioNames[static_cast<std::size_t>(s)]; }

ScenarioDecision educator_scenario(util::TimePoint now, const std::vector<Session>& sessions,
                                   std::int64_t exit_extra_min, bool entry_recorded, bool exit_recorded) {
  using S = SessionScenario;
  if (sessions.empty()) return {S::no_plans_today, {}, {}};
  if (!entry_recorded) {
    return {now >= sessions.front().start().instant ? S::educator_entry_late : S::educator_entry_pending, {}, {}};
  }
  const auto minute = std::chrono::seconds(60);
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const auto s = sessions[i].start().instant;
    const auto g = sessions[i].effective_end(exit_extra_min).instant;
    if (s <= now && now < g) return {S::session_active, i, {}};
    const bool has_next = i + 1 < sessions.size();
    if (g <= now && now < g + minute && (!has_next || now < sessions[i + 1].start().instant)) {
      return {S::session_completed, i, has_next ? std::optional(i + 1) : std::nullopt};
    }
  }
  for (std::size_t j = 0; j < sessions.size(); ++j) {
    const auto s = sessions[j].start().instant;
    if (now < s) {
      return {s - now <= std::chrono::seconds(1800) ? S::between_short
                                                                                        : S::between_long,
              {}, j};
    }
  }
  const auto last_g = sessions.back().effective_end(exit_extra_min).instant;
  if (exit_recorded || now < last_g + minute) return {S::day_done, {}, {}};
  return {S::educator_exit_pending, {}, {}};
}

std::pair<int, std::int64_t> lesson_line_state(util::TimePoint now, util::TimePoint start, util::TimePoint end,
                                               std::optional<util::TimePoint> entry, std::optional<util::TimePoint> exit) {
  if (now < start) return {9, 0};
  if (now < end) {
    if (!entry) {
      if (now - start >= std::chrono::seconds(1200)) return {8, 0};
      return {7, session_whole_minutes(start, now)};
    }
    if (*entry <= start) return {5, 0};
    return {6, session_whole_minutes(start, *entry)};
  }
  if (!entry) return {4, 0};
  if (*entry >= end) return {8, 0};
  if (!exit) return {3, 0};
  if (*exit <= start) return {8, 0};
  if (*exit < end) return {2, session_whole_minutes(*exit, end)};
  if (*entry <= start) return {0, 0};
  return {1, session_whole_minutes(start, *entry)};
}

std::string lesson_line_label(int state, std::int64_t minutes) {
  if (state < 0 || state > 9) state = 0;
  const std::string n = wire::i64_to_string(minutes);
  return fill_text(texts::kLessonLineLabels[static_cast<std::size_t>(state)], {{"{n}", n}});
}

int lesson_line_priority(int state) {
  return state >= 0 && state <= 9 ? kLinePriority[static_cast<std::size_t>(state)] : 0;
}

std::pair<std::string, std::optional<std::int64_t>> plan_lesson_status(util::TimePoint now, util::TimePoint start,
                                                                       util::TimePoint end,
                                                                       std::optional<util::TimePoint> entry,
                                                                       std::optional<util::TimePoint> exit,
                                                                       bool keep_in_progress) {
  if (!entry) {
    if (now < start) return {"upcoming", {}};
    if (now < end) return {"late", {}};
    return {"no_show", {}};
  }
  if (*entry > end) return {"no_show", {}};
  if (!exit || *exit < start) {
    if (keep_in_progress || now < end) return {"in_progress", {}};
    return {"awaiting_exit", {}};
  }
  if (*exit < end) {
    const std::int64_t secs = std::max<std::int64_t>(0, whole_seconds(*exit, end));
    const std::int64_t minutes = (secs + 59) / 60;
    return {now < end ? "early_exit" : "done_early", minutes};
  }
  return {"done_ok", {}};
}

db::Result<std::vector<NextLesson>> load_next_lessons(db::Connection& c, const Session& session,
                                                      const std::string& today, const std::string& educator_uuid,
                                                      NameDisplay name_display) {
  std::vector<NextLesson> out;
  if (session.student_uuids.empty()) return out;
  const std::string bound = time_text(session.planned_end());
  struct Row {
    std::string start;
    std::optional<std::string> educator;
    std::string masked;
    std::optional<std::string> plain;
    std::int64_t cam = 1;
  };
  std::unordered_map<std::string, Row> rows;
  const auto students = distinct_sorted(session.student_uuids);
  auto r = db::for_each_chunk<std::string>(students, [&](std::span<const std::string> piece) -> db::Result<void> {
    db::SqlBuilder q(
        "WITH cands AS (\n"
        "SELECT ps.student_zuv_uuid AS uuid,\n"
        "COALESCE(p.actual_start_at, p.expected_start_at, p.start_at) AS start_at_eff,\n"
        "p.educator_zuv_uuid,\n"
        "COALESCE(i_edu.full_name, '') AS edu_masked,\n"
        "i_edu.full_name_plain AS edu_plain,\n"
        "COALESCE((SELECT lk.camera_check FROM lesson_kinds lk WHERE lk.id = p.lesson_kind_id), 1) AS cam\n"
        "FROM plans p\n"
        "JOIN plan_students ps ON ps.plan_id = p.id\n"
        "LEFT JOIN individuals i_edu ON i_edu.uuid = p.educator_zuv_uuid\n"
        "WHERE ps.student_zuv_uuid IN (");
    for (std::size_t i = 0; i < piece.size(); ++i) {
      if (i) q.push(", ");
      q.bind(piece[i]);
    }
    q.push(") AND COALESCE(p.actual_start_at, p.expected_start_at, p.start_at) > ");
    q.bind(bound);
    q.push(" AND p.start_at >= ");
    q.bind(today);
    q.push(" AND p.start_at < (");
    q.bind(today);
    q.push(
        " || '~')),\n"
        "ranked AS (\n"
        "SELECT *, ROW_NUMBER() OVER (PARTITION BY uuid ORDER BY start_at_eff ASC) AS rn\n"
        "FROM cands\n"
        ")\n"
        "SELECT uuid, start_at_eff, educator_zuv_uuid, edu_masked, edu_plain, cam\n"
        "FROM ranked WHERE rn = 1");
    auto st = q.prepare(c);
    if (!st) return std::unexpected(st.error());
    return each_row<std::string, std::string, std::optional<std::string>, std::string, std::optional<std::string>,
                    std::int64_t>(*st, [&](auto&& row) {
      auto& [uuid, start, educator, masked, plain, cam] = row;
      rows.emplace(std::move(uuid), Row{std::move(start), std::move(educator), std::move(masked), std::move(plain), cam});
    });
  });
  if (!r) return std::unexpected(r.error());

  const std::size_t n = std::min(session.student_uuids.size(), session.student_names.size());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    NextLesson nl{session.student_uuids[i], session.student_names[i], std::nullopt};
    if (auto it = rows.find(nl.uuid); it != rows.end()) {
      if (auto start = util::parse_rfc3339(it->second.start)) {
        NextLessonInfo info;
        info.start = *start;
        info.educator_uuid = it->second.educator;
        info.same_educator = it->second.educator && *it->second.educator == educator_uuid;
        info.educator_display = choose_display_name(it->second.masked, it->second.plain, name_display);
        info.camera = it->second.cam != 0;
        nl.next = std::move(info);
      }
    }
    out.push_back(std::move(nl));
  }
  return out;
}

std::pair<std::string, std::vector<std::string>> next_lesson_notes(const Session& session,
                                                                   const std::vector<NextLesson>& next) {
  std::pair<std::string, std::vector<std::string>> out;
  const auto nominal_end = session.planned_end().instant;
  const std::size_t n = std::min(session.student_names.size(), next.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& name = session.student_names[i];
    const auto& info = next[i].next;
    std::string code;
    if (!info) {
      code = "z";
      out.second.push_back(fill_text(texts::kNoteNone, {{"{name}", name}}));
    } else {
      const std::string time = clock_text(info->start);
      if (!info->camera) {
        code = "y";
        out.second.push_back(fill_text(texts::kNoteNoCamera, {{"{name}", name}, {"{time}", time}}));
      } else if (info->same_educator) {
        code = "x";
        const std::string gap = format_gap_minutes(session_whole_minutes(nominal_end, info->start.instant));
        out.second.push_back(
            fill_text(texts::kNoteSameEducator, {{"{name}", name}, {"{time}", time}, {"{gap}", gap}}));
      } else {
        code = "y";
        out.second.push_back(
            fill_text(texts::kNoteOtherEducator, {{"{educator}", info->educator_display}, {"{time}", time}}));
      }
    }
    if (i == 0) out.first = code;
  }
  return out;
}

std::vector<std::string> next_lesson_note_lines(const std::vector<std::string>& names,
                                                const std::vector<NextLesson>& next, std::size_t first,
                                                std::size_t last, bool compact) {
  std::vector<std::string> out;
  last = std::min({last, names.size(), next.size()});
  for (std::size_t i = first; i < last; ++i) {
    const std::string& name = names[i];
    const auto& info = next[i].next;
    if (!info) {
      out.push_back(compact ? std::string(texts::kLineNoneCompact) : fill_text(texts::kLineNoneNamed, {{"{name}", name}}));
      continue;
    }
    const std::string time = clock_text(info->start);
    if (!info->camera) {
      out.push_back(fill_text(compact ? texts::kLineNoCameraCompact : texts::kLineNoCameraNamed,
                              {{"{name}", name}, {"{time}", time}}));
    } else if (info->same_educator) {
      out.push_back(fill_text(compact ? texts::kLineSameCompact : texts::kLineSameNamed,
                              {{"{name}", name}, {"{time}", time}}));
    } else {
      out.push_back(fill_text(compact ? texts::kLineOtherCompact : texts::kLineOtherNamed,
                              {{"{name}", name}, {"{time}", time}, {"{educator}", info->educator_display}}));
    }
  }
  return out;
}

std::string format_gap_minutes(std::int64_t m) {
  if (m < 60) return wire::i64_to_string(m) + " dk";
  if (m % 60 == 0) return wire::i64_to_string(m / 60) + " sa";
  return wire::i64_to_string(m / 60) + " sa " + wire::i64_to_string(m % 60) + " dk";
}

std::vector<std::pair<util::OffsetInstant, util::OffsetInstant>> lesson_breaks(const std::vector<SessionLesson>& lessons) {
  std::vector<std::pair<util::OffsetInstant, util::OffsetInstant>> out;
  for (std::size_t i = 1; i < lessons.size(); ++i) {
    out.emplace_back(plus_seconds(lessons[i - 1].start, kLessonSeconds), lessons[i].start);
  }
  return out;
}

std::vector<std::vector<util::OffsetInstant>> format_breaks(
    const std::vector<std::pair<util::OffsetInstant, util::OffsetInstant>>& breaks) {
  std::vector<std::vector<util::OffsetInstant>> out;
  out.reserve(breaks.size());
  for (const auto& [a, b] : breaks) out.push_back({util::at_local(a.instant), util::at_local(b.instant)});
  return out;
}

std::optional<util::OffsetInstant> activity_instant(const std::optional<ActivityRef>& activity) {
  if (!activity) return std::nullopt;
  return activity->time.value();
}

EducatorSessionSnapshot educator_session_error_payload(util::TimePoint now, std::string educator_uuid,
                                                       std::string error_code) {
  EducatorSessionSnapshot s;
  s.today = util::local_date(now);
  s.educator_uuid = std::move(educator_uuid);
  s.server_time = util::at_utc(now);
  s.status = std::string(scenario_name(SessionScenario::no_plans_today));
  s.error = std::move(error_code);
  s.config = nlohmann::json::object();
  return s;
}

util::OffsetInstant screen_access_expiry(const std::vector<util::OffsetInstant>& entries, std::int64_t minutes) {
  const util::OffsetInstant& last = entries.back();
  return {last.instant + std::chrono::seconds(kLessonSeconds) + std::chrono::minutes(minutes), last.offset};
}

}  // namespace quorel::screens
