#include "plan_check/source.hpp"

#include "plan_import/import.hpp"
#include "plans/pairing.hpp"
#include "util/calendar.hpp"
#include "util/utf8.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace quorel::plan_check {

namespace {

// A provider participant as the first fetch entry with its key shows it: the local uuid, if
// linked, and the name to show (the provider's id when the name is missing or blank).
struct SourceParticipant {
  std::optional<std::string> uuid;
  std::string name;
};

SourceParticipant resolve_source_participant(const plan_import::PersonKey& key, std::span<const plan_import::ImportPerson> people) {
  for (const auto& p : people) {
    if (!(p.key == key)) continue;
    return {p.resolved_uuid, source_display_name(p.full_name, key.external_id)};
  }
  return {std::nullopt, key.external_id};
}

int source_kind_rank(SourceIssueKind kind) { return static_cast<int>(kind); }

const std::string& source_row_time_text(const SourceIssueRow& row) {
  static const std::string kNone;
  if (row.source_start) return *row.source_start;
  if (row.quorel_start) return *row.quorel_start;
  return kNone;
}

}  // namespace

std::string source_display_name(std::string_view full_name, std::string_view external_id) {
  return std::string(util::trim_white_space(full_name).empty() ? external_id : full_name);
}

std::string source_clock_text(std::string_view stored) {
  return std::string(util::clock_part(stored).value_or(stored));
}

SourceIssueRow local_plan_issue_row(SourceIssueKind kind, const db::LinkedPlanRow& plan) {
  SourceIssueRow row;
  row.kind = kind;
  row.quorel_start = source_clock_text(plan.planned_start);
  row.quorel_end = source_clock_text(plan.planned_end);
  if (kind != SourceIssueKind::manual_only) row.external_id = plan.external_plan_id;
  row.zuv_plan_id = plan.zuv_plan_id;
  row.educator_uuid = plan.educator_uuid;
  row.student_uuids = plan.students;
  return row;
}

SourceCheckDay check_source_day(std::vector<db::LinkedPlanRow> plans, std::span<const plan_import::ImportLesson> lessons,
                                std::span<const plan_import::ImportPerson> people) {
  SourceCheckDay day;
  day.source_lessons = static_cast<std::uint32_t>(lessons.size());
  day.quorel_plans = static_cast<std::uint32_t>(plans.size());

  const auto items = plan_import::map_provider_lessons_for_import(lessons, people);
  auto pairing = plans::pair_lessons_with_plans(plan_import::pairing_rows(plans), items);
  const std::unordered_set<std::string> paired_lessons(pairing.paired_lessons.begin(), pairing.paired_lessons.end());

  // Unpaired plans: the linked ones by their lesson id (a later plan of the same id wins), the
  // others in order.
  std::unordered_map<std::string, std::size_t> linked;
  std::vector<std::size_t> unlinked;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    if (pairing.paired_plans.contains(plans[i].zuv_plan_id)) continue;
    if (!plans[i].external_plan_id) {
      unlinked.push_back(i);
    } else {
      linked[*plans[i].external_plan_id] = i;
    }
  }
  std::unordered_set<std::size_t> claimed;

  std::vector<SourceIssueRow> rows;
  for (const auto& lesson : lessons) {
    if (paired_lessons.contains(lesson.external_id)) {
      ++day.matched;
      continue;
    }
    SourceIssueRow row;
    row.source_start = lesson.start;
    row.source_end = lesson.end;
    row.external_id = lesson.external_id;

    std::vector<std::string> unresolved;
    const auto educator = resolve_source_participant(lesson.educator, people);
    if (!educator.uuid) unresolved.push_back(educator.name);
    std::vector<std::string> student_uuids;
    for (const auto& key : lesson.students) {
      auto student = resolve_source_participant(key, people);
      if (student.uuid) {
        student_uuids.push_back(std::move(*student.uuid));
      } else {
        unresolved.push_back(student.name);
      }
      row.student_names.push_back(std::move(student.name));
    }
    row.educator_name = educator.name;

    const auto plan_it = linked.find(lesson.external_id);
    const db::LinkedPlanRow* plan = plan_it == linked.end() ? nullptr : &plans[plan_it->second];
    if (plan) claimed.insert(plan_it->second);

    if (!unresolved.empty()) {
      row.kind = SourceIssueKind::unresolved;
      if (plan) {
        row.zuv_plan_id = plan->zuv_plan_id;
        row.quorel_start = source_clock_text(plan->planned_start);
        row.quorel_end = source_clock_text(plan->planned_end);
      }
      row.educator_uuid = educator.uuid;
      row.student_uuids = std::move(student_uuids);
      row.unresolved_people = std::move(unresolved);
    } else if (plan) {
      row.quorel_start = source_clock_text(plan->planned_start);
      row.quorel_end = source_clock_text(plan->planned_end);
      row.kind = *row.quorel_start != lesson.start || *row.quorel_end != lesson.end ? SourceIssueKind::moved
                                                                                    : SourceIssueKind::participants;
      row.zuv_plan_id = plan->zuv_plan_id;
      row.educator_uuid = plan->educator_uuid;
      row.student_uuids = plan->students;
    } else {
      row.kind = SourceIssueKind::missing;
      row.educator_uuid = educator.uuid;
      row.student_uuids = std::move(student_uuids);
    }
    rows.push_back(std::move(row));
  }

  // Orphans in plan order, so a report reads the same on every run.
  for (std::size_t i = 0; i < plans.size(); ++i) {
    if (!plans[i].external_plan_id || claimed.contains(i)) continue;
    auto it = linked.find(*plans[i].external_plan_id);
    if (it != linked.end() && it->second == i) rows.push_back(local_plan_issue_row(SourceIssueKind::orphan, plans[i]));
  }
  for (auto i : unlinked) rows.push_back(local_plan_issue_row(SourceIssueKind::manual_only, plans[i]));

  std::ranges::stable_sort(rows, [](const SourceIssueRow& a, const SourceIssueRow& b) {
    const auto& ta = source_row_time_text(a);
    const auto& tb = source_row_time_text(b);
    if (ta != tb) return ta < tb;
    return source_kind_rank(a.kind) < source_kind_rank(b.kind);
  });
  day.rows = std::move(rows);
  return day;
}

}  // namespace quorel::plan_check
