#include "plan_check/checks.hpp"

#include "attendance/day.hpp"
#include "db/pool.hpp"
#include "db/queries/activities.hpp"
#include "db/queries/people.hpp"
#include "util/calendar.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace quorel::plan_check {

namespace {

using std::chrono::sys_days;

// 92 days less one second: a range of 92 dates spans 91 days and passes.
constexpr std::int64_t kMaxRangeSeconds = 7948799;
// A stay shorter than this is not worth a coverage row.
constexpr std::chrono::seconds kCoverageMinStay{2400};

std::optional<util::TimePoint> check_instant(const std::string& text) {
  auto parsed = util::parse_rfc3339(text);
  if (!parsed) return std::nullopt;
  return parsed->instant;
}

// The hours and minutes of a stored time text; a text that does not hold them whole is kept whole.
std::string check_clock_cut(const std::string& text) { return std::string(util::clock_part(text).value_or(text)); }

// One student's place in a lesson of the day: all the coverage check needs of the day's plans.
struct CoverageSeat {
  bool camera = true;
  std::optional<std::string> student;
};

CoverageDay coverage_of_seats(const std::unordered_set<std::string>& active_students,
                              const std::vector<db::PresenceSpanRow>& spans, const std::vector<CoverageSeat>& seats) {
  std::unordered_set<std::string> covered;
  std::unordered_map<std::string, std::uint32_t> exempt;
  for (const auto& seat : seats) {
    if (!seat.student) continue;
    if (seat.camera) {
      covered.insert(*seat.student);
    } else {
      ++exempt[*seat.student];
    }
  }
  CoverageDay day;
  for (const auto& span : spans) {
    if (!active_students.contains(span.uuid)) continue;
    ++day.present;
    if (covered.contains(span.uuid) || !span.last_seen) continue;
    auto first = check_instant(span.first_seen);
    auto last = check_instant(*span.last_seen);
    if (first && last && *last - *first < kCoverageMinStay) continue;
    auto ex = exempt.find(span.uuid);
    day.rows.push_back({span.uuid, check_clock_cut(span.first_seen), check_clock_cut(*span.last_seen),
                        span.last_exit_at && *span.last_exit_at == *span.last_seen,
                        ex == exempt.end() ? 0U : ex->second});
  }
  std::ranges::sort(day.rows, [](const CoverageRow& a, const CoverageRow& b) {
    return std::tie(a.first_entry, a.uuid) < std::tie(b.first_entry, b.uuid);
  });
  return day;
}

// The day's seats straight from the tables, with the day plans' own rules (a plan without lesson
// kind is camera-checked; a student without uuid is found by a unique identity number): the whole
// plan row with names and services is not needed here, and reading it was most of the check.
db::Result<std::vector<CoverageSeat>> select_coverage_seats(db::Connection& c, const std::string& day) {
  std::vector<CoverageSeat> seats;
  auto prepared = c.prepare_cached(
      "SELECT COALESCE(k.camera_check, 1), COALESCE(ps.student_zuv_uuid, tc.uuid)\n"
      "FROM plans p\n"
      "JOIN plan_students ps ON ps.plan_id = p.id\n"
      "LEFT JOIN lesson_kinds k ON k.id = p.lesson_kind_id\n"
      "LEFT JOIN individuals tc ON ps.student_zuv_uuid IS NULL\n"
      "  AND tc.identity_number_plain = ps.student_identity_number\n"
      "  AND tc.merged_into_uuid IS NULL\n"
      "  AND NOT EXISTS (SELECT 1 FROM individuals other WHERE other.merged_into_uuid IS NULL\n"
      "                  AND other.identity_number_plain = tc.identity_number_plain AND other.uuid <> tc.uuid)\n"
      "WHERE p.start_at >= ?1 AND p.start_at < (?1 || '~')");
  if (!prepared) return std::unexpected(prepared.error());
  db::Statement& st = **prepared;
  const db::ResetOnExit reset{st};
  if (auto bound = st.bind_all(day); !bound) return std::unexpected(bound.error());
  while (true) {
    auto row = st.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    seats.push_back({st.column_int64(0) != 0,
                     st.is_null(1) ? std::nullopt : std::optional<std::string>(st.column_text(1))});
  }
  return seats;
}

}  // namespace

