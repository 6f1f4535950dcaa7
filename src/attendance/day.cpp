#include "attendance/day.hpp"

#include "attendance/rules.hpp"
#include "db/pool.hpp"
#include "db/queries/activities.hpp"
#include "db/queries/plans.hpp"
#include "log/log.hpp"
#include "wire/text.hpp"

#include <algorithm>
#include <unordered_set>

namespace quorel::attendance {

namespace {

std::vector<std::string> people_of_day(const std::vector<db::DayPlan>& plans) {
  std::vector<std::string> out;
  for (const auto& p : plans) {
    if (p.educator_zuv_uuid) out.push_back(*p.educator_zuv_uuid);
    for (const auto& s : p.students)
      if (s.student_zuv_uuid) out.push_back(*s.student_zuv_uuid);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool before_today(std::chrono::year_month_day date, std::chrono::system_clock::time_point now) {
  auto today = local_today(now);
  return today && date < *today;
}

std::vector<PlanDraft> drafts_of(const std::vector<db::DayPlan>& plans, const DayPresence& presence, bool past_day) {
  std::vector<PlanDraft> out;
  out.reserve(plans.size());
  for (const auto& plan : plans) {
    auto draft = build_plan_draft(plan, presence.first_times, presence.last_times, past_day);
    if (!draft) continue;
    draft->shift_reason = find_shift_cause(plan, *draft, plans);
    out.push_back(std::move(*draft));
  }
  return out;
}

}  // namespace

db::Result<DayPresence> load_day_presence(db::Connection& c, std::span<const std::string> uuids,
                                          const std::string& day_text) {
  if (uuids.empty()) return DayPresence{};
  auto points = db::select_activities_for_people(c, uuids, day_text + "T00:00:00+03:00", day_text + "T23:59:59+03:00");
  if (!points) return std::unexpected(points.error());
  std::vector<db::KeyedTimeRow> rows;
  rows.reserve(points->size());
  for (auto& p : *points)
    rows.push_back(db::KeyedTimeRow{std::move(p.individual_uuid), std::move(p.activity_type), std::move(p.activity_time)});
  return db::group_rows_by_key(std::move(rows));
}

db::Result<std::vector<PlanDraft>> build_day_drafts(db::Connection& c, std::chrono::year_month_day date,
                                                    bool past_day, bool recompute_pending) {
  const std::string day = wire::date_text(date);
  auto plans = db::select_plans_for_day(c, day);
  if (!plans) return std::unexpected(plans.error());
  if (plans->empty()) return std::vector<PlanDraft>{};
  const auto people = people_of_day(*plans);
  auto presence = load_day_presence(c, people, day);
  if (!presence) return std::unexpected(presence.error());

  std::unordered_set<std::int64_t> compute_ids;
  for (const auto& p : *plans) {
    if (recompute_pending ? !p.actual_start_at : (!p.actual_start_at && !p.expected_start_at)) compute_ids.insert(p.id);
  }
  std::vector<std::int64_t> provisional_ids;
  if (past_day) {
    for (const auto& p : *plans) {
      if (!p.actual_computed_at) continue;
      auto at = parse_time(*p.actual_computed_at);
      if (at && wire::local_date(at->instant) <= date) provisional_ids.push_back(p.id);
    }
  }
  if (!compute_ids.empty() || !provisional_ids.empty()) {
    auto rules = load_day_compute_rules(c, date);
    if (rules.early_finish_ignore_educator_exit) compute_ids.insert(provisional_ids.begin(), provisional_ids.end());
    if (!compute_ids.empty()) {
      if (past_day) rules.early_finish_ignore_educator_exit = false;
      auto results = compute_day_actuals(*plans, presence->first_times, presence->last_times, rules);
      if (results) {
        apply_participant_shifts(*results, *plans);
        apply_computed_actuals(*plans, *results, compute_ids);
      } else {
        static const std::string target = log::target("comparison");
        log::warn(target, "gün taslakları bellekte üretilemedi; saklı değerlerle devam ediliyor",
                  {{"date", day}, {"e", results.error()}});
      }
    }
  }
  return drafts_of(*plans, *presence, past_day);
}

db::Result<std::vector<PlanDraft>> build_day_drafts(db::Pool& pool, std::chrono::year_month_day date,
                                                    bool past_day, bool recompute_pending) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error());
  return build_day_drafts(**conn, date, past_day, recompute_pending);
}

db::Result<std::vector<PlanDraft>> build_day_drafts_for_date(db::Pool& pool, std::chrono::year_month_day date,
                                                             std::chrono::system_clock::time_point now) {
  return build_day_drafts(pool, date, before_today(date, now), true);
}

db::Result<std::vector<PlanDraft>> build_day_drafts_stored(db::Connection& c, std::chrono::year_month_day date,
                                                           std::chrono::system_clock::time_point now) {
  return build_day_drafts(c, date, before_today(date, now), false);
}

db::Result<std::vector<PlanDraft>> recompute_and_store_day(db::Pool& pool, const db::DayComputeRules& rules,
                                                           std::chrono::year_month_day date,
                                                           std::chrono::system_clock::time_point now) {
  const std::string day = wire::date_text(date);
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error());
  db::Connection& c = **conn;
  {
    auto tx = db::Transaction::immediate(c);
    if (!tx) return std::unexpected(tx.error());
    auto plans = db::select_plans_for_day(c, day);
    if (!plans) return std::unexpected(plans.error());
    if (plans->empty()) return std::vector<PlanDraft>{};
    const auto people = people_of_day(*plans);
    auto presence = load_day_presence(c, people, day);
    if (!presence) return std::unexpected(presence.error());
    auto results = compute_day_actuals(*plans, presence->first_times, presence->last_times, rules);
    if (!results) return std::unexpected(results.error());
    apply_participant_shifts(*results, *plans);

    const std::string stamp = wire::rfc3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(now),
                                            std::chrono::minutes{0});
    auto clearing = c.prepare(
        "UPDATE plans SET actual_start_at = NULL, actual_end_at = NULL, actual_computed_at = NULL, "
        "actual_source = NULL, expected_start_at = ?, expected_end_at = ?, shifted_by_plan_id = ?, "
        "shifted_by_uuid = ? WHERE id = ?");
    if (!clearing) return std::unexpected(clearing.error());
    auto full = c.prepare(
        "UPDATE plans SET actual_start_at = ?, actual_end_at = ?, actual_computed_at = ?, actual_source = ?, "
        "expected_start_at = ?, expected_end_at = ?, shifted_by_plan_id = ?, shifted_by_uuid = ? WHERE id = ?");
    if (!full) return std::unexpected(full.error());
    for (const auto& r : *results) {
      const std::string start = rfc3339_text(r.start);
      const std::string end = rfc3339_text(plus(r.start, kLessonLength));
      db::Statement& st = r.incomplete ? *clearing : *full;
      st.reset();
      st.clear_bindings();
      db::Result<void> bound = r.incomplete
                                   ? st.bind_all(start, end, r.shifted_by_plan_id, r.shifted_by_uuid, r.plan_id)
                                   : st.bind_all(start, end, stamp, std::string(actual_source_text(r.source)), start,
                                                 end, r.shifted_by_plan_id, r.shifted_by_uuid, r.plan_id);
      if (!bound) return std::unexpected(bound.error());
      if (auto ran = st.run(); !ran) return std::unexpected(ran.error());
    }
    if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  }
  return build_day_drafts_stored(c, date, now);
}

}  // namespace quorel::attendance
