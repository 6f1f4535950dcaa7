#include "attendance/drafts.hpp"

#include <algorithm>
#include <chrono>
#include <type_traits>
#include <utility>

namespace quorel::attendance {

namespace {

std::optional<util::OffsetInstant> presence_of(const PresenceMap& map, const std::optional<std::string>& uuid) {
  if (!uuid) return std::nullopt;
  auto it = map.find(*uuid);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

std::optional<util::OffsetInstant> local_of(const std::optional<util::OffsetInstant>& t) {
  if (!t) return std::nullopt;
  return util::at_local(t->instant);
}

LessonOutcome outcome_of(WindowAttendance a) {
  switch (a) {
    case WindowAttendance::absent: return LessonOutcome::absent;
    case WindowAttendance::partial: return LessonOutcome::incomplete;
    case WindowAttendance::full: return LessonOutcome::on_time;
  }
  return LessonOutcome::absent;
}

// A member of a plan row for a draft: copied from a plan the caller keeps, moved from one it
// gives up (Take).
template <bool Take, class T>
decltype(auto) give(T& v) {
  if constexpr (Take) {
    return std::move(v);
  } else {
    return static_cast<const T&>(v);
  }
}

template <bool Take, class S>
std::optional<StudentServiceRef> service_ref(S& s) {
  if (!s) return std::nullopt;
  return StudentServiceRef{s->student_service_id, give<Take>(s->student_service_name),
                           give<Take>(s->student_service_color), s->student_service_active};
}

template <bool Take, class R>
std::optional<StudentReturnRef> return_ref(R& r) {
  if (!r) return std::nullopt;
  return StudentReturnRef{r->student_return_mode, service_ref<Take>(r->return_service),
                          give<Take>(r->student_return_note)};
}

template <bool Take, class K>
LessonKindRef kind_ref(K& k) {
  return LessonKindRef{k.lesson_kind_id,
                       give<Take>(k.lesson_kind_name),
                       k.lesson_kind_camera,
                       k.lesson_kind_flexible,
                       give<Take>(k.lesson_kind_color),
                       give<Take>(k.lesson_kind_color_on_time),
                       give<Take>(k.lesson_kind_color_incomplete),
                       give<Take>(k.lesson_kind_color_absent),
                       k.lesson_kind_active};
}

}  // namespace

LessonKindRef lesson_kind_ref(const db::LessonKindRef& k) { return kind_ref<false>(k); }

void apply_computed_actuals(std::vector<db::DayPlan>& plans, std::span<const ComputedActual> results,
                            const std::unordered_set<std::int64_t>& compute_ids) {
  if (plans.empty() || compute_ids.empty()) return;
  for (auto& plan : plans) {
    if (!compute_ids.contains(plan.id)) continue;
    const ComputedActual* found = nullptr;
    for (const auto& r : results) {
      if (r.plan_id == plan.id) {
        found = &r;
        break;
      }
    }
    if (!found) continue;
    plan.expected_start_at = util::rfc3339_local(found->start.instant);
    plan.shifted_by_plan_id = found->shifted_by_plan_id;
    plan.shifted_by_uuid = found->shifted_by_uuid;
    if (found->incomplete) {
      plan.actual_start_at.reset();
      plan.actual_end_at.reset();
      plan.actual_source.reset();
    } else {
      plan.actual_start_at = util::rfc3339_local(found->start.instant);
      plan.actual_end_at = util::rfc3339_local(plus(found->start, kLessonLength).instant);
      plan.actual_source = std::string(actual_source_text(found->source));
    }
  }
}

namespace {

// The draft of a plan whose start reads as S; `seen(k)` answers the first and last sighting of
// the plan's k-th student, and of its educator for k = -1. With Take the plan's texts that go
// into the draft as they are (stored times, names, services, notes, the lesson kind) are moved
// out of it; its id, start, expected start and shift columns stay.
template <bool Take, class Seen>
void draft_into(PlanDraft& d, std::conditional_t<Take, db::DayPlan&, const db::DayPlan&> plan, const util::OffsetInstant& S,
                const Seen& seen, bool past_day) {
  util::OffsetInstant base = S;
  const auto& stored = plan.actual_start_at ? plan.actual_start_at : plan.expected_start_at;
  if (stored) {
    if (auto t = util::parse_rfc3339(*stored)) base = *t;
  }
  const bool never_computed = !plan.actual_start_at && !plan.expected_start_at;

  d.plan_id = plan.id;
  d.start_at = util::at_local(S.instant);
  d.end_at = util::at_local(plus(S, kLessonLength).instant);
  d.actual_start_at = give<Take>(plan.actual_start_at);
  d.actual_end_at = give<Take>(plan.actual_end_at);
  d.actual_computed_at = give<Take>(plan.actual_computed_at);
  d.actual_source = give<Take>(plan.actual_source);
  d.lesson_kind = kind_ref<Take>(plan.lesson_kind);

  d.educator.zuv_uuid = give<Take>(plan.educator_zuv_uuid);
  d.educator.display_name = give<Take>(plan.educator_display);
  const auto [educator_first, educator_last] = seen(-1);
  d.educator.first_entry_at = local_of(educator_first);
  d.educator.last_exit_at = local_of(educator_last);

  // Each student's sighting is asked again below where needed: it is a look-up by number.
  auto student_seen = [&seen](std::size_t k) { return seen(static_cast<std::ptrdiff_t>(k)); };
  d.students.resize(plan.students.size());
  for (std::size_t k = 0; k < plan.students.size(); ++k) {
    auto& s = plan.students[k];
    auto [first, last] = student_seen(k);
    DraftParticipant& p = d.students[k];
    p.zuv_uuid = give<Take>(s.student_zuv_uuid);
    p.display_name = give<Take>(s.student_display);
    p.first_entry_at = local_of(first);
    p.last_exit_at = local_of(last);
    p.service = service_ref<Take>(s.pickup_service);
    p.service_note = give<Take>(s.student_service_note);
    p.return_service = return_ref<Take>(s.student_return);
  }

  if (plan.lesson_kind.lesson_kind_camera) {
    if (never_computed) {
      // A provisional late start until the day is computed: the latest first sighting within 20
      // minutes of the planned start.
      const util::OffsetInstant limit = plus(S, std::chrono::minutes(20));
      std::optional<util::OffsetInstant> latest;
      auto consider = [&](const std::optional<util::OffsetInstant>& f) {
        if (f && f->instant <= limit.instant && (!latest || latest->instant < f->instant)) latest = f;
      };
      consider(educator_first);
      for (std::size_t k = 0; k < d.students.size(); ++k) consider(student_seen(k).first);
      if (latest && base.instant < latest->instant) base = *latest;
    }
    const util::OffsetInstant start = floor_minute(base);
    const util::OffsetInstant end = plus(start, kLessonLength);
    d.effective_start_at = util::at_local(start.instant);
    d.effective_end_at = util::at_local(end.instant);
    d.educator.status = outcome_of(window_attendance(educator_first, educator_last, start, end, past_day));
    bool all_absent = d.educator.status == LessonOutcome::absent;
    bool all_on_time = d.educator.status == LessonOutcome::on_time;
    for (std::size_t i = 0; i < d.students.size(); ++i) {
      const auto [first, last] = student_seen(i);
      auto status = outcome_of(window_attendance(first, last, start, end, past_day));
      d.students[i].status = status;
      all_absent = all_absent && status == LessonOutcome::absent;
      all_on_time = all_on_time && status == LessonOutcome::on_time;
    }
    d.cell_status = all_absent    ? AttendanceCellStatus::no_activity
                    : all_on_time ? AttendanceCellStatus::attended_on_time
                                  : AttendanceCellStatus::partial;
  } else {
    const util::OffsetInstant start = floor_minute(base);
    d.effective_start_at = util::at_local(start.instant);
    d.effective_end_at = util::at_local(plus(start, kLessonLength).instant);
    d.educator.status = LessonOutcome::exempt;
    for (auto& s : d.students) s.status = LessonOutcome::exempt;
    d.cell_status = AttendanceCellStatus::exempt;
  }
}

template <bool Take, class Seen>
PlanDraft draft_of(std::conditional_t<Take, db::DayPlan&, const db::DayPlan&> plan, const util::OffsetInstant& S,
                   const Seen& seen, bool past_day) {
  PlanDraft d;
  draft_into<Take>(d, plan, S, seen, past_day);
  return d;
}

}  // namespace

std::optional<PlanDraft> build_plan_draft(const db::DayPlan& plan, const PresenceMap& first_entry,
                                          const PresenceMap& last_exit, bool past_day) {
  const auto& planned = plan.start_at.value();
  if (!planned) return std::nullopt;
  auto seen = [&](std::ptrdiff_t k) {
    const auto& uuid = k < 0 ? plan.educator_zuv_uuid : plan.students[static_cast<std::size_t>(k)].student_zuv_uuid;
    return std::pair{presence_of(first_entry, uuid), presence_of(last_exit, uuid)};
  };
  return draft_of<false>(plan, *planned, seen, past_day);
}

namespace {

// The sightings of the numbered plan's people: the educator for k = -1, else the k-th student.
auto numbered_seen(const NumberedDay::Plan& numbered, const NumberedPresence& presence) {
  return [&numbered, &presence](std::ptrdiff_t k) -> std::pair<std::optional<util::OffsetInstant>, std::optional<util::OffsetInstant>> {
    const auto n = k < 0 ? numbered.educator : numbered.students[static_cast<std::size_t>(k)];
    if (!n) return {};
    return {presence.first[*n], presence.last[*n]};
  };
}

template <bool Take>
std::optional<PlanDraft> numbered_draft(std::conditional_t<Take, db::DayPlan&, const db::DayPlan&> plan,
                                        const NumberedDay& day, std::size_t index, const NumberedPresence& presence,
                                        bool past_day) {
  const auto& numbered = day.plans[index];
  if (!numbered.readable) return std::nullopt;
  return draft_of<Take>(plan, numbered.start, numbered_seen(numbered, presence), past_day);
}

}  // namespace

std::optional<PlanDraft> build_plan_draft(const db::DayPlan& plan, const NumberedDay& day, std::size_t index,
                                          const NumberedPresence& presence, bool past_day) {
  return numbered_draft<false>(plan, day, index, presence, past_day);
}

bool append_plan_draft(std::vector<PlanDraft>& out, db::DayPlan& plan, const NumberedDay& day, std::size_t index,
                       const NumberedPresence& presence, bool past_day) {
  const auto& numbered = day.plans[index];
  if (!numbered.readable) return false;
  draft_into<true>(out.emplace_back(), plan, numbered.start, numbered_seen(numbered, presence), past_day);
  return true;
}

std::optional<ShiftReason> find_shift_cause(const db::DayPlan& plan, const PlanDraft& draft,
                                            std::span<const db::DayPlan> plans) {
  if (!plan.shifted_by_uuid) return std::nullopt;
  const DraftParticipant* who = nullptr;
  if (draft.educator.zuv_uuid == plan.shifted_by_uuid) {
    who = &draft.educator;
  } else {
    for (const auto& s : draft.students) {
      if (s.zuv_uuid == plan.shifted_by_uuid) {
        who = &s;
        break;
      }
    }
  }
  if (!who) return std::nullopt;
  ShiftReason reason{who->display_name, std::nullopt};
  if (plan.shifted_by_plan_id) {
    auto it = std::find_if(plans.begin(), plans.end(),
                           [&](const db::DayPlan& p) { return p.id == *plan.shifted_by_plan_id; });
    if (it == plans.end()) return std::nullopt;
    reason.cause_start_at = it->start_at;
  }
  return reason;
}

bool same_hour_minute(std::string_view a, std::string_view b) {
  auto ta = util::parse_rfc3339(a);
  auto tb = util::parse_rfc3339(b);
  if (!ta || !tb) return false;
  auto local_minutes = [](const util::OffsetInstant& t) {
    auto local = t.instant + t.offset;
    auto day = std::chrono::floor<std::chrono::days>(local);
    return std::chrono::floor<std::chrono::minutes>(local - day);
  };
  return local_minutes(*ta) == local_minutes(*tb);
}

}  // namespace quorel::attendance