std::expected<std::vector<std::chrono::year_month_day>, std::string> plan_check_dates(std::chrono::year_month_day start,
                                                                                      std::chrono::year_month_day end) {
  const sys_days first{start};
  const sys_days last{end};
  if (last < first) return std::unexpected(std::string("range_invalid"));
  if (std::chrono::duration_cast<std::chrono::seconds>(last - first).count() > kMaxRangeSeconds) {
    return std::unexpected(std::string("range_too_long"));
  }
  std::vector<std::chrono::year_month_day> dates;
  for (auto d = first; d <= last; d += std::chrono::days{1}) dates.emplace_back(d);
  return dates;
}

FailureCause check_failure_from_error(std::string_view error) {
  static constexpr std::array<std::string_view, 7> kCodes{"no_provider",      "login_failed",      "future_range",
                                                          "no_credentials",   "unknown_provider",  "credentials_error",
                                                          "person_unavailable"};
  if (std::ranges::find(kCodes, error) != kCodes.end()) return {std::string(error), std::nullopt};
  return {"provider_error", std::string(error)};
}

SaatCheckDay build_saat_check_day(const std::vector<lesson_hours::SaatPreviewRow>& rows) {
  SaatCheckDay day;
  for (const auto& row : rows) {
    const std::string& action = row.action;
    if (action == "update") {
      ++(row.low_confidence ? day.low_confidence : day.update);
      day.rows.push_back({row.id, row.tarih, row.slot, row.ogrenci_ad, row.personel_ad, row.current, row.proposed,
                          row.low_confidence});
    } else if (action == "same") {
      ++day.same;
    } else if (action == "locked") {
      ++day.locked;
    } else if (action == "partial") {
      ++day.partial;
    } else if (action == "conflict") {
      ++day.conflict;
    } else if (action == "unmatched") {
      ++day.unmatched;
    } else if (action == "no_actual") {
      ++day.no_actual;
    } else {
      ++day.other;
    }
  }
  return day;
}

SaatCheckDay saat_error_day(std::string error) {
  SaatCheckDay day;
  day.error = std::move(error);
  return day;
}

db::Result<PeopleSets> load_people_sets(db::Pool& pool) {
  auto people = db::select_all_individuals(pool);
  if (!people) return std::unexpected(people.error().to_string());
  PeopleSets sets;
  for (const auto& p : *people) {
    if (p.source == db::IndividualSource::local) sets.local_people.insert(p.uuid);
    if (p.individual_type == 1 && p.source == db::IndividualSource::zuv && p.show_in_planning && !p.deleted_at &&
        !p.merged_into_uuid) {
      sets.active_students.insert(p.uuid);
    }
  }
  return sets;
}

CompletionDay check_completion_day(std::vector<attendance::PlanDraft> drafts,
                                   const std::unordered_set<std::string>& local_people,
                                   std::chrono::year_month_day date, util::TimePoint now) {
  const bool today = util::local_date(now) == date;
  CompletionDay day;
  for (auto& draft : drafts) {
    if (!draft.lesson_kind.camera_check) {
      ++day.exempt;
      continue;
    }
    if (today) {
      if (draft.effective_end_at.instant > now) {
        ++day.pending;
        continue;
      }
    }
    if (draft.cell_status == attendance::AttendanceCellStatus::attended_on_time) {
      ++day.checked;
      continue;
    }
    bool absent = false;
    bool incomplete = false;
    for (const auto& s : draft.students) {
      if (!s.zuv_uuid || local_people.contains(*s.zuv_uuid)) continue;
      absent = absent || s.status == attendance::LessonOutcome::absent;
      incomplete = incomplete || s.status == attendance::LessonOutcome::incomplete;
    }
    if (absent || (incomplete && !today)) {
      ++day.checked;
      day.rows.push_back(std::move(draft));
    } else if (incomplete) {
      ++day.provisional;
    } else {
      ++day.camera_less;
    }
  }
  std::ranges::stable_sort(day.rows, {}, [](const attendance::PlanActualsRow& r) { return r.start_at.instant; });
  return day;
}

