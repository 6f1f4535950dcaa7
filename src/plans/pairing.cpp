#include "plans/pairing.hpp"

#include "util/calendar.hpp"
#include "wire/define.hpp"

#include <algorithm>
#include <functional>

namespace quorel::plans {

namespace {

constexpr std::chrono::nanoseconds kDay = std::chrono::hours(24);

void append_chain(const std::exception& e, std::string& out) {
  if (!out.empty()) out += " \u2502 ";
  out += e.what();
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& cause) {
    append_chain(cause, out);
  } catch (...) {
    // A cause that is no std::exception has no message to add.
  }
}

// The clock part "HH:MM" of an ISO date-time text, or empty.
std::string_view hhmm_of(std::string_view text) { return util::clock_part(text).value_or(std::string_view()); }

}  // namespace

ParticipantsKey plan_participants_key(std::string_view educator, std::span<const std::string> students) {
  ParticipantsKey key{std::string(educator), std::vector<std::string>(students.begin(), students.end())};
  std::sort(key.students.begin(), key.students.end());
  return key;
}

bool hhmm_ranges_overlap(std::string_view a_start, std::string_view a_end, std::string_view b_start,
                         std::string_view b_end) {
  if (!(hhmm_of(a_start) < hhmm_of(b_end))) return false;
  return hhmm_of(b_start) < hhmm_of(a_end);
}

LessonPairing pair_lessons_with_plans(std::vector<LinkedPlanRow> plans, std::span<const PairingLesson> lessons) {
  LessonPairing out;
  std::vector<bool> lesson_paired(lessons.size(), false);
  std::vector<ParticipantsKey> plan_keys;
  plan_keys.reserve(plans.size());
  for (const auto& p : plans) plan_keys.push_back(plan_participants_key(p.educator_uuid, p.student_uuids));

  for (int pass = 1; pass <= 2; ++pass) {
    for (std::size_t li = 0; li < lessons.size(); ++li) {
      const auto& lesson = lessons[li];
      if (lesson_paired[li] || !lesson.key) continue;
      for (std::size_t pi = 0; pi < plans.size(); ++pi) {
        const auto& plan = plans[pi];
        if (out.paired_plans.contains(plan.plan_id) || plan_keys[pi] != *lesson.key) continue;
        int kind = 0;
        if (hhmm_ranges_overlap(plan.planned_start, plan.planned_end, lesson.start, lesson.end)) {
          kind = 1;
        } else if (plan.actual_start && plan.actual_end &&
                   hhmm_ranges_overlap(*plan.actual_start, *plan.actual_end, lesson.start, lesson.end)) {
          kind = 2;
        }
        if (kind != pass) continue;
        lesson_paired[li] = true;
        out.paired_lessons.push_back(lesson.external_id);
        out.paired_plans.insert(plan.plan_id);
        if (plan.external_id != lesson.external_id) {
          out.relinks.push_back(PlanRelink{lesson.external_id, lesson.start, lesson.end, plan.external_id, plan.plan_id});
        }
        break;
      }
    }
  }
  for (auto& plan : plans) {
    if (out.paired_plans.contains(plan.plan_id) || !plan.external_id) continue;
    out.stale.push_back(StaleLinkedPlan{std::move(*plan.external_id), std::move(plan.planned_start),
                                        std::move(plan.planned_end), std::move(plan.educator_uuid),
                                        std::move(plan.student_uuids), plan.plan_id});
  }
  return out;
}

std::size_t ConfirmedRowHash::operator()(const ConfirmedRow& r) const noexcept {
  std::hash<std::string> h;
  return h(r.tarih) ^ (h(r.id) * 31) ^ (h(r.proposed) * 1009);
}

ConfirmedRows confirmed_rows_set(std::span<const ConfirmedRow> rows) { return ConfirmedRows(rows.begin(), rows.end()); }

bool is_saat_row_confirmed(const std::optional<ConfirmedRows>& confirmed, std::string_view tarih, std::string_view id,
                           std::string_view proposed) {
  if (!confirmed) return true;
  return confirmed->contains(ConfirmedRow{std::string(tarih), std::string(id), std::string(proposed)});
}

std::optional<OverlapMatch> find_best_overlap_plan(std::string_view person, std::chrono::nanoseconds start,
                                                   std::int64_t window_minutes,
                                                   std::span<const OverlapCandidate> candidates) {
  const std::chrono::nanoseconds length = std::chrono::minutes(window_minutes);
  // On the 24-hour clock a window whose end passes midnight ends before it starts.
  auto crosses_midnight = [&](std::chrono::nanoseconds s) { return s + length >= kDay; };
  if (crosses_midnight(start)) return std::nullopt;
  std::optional<OverlapMatch> best;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& c = candidates[i];
    if (std::find(c.participants.begin(), c.participants.end(), person) == c.participants.end()) continue;
    if (crosses_midnight(c.start)) continue;
    const auto from = std::max(start, c.start);
    const auto to = std::min(start + length, c.start + length);
    if (from >= to) continue;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
    if (seconds < 60) continue;
    const std::int64_t minutes = seconds / 60;
    if (!best || minutes >= best->minutes) best = OverlapMatch{i, minutes};
  }
  return best;
}

std::string error_chain_text(const std::exception& error) {
  std::string out;
  append_chain(error, out);
  return out;
}

QUOREL_WIRE_DEFINE(ConfirmedRow, "ConfirmedRow",
    wire::field<&ConfirmedRow::tarih>("tarih"),
    wire::field<&ConfirmedRow::id>("id"),
    wire::field<&ConfirmedRow::proposed>("proposed"))

}  // namespace quorel::plans
