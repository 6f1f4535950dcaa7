#include "plans/rules.hpp"

#include <algorithm>
#include <cstdio>

namespace quorel::plans {

namespace {

using namespace std::chrono;

std::string two_digits_pair(int h, int m) { return util::hhmm(minutes(h * 60 + m)); }

sys_time<nanoseconds> local_of(const util::OffsetInstant& t) { return t.instant + t.offset; }

std::vector<std::string> unique_in_order(const std::vector<std::string>& in) {
  std::vector<std::string> out;
  for (const auto& s : in) {
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  }
  return out;
}

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Whole minutes from a to b, counted toward zero.
std::int64_t minutes_between(sys_time<nanoseconds> a, sys_time<nanoseconds> b) {
  return duration_cast<minutes>(b - a).count();
}

}  // namespace

util::OffsetInstant truncate_to_minute(const util::OffsetInstant& t) {
  // The offset is whole minutes, so flooring the instant floors the local clock too.
  util::OffsetInstant out = t;
  out.instant = floor<minutes>(t.instant);
  return out;
}

bool overlaps_with_break(const TimeSpan& a, const TimeSpan& b, std::uint8_t break_minutes) {
  const minutes k{break_minutes};
  return a.start - k < b.end && b.start < a.end + k;
}

std::vector<PlanIssue> evaluate_plan_rules(const PlanCandidate& candidate, const WorkingRules& rules,
                                           std::span<const DaySlot> slots) {
  std::vector<PlanIssue> issues;
  const auto students = unique_in_order(candidate.student_uuids);
  if (students.empty()) issues.push_back(PlanIssue{issue::InvalidStudentCount{}});

  const auto local = local_of(candidate.start);
  const auto day = floor<days>(local);
  const unsigned weekday_from_monday = (weekday(day).c_encoding() + 6) % 7;
  if ((rules.working_weekdays & (1u << weekday_from_monday)) == 0) {
    issues.push_back(PlanIssue{issue::NotWorkingDay{static_cast<std::uint8_t>(weekday_from_monday + 1)}});
  }

  const hh_mm_ss clock{floor<seconds>(local - day)};
  const int s = static_cast<int>(clock.hours().count()) * 60 + static_cast<int>(clock.minutes().count());
  const int ws = rules.work_start.hour * 60 + rules.work_start.minute;
  const int we = rules.work_end.hour * 60 + rules.work_end.minute;
  if (s < ws || s + 40 > we) {
    issues.push_back(PlanIssue{issue::OutsideWorkingHours{
        two_digits_pair(static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count())),
        two_digits_pair(rules.work_start.hour, rules.work_start.minute),
        two_digits_pair(rules.work_end.hour, rules.work_end.minute)}});
  }

  const auto cs = truncate_to_minute(candidate.start).instant;
  const TimeSpan mine{cs, cs + kRuleLessonLength};
  for (const auto& slot : slots) {
    if (candidate.exclude_plan_id && *candidate.exclude_plan_id == slot.plan_id) continue;
    if (candidate.flexible || slot.flexible) continue;
    const auto os = truncate_to_minute(slot.start).instant;
    const TimeSpan other{os, os + kRuleLessonLength};
    const std::int64_t gap =
        std::max<std::int64_t>({0, minutes_between(mine.end, other.start), minutes_between(other.end, mine.start)});

    if (slot.educator_uuid == candidate.educator_uuid) {
      bool shared = std::any_of(students.begin(), students.end(),
                                [&](const std::string& st) { return contains(slot.student_uuids, st); });
      std::uint8_t k = shared ? kStandardBreakMinutes
                              : std::max({kStandardBreakMinutes, candidate.kind_break_minutes, slot.kind_break_minutes});
      if (overlaps_with_break(mine, other, k)) {
        issues.push_back(PlanIssue{issue::EducatorConflict{slot.plan_id, gap, k}});
      }
    }
    if (overlaps_with_break(mine, other, kStandardBreakMinutes)) {
      for (const auto& st : students) {
        if (contains(slot.student_uuids, st)) {
          issues.push_back(PlanIssue{issue::StudentConflict{st, slot.plan_id, gap}});
        }
      }
    }
  }
  return issues;
}

}  // namespace quorel::plans