CoverageDay check_coverage_day(const std::unordered_set<std::string>& active_students,
                               const std::vector<db::PresenceSpanRow>& spans,
                               const std::vector<db::DayPlan>& plans) {
  std::vector<CoverageSeat> seats;
  for (const auto& plan : plans) {
    for (const auto& s : plan.students) seats.push_back({plan.lesson_kind.lesson_kind_camera, s.student_zuv_uuid});
  }
  return coverage_of_seats(active_students, spans, seats);
}

PlanCheckSummary compute_plan_check_totals(const std::vector<PlanCheckDay>& days) {
  PlanCheckSummary t;
  for (const auto& day : days) {
    ++(day.source || day.saat || day.completion || day.coverage ? t.days : t.days_not_evaluated);
    if (day.source) {
      t.source_lessons += day.source->source_lessons;
      t.quorel_plans += day.source->quorel_plans;
      t.matched += day.source->matched;
      for (const auto& row : day.source->rows) {
        switch (row.kind) {
          case SourceIssueKind::missing: ++t.missing; break;
          case SourceIssueKind::moved: ++t.moved; break;
          case SourceIssueKind::participants: ++t.participants; break;
          case SourceIssueKind::orphan: ++t.orphan; break;
          case SourceIssueKind::unresolved: ++t.unresolved; break;
          case SourceIssueKind::manual_only: ++t.manual_only; break;
        }
      }
    }
    if (day.saat) {
      const auto& s = *day.saat;
      t.saat_update += s.update;
      t.saat_low_confidence += s.low_confidence;
      t.saat_unmatched += s.unmatched;
      t.saat_unwritten += s.unmatched + s.partial + s.locked + s.conflict + s.other;
      if (s.error) ++t.saat_day_errors;
    }
    if (day.completion) {
      const auto& c = *day.completion;
      t.completion_checked += c.checked;
      t.completion_pending += c.pending;
      t.completion_provisional += c.provisional;
      t.completion_camera_less += c.camera_less;
      for (const auto& row : c.rows) {
        ++(row.cell_status == attendance::AttendanceCellStatus::no_activity ? t.no_activity : t.partial);
      }
    }
    if (day.coverage) t.uncovered_students += static_cast<std::uint32_t>(day.coverage->rows.size());
  }
  return t;
}

db::Result<CompletionDay> completion_for_day(db::Pool& pool, std::chrono::year_month_day date,
                                             const std::unordered_set<std::string>& local_people, util::TimePoint now) {
  const bool past = sys_days{date} < sys_days{util::local_date(now)};
  auto drafts = attendance::build_day_drafts(pool, date, past, false);
  if (!drafts) return std::unexpected(drafts.error());
  return check_completion_day(std::move(*drafts), local_people, date, now);
}

db::Result<CoverageDay> coverage_for_day(db::Pool& pool, std::chrono::year_month_day date,
                                         const std::unordered_set<std::string>& active_students) {
  const std::string day_text = util::date_text(date);
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error());
  auto seats = select_coverage_seats(**conn, day_text);
  if (!seats) return std::unexpected(seats.error());
  // Only the active students' spans count, and every active student is a student with a person
  // row: the day is walked for them alone, without listing every student again each day.
  auto spans = db::select_presence_spans_of(**conn, date, active_students);
  if (!spans) return std::unexpected(spans.error());
  return coverage_of_seats(active_students, db::drop_short_exit_pairs(std::move(*spans)), *seats);
}

}  // namespace quorel::plan_check
