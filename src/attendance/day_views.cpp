#include "attendance/day_views.hpp"

#include "attendance/day.hpp"
#include "attendance/rules.hpp"
#include "db/pool.hpp"
#include "db/queries/catalog.hpp"
#include "db/queries/error.hpp"
#include "db/queries/people.hpp"
#include "wire/define.hpp"
#include "wire/text.hpp"

#include <algorithm>

namespace quorel::attendance {

QUOREL_WIRE_DEFINE(PresenceWindow, "PresenceWindow",
    wire::field<&PresenceWindow::uuid>("uuid"),
    wire::field<&PresenceWindow::first_entry_at>("first_entry_at"),
    wire::field<&PresenceWindow::last_exit_at>("last_exit_at"))

namespace {

bool is_before_today(std::chrono::year_month_day date, Clock::time_point now) {
  auto today = local_today(now);
  return today && date < *today;
}

}  // namespace

nlohmann::ordered_json day_rules_json(const db::DayComputeRules& r) {
  nlohmann::ordered_json j;
  j["late_start_enabled"] = r.late_start_enabled;
  j["late_start_max_minutes"] = r.late_start_max_minutes;
  j["early_finish_enabled"] = r.early_finish_enabled;
  j["early_finish_max_minutes"] = r.early_finish_max_minutes;
  j["early_finish_ignore_educator_exit"] = r.early_finish_ignore_educator_exit;
  j["early_start_enabled"] = r.early_start_enabled;
  j["early_start_max_minutes"] = r.early_start_max_minutes;
  return j;
}

std::expected<DayRows, std::string> compute_and_store_date(db::Pool& pool, std::chrono::year_month_day date,
                                                           Clock::time_point now) {
  return recompute_and_store_day(pool, date, now);
}

std::expected<void, std::string> check_override_minutes(const OverrideRequest& request) {
  for (auto minutes : {request.max_forward_minutes, request.max_backward_minutes, request.max_early_start_minutes}) {
    if (minutes < 0 || minutes > 120) return std::unexpected(std::string(kInvalidRange));
  }
  return {};
}

std::expected<DayRows, std::string> compute_with_overrides(db::Pool& pool, const OverrideRequest& request,
                                                           Clock::time_point now) {
  if (auto in_range = check_override_minutes(request); !in_range) return std::unexpected(in_range.error());
  db::DayComputeRules rules;
  rules.late_start_enabled = request.max_forward_minutes > 0;
  rules.late_start_max_minutes = request.max_forward_minutes;
  rules.early_finish_enabled = request.max_backward_minutes > 0;
  rules.early_finish_max_minutes = request.max_backward_minutes;
  rules.early_finish_ignore_educator_exit = request.early_finish_ignore_educator_exit && local_today(now) == request.date;
  rules.early_start_enabled = request.max_early_start_minutes > 0;
  rules.early_start_max_minutes = request.max_early_start_minutes;

  // Keyed by the date's one text, as the rule loader looks it up.
  auto stored = pool.execute(
      "INSERT INTO day_compute_overrides ( date, late_start_enabled, late_start_max_minutes, early_finish_enabled, "
      "early_finish_max_minutes, early_finish_ignore_educator_exit, early_start_enabled, early_start_max_minutes, "
      "updated_at ) VALUES (?, ?, ?, ?, ?, ?, ?, ?, datetime('now')) ON CONFLICT(date) DO UPDATE SET "
      "late_start_enabled = excluded.late_start_enabled, late_start_max_minutes = excluded.late_start_max_minutes, "
      "early_finish_enabled = excluded.early_finish_enabled, early_finish_max_minutes = "
      "excluded.early_finish_max_minutes, early_finish_ignore_educator_exit = "
      "excluded.early_finish_ignore_educator_exit, early_start_enabled = excluded.early_start_enabled, "
      "early_start_max_minutes = excluded.early_start_max_minutes, updated_at = datetime('now')",
      request.date, rules.late_start_enabled, rules.late_start_max_minutes, rules.early_finish_enabled,
      rules.early_finish_max_minutes, rules.early_finish_ignore_educator_exit, rules.early_start_enabled,
      rules.early_start_max_minutes);
  if (!stored) return std::unexpected(stored.error());
  return recompute_and_store_day(pool, rules, request.date, now);
}

std::expected<std::optional<db::DayComputeRules>, std::string> get_day_override(db::Pool& pool,
                                                                                std::chrono::year_month_day date) {
  return db::select_day_compute_override(pool, date);
}

std::expected<DayRows, std::string> reset_override_and_compute(db::Pool& pool, std::chrono::year_month_day date,
                                                               Clock::time_point now) {
  auto deleted = pool.execute("DELETE FROM day_compute_overrides WHERE date = ?", date);
  if (!deleted) return std::unexpected(deleted.error());
  return recompute_and_store_day(pool, date, now);
}

std::expected<std::vector<PresenceWindow>, std::string> presence_for_date(db::Pool& pool,
                                                                         std::chrono::year_month_day date) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error());
  std::vector<std::string> educators;
  auto listed = (*conn)->for_each(
      "SELECT uuid FROM individuals WHERE individual_type = 2 ORDER BY rowid",
      [&](const db::Statement& row) { educators.push_back(row.get<std::string>(0)); });
  if (!listed) return std::unexpected(listed.error());
  if (educators.empty()) return std::vector<PresenceWindow>{};
  auto sorted = educators;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  auto presence = load_day_presence(**conn, sorted, date);
  if (!presence) return std::unexpected(presence.error());
  std::vector<PresenceWindow> out;
  for (const auto& uuid : educators) {
    auto first = presence->first_times.find(uuid);
    auto last = presence->last_times.find(uuid);
    if (first == presence->first_times.end() && last == presence->last_times.end()) continue;
    PresenceWindow w{uuid, std::nullopt, std::nullopt};
    if (first != presence->first_times.end()) w.first_entry_at = util::at_local(first->second.instant);
    if (last != presence->last_times.end()) w.last_exit_at = util::at_local(last->second.instant);
    out.push_back(std::move(w));
  }
  return out;
}

db::LessonKindRef builtin_preview_kind() {
  db::LessonKindRef k;
  k.lesson_kind_id = 1;
  k.lesson_kind_name = "BKDS";
  k.lesson_kind_camera = true;
  k.lesson_kind_flexible = false;
  k.lesson_kind_active = true;
  return k;
}

std::expected<PlanDraft, LessonPreviewFailure> compute_lesson_preview(db::Pool& pool,
                                                                      const LessonPreviewRequest& request,
                                                                      Clock::time_point now) {
  auto failed = [](std::string text) { return std::unexpected(LessonPreviewFailure{std::move(text), std::nullopt}); };
  auto conn = pool.acquire();
  if (!conn) return failed(conn.error());
  db::Connection& c = **conn;

  db::DayPlan plan;
  plan.id = 0;
  const auto& start = request.start_at.instant();
  if (start) plan.start_at = start->text();
  plan.educator_zuv_uuid = request.educator_uuid;
  auto educator_name = db::select_display_names(c, request.educator_uuid);
  if (!educator_name) return failed(educator_name.error());
  plan.educator_display = std::move(*educator_name);
  for (const auto& uuid : request.student_uuids) {
    auto name = db::select_display_names(c, uuid);
    if (!name) return failed(name.error());
    db::PlanStudentEntry student;
    student.student_zuv_uuid = uuid;
    student.student_display = std::move(*name);
    plan.students.push_back(std::move(student));
  }
  if (request.lesson_kind_id) {
    auto kind = db::select_lesson_kind(c, *request.lesson_kind_id);
    if (!kind) return failed(kind.error());
    if (!*kind)
      return failed(
          db::DbError::not_found("lesson kind " + std::to_string(*request.lesson_kind_id) + " not found").to_string());
    const auto& k = **kind;
    plan.lesson_kind = db::LessonKindRef{k.id,    k.name,          k.camera_check,     k.flexible, k.color,
                                         k.color_on_time, k.color_incomplete, k.color_absent, k.active};
  } else {
    plan.lesson_kind = builtin_preview_kind();
  }

  std::vector<std::string> people{request.educator_uuid};
  people.insert(people.end(), request.student_uuids.begin(), request.student_uuids.end());
  std::sort(people.begin(), people.end());
  people.erase(std::unique(people.begin(), people.end()), people.end());
  auto presence = load_day_presence(c, people, request.date);
  if (!presence) return failed(presence.error());

  if (!start) {
    std::string why = request.start_at.refusal();
    return std::unexpected(LessonPreviewFailure{why, std::move(why)});
  }
  auto draft = build_plan_draft(plan, presence->first_times, presence->last_times, is_before_today(request.date, now));
  if (!draft) return failed(db::DbError::invalid_data("invalid plan timestamps").to_string());
  return std::move(*draft);
}

}  // namespace quorel::attendance
