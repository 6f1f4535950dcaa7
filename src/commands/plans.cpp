#include "commands/plans.hpp"

#include "attendance/day_views.hpp"
#include "commands/declare.hpp"
#include "commands/people.hpp"
#include "commands/records.hpp"
#include "commands/pool_job.hpp"
#include "core/app.hpp"
#include "plans/recompute.hpp"
#include "plans/records.hpp"
#include "plans/write.hpp"
#include "runtime/runtime.hpp"
#include "wire/json.hpp"
#include "wire/text.hpp"


namespace quorel::commands {

namespace {

// Runs a blocking day operation on the blocking pool.
template <class F>
auto blocking(F f) -> runtime::awaitable<std::invoke_result_t<F&>> {
  co_return co_await runtime::spawn_blocking(std::move(f));
}

// The plan service's refusal as the command's error value. A value the caller sent that cannot be
// taken (a lesson start or end that does not read) is of the validation kind, the caller's to
// correct; any other failure keeps the service's written form.
CommandError save_error_reply(const plans::PlanSaveError& e) {
  if (const auto* internal = std::get_if<plans::save_error::Internal>(&e.kind); internal && internal->refusal)
    return CommandError::json(nlohmann::json{{"kind", "validation"}, {"message", internal->message}});
  return CommandError::json(wire::to_generic(e));
}

CommandError pool_unavailable_reply() {
  return CommandError::json(nlohmann::json{{"kind", "internal"}, {"message", "pool_unavailable"}});
}

// The arguments of a create or an update, decoded in the commands' order.
struct PlanArgs {
  util::GivenInstant start_at;
  util::GivenInstant end_at;
  std::string educator;
  std::vector<std::string> students;
  std::optional<std::int64_t> lesson_kind_id;
  std::optional<std::vector<plans::ServicePick>> picks;

  plans::ManualPlanRequest request() const {
    return plans::ManualPlanRequest{start_at, end_at, educator, students, lesson_kind_id, picks, false};
  }
  // The plan as the user sent it: students and picks as received, repeats included.
  nlohmann::json audit_value() const {
    nlohmann::json out;
    out["start_at"] = start_at.text();
    out["end_at"] = end_at.text();
    out["educator_uuid"] = educator;
    out["students"] = students;
    out["lesson_kind_id"] = lesson_kind_id ? nlohmann::json(*lesson_kind_id) : nlohmann::json(nullptr);
    if (picks) {
      out["student_services"] = nlohmann::json::array();
      for (const auto& p : *picks) out["student_services"].push_back(wire::to_generic(p));
    } else {
      out["student_services"] = nullptr;
    }
    return out;
  }
};

// The day a plan time names.
std::optional<std::chrono::year_month_day> day_of(std::string_view text) { return plans::date_of_plan_time(text); }
std::optional<std::chrono::year_month_day> day_of(const util::GivenInstant& t) {
  if (!t.instant()) return std::nullopt;
  return util::local_date(t.instant()->instant());
}

}  // namespace

void recompute_days_of_plans(const core::AppState& state, std::string_view text) {
  plans::recompute_day_of_timestamp(*state.auto_compute, text);
}

std::expected<std::optional<std::shared_ptr<client_runtime::ClientRuntime>>, std::string>
client_runtime_if_client_mode(const core::AppState& state) {
  auto held = state.client_runtime->get();
  if (!held) return std::optional<std::shared_ptr<client_runtime::ClientRuntime>>{};
  if (!*held) return std::unexpected(std::string("client_not_ready"));
  return std::optional(*held);
}

std::expected<std::shared_ptr<client_runtime::ClientRuntime>, std::string> require_client_runtime(
    const core::AppState& state) {
  auto held = state.client_runtime->get();
  if (!held || !*held) return std::unexpected(std::string("client_not_ready"));
  return *held;
}

namespace {

std::optional<std::vector<plans::ServicePick>> picks_of(const std::optional<std::vector<plans::StudentServicePick>>& in) {
  if (!in) return std::nullopt;
  std::vector<plans::ServicePick> out;
  out.reserve(in->size());
  for (const auto& p : *in) out.push_back(plans::ServicePick{p.service_id, p.note, p.return_service_mode, p.return_service_id, p.return_note});
  return out;
}

template <class Body>
PlanArgs plan_args(const Body& b) {
  return PlanArgs{b.start_at, b.end_at, b.educator_zuv_uuid, b.student_zuv_uuids, b.lesson_kind_id, picks_of(b.student_services)};
}

runtime::awaitable<Outcome<Changed<std::int64_t>>> create_manual_plan(core::AppHandle app, plans::CreatePlanBody body) {
  auto pool = app.state->pool->get();
  if (!pool || !*pool) co_return std::unexpected(pool_unavailable_reply());
  auto job = [p = *pool, b = std::move(body)] { return plan_steps::create_manual_plan(*p, b); };
  auto done = co_await blocking(std::move(job));
  if (!done) co_return std::unexpected(save_error_reply(done.error()));
  co_return std::move(*done);
}

runtime::awaitable<Outcome<Changed<void>>> update_manual_plan(core::AppHandle app, plans::UpdatePlanBody body) {
  auto pool = app.state->pool->get();
  if (!pool || !*pool) co_return std::unexpected(pool_unavailable_reply());
  auto job = [p = *pool, b = std::move(body)] { return plan_steps::update_manual_plan(*p, b); };
  auto done = co_await blocking(std::move(job));
  if (!done) co_return std::unexpected(save_error_reply(done.error()));
  co_return std::move(*done);
}

// A step whose refusal is already the command's wording, on the held pool.
template <class T, class Body>
runtime::awaitable<Outcome<Changed<T>>> on_pool(core::AppHandle app, Body body,
                                                std::expected<Changed<T>, std::string> (*step)(db::Pool&, const Body&)) {
  auto pool = app.state->pool->get();
  if (!pool || !*pool) co_return std::unexpected(CommandError("pool_unavailable"));
  auto job = [p = *pool, b = std::move(body), step] { return step(*p, b); };
  auto done = co_await blocking(std::move(job));
  if (!done) co_return std::unexpected(CommandError(std::move(done.error())));
  co_return std::move(*done);
}

runtime::awaitable<Outcome<Changed<void>>> delete_manual_plan(core::AppHandle app, plans::DeletePlanBody body) {
  return on_pool<void>(std::move(app), std::move(body), &plan_steps::delete_manual_plan);
}

runtime::awaitable<Outcome<Changed<std::int64_t>>> delete_plans_for_date(core::AppHandle app, plans::DateBody body) {
  return on_pool<std::int64_t>(std::move(app), std::move(body), &plan_steps::delete_plans_for_date);
}

runtime::awaitable<Outcome<Changed<void>>> set_plan_student_service(core::AppHandle app,
                                                                   plans::SetPlanStudentServiceBody body) {
  return on_pool<void>(std::move(app), std::move(body), &plan_steps::set_plan_student_service);
}

constexpr CommandEntry kPlanCommands[] = {
    declared_on_pool_at_now<ComputeActualPlansForDate, &day_steps::compute_and_store>(),
    declared_on_pool_at_now<ComputeActualPlansForDateWithOverrides, &day_steps::compute_with_overrides>(),
    declared_on_pool<GetDayComputeOverride, &day_steps::day_override>(),
    declared_on_pool_at_now<ResetDayComputeOverride, &day_steps::reset_override>(),
    declared_on_pool_at_now<ComputeComparisonForDate, &day_steps::comparison>(),
    declared_on_pool<GetPresenceForDate, &day_steps::presence>(),
    declared_on_pool_at_now<ComputeLessonPreview, &day_steps::lesson_preview>(),
    declared<CreateManualPlan, create_manual_plan>(),
    declared<UpdateManualPlan, update_manual_plan>(),
    declared<DeleteManualPlan, delete_manual_plan>(),
    declared<DeletePlansForDate, delete_plans_for_date>(),
    declared<SetPlanStudentService, set_plan_student_service>(),
};

}  // namespace

namespace day_steps {

namespace {
// A day's rows after they were stored: the interfaces and the screens hear of it (the declaration's
// follow-up).
std::expected<Changed<attendance::DayRows>, std::string> rows_stored(std::expected<attendance::DayRows, std::string> rows) {
  if (!rows) return std::unexpected(std::move(rows.error()));
  return Changed<attendance::DayRows>{std::move(*rows), {}, std::nullopt};
}
}  // namespace

std::expected<Changed<attendance::DayRows>, std::string> compute_and_store(db::Pool& pool, const plans::DateBody& body,
                                                                           Now now) {
  auto day = body.date.get();
  if (!day) return std::unexpected(day.error());
  return rows_stored(attendance::compute_and_store_date(pool, *day, now));
}

std::expected<Changed<attendance::DayRows>, OverrideFailure> compute_with_overrides(db::Pool& pool,
                                                                                    const plans::RecomputeBody& body,
                                                                                    Now now) {
  attendance::OverrideRequest request{{}, body.max_forward_minutes, body.max_backward_minutes,
                                      body.early_finish_ignore_educator_exit, body.max_early_start_minutes};
  // The minutes before the date: a body wrong in both is answered "invalid_range".
  if (auto in_range = attendance::check_override_minutes(request); !in_range)
    return std::unexpected(OverrideFailure{std::move(in_range.error())});
  auto day = body.date.get();
  if (!day) return std::unexpected(OverrideFailure{std::move(day.error()), true});
  request.date = *day;
  auto rows = rows_stored(attendance::compute_with_overrides(pool, request, now));
  if (!rows) return std::unexpected(OverrideFailure{std::move(rows.error())});
  return std::move(*rows);
}

std::expected<Changed<attendance::DayRows>, std::string> reset_override(db::Pool& pool, const plans::DateBody& body,
                                                                        Now now) {
  auto day = body.date.get();
  if (!day) return std::unexpected(day.error());
  return rows_stored(attendance::reset_override_and_compute(pool, *day, now));
}

std::expected<std::optional<db::DayComputeRules>, std::string> day_override(db::Pool& pool,
                                                                            const plans::DateBody& body) {
  auto day = body.date.get();
  if (!day) return std::unexpected(day.error());
  return attendance::get_day_override(pool, *day);
}

std::expected<attendance::DayRows, std::string> comparison(db::Pool& pool, const plans::DateBody& body, Now now) {
  auto day = body.date.get();
  if (!day) return std::unexpected(day.error());
  return plans::load_day_drafts_for_date(pool, *day, now);
}

std::expected<std::vector<attendance::PresenceWindow>, std::string> presence(db::Pool& pool,
                                                                             const plans::DateBody& body) {
  auto day = body.date.get();
  if (!day) return std::unexpected(day.error());
  return attendance::presence_for_date(pool, *day);
}

std::expected<attendance::PlanDraft, attendance::LessonPreviewFailure> lesson_preview(
    db::Pool& pool, const plans::LessonPreviewBody& body, Now now) {
  auto day = body.date.get();
  if (!day) return std::unexpected(attendance::LessonPreviewFailure{std::move(day.error()), std::nullopt});
  attendance::LessonPreviewRequest request{*day, body.educator_uuid, body.student_uuids, body.start_at,
                                           body.lesson_kind_id};
  return attendance::compute_lesson_preview(pool, request, now);
}

}  // namespace day_steps

namespace plan_steps {

std::expected<Changed<std::int64_t>, plans::PlanSaveError> create_manual_plan(db::Pool& pool,
                                                                            const plans::CreatePlanBody& body) {
  PlanArgs in = plan_args(body);
  auto id = plans::create_manual_plan_service(pool, in.request());
  if (!id) return std::unexpected(std::move(id.error()));
  auto data = in.audit_value();
  data["plan_id"] = *id;
  return Changed<std::int64_t>{*id, changed_days({day_of(in.start_at)}), AuditNote{kCreateAudit, std::move(data)}};
}

std::expected<Changed<void>, plans::PlanSaveError> update_manual_plan(db::Pool& pool, const plans::UpdatePlanBody& body) {
  PlanArgs in = plan_args(body);
  auto before = plans::update_plan_with_students(pool, body.plan_id, in.request());
  if (!before) return std::unexpected(std::move(before.error()));
  // A lesson moved to another day leaves that day's computed times and shift links pointing at
  // it: that day is computed again too, first.
  std::optional<std::chrono::year_month_day> old_day;
  if (*before && (**before).contains("start_at") && (**before)["start_at"].is_string()) {
    old_day = day_of((**before)["start_at"].get<std::string>());
  }
  nlohmann::json data;
  data["plan_id"] = body.plan_id;
  data["before"] = *before ? **before : nlohmann::json(nullptr);
  data["after"] = in.audit_value();
  return Changed<void>{changed_days({old_day, day_of(in.start_at)}), AuditNote{kUpdateAudit, std::move(data)}};
}

std::expected<Changed<void>, std::string> delete_manual_plan(db::Pool& pool, const plans::DeletePlanBody& body) {
  auto deleted = plans::delete_manual_plan(pool, body.plan_id);
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  nlohmann::json data;
  data["plan_id"] = body.plan_id;
  data["snapshot"] = deleted->snapshot ? *deleted->snapshot : nlohmann::json(nullptr);
  auto day = deleted->start_at ? day_of(deleted->start_at->text()) : std::nullopt;
  return Changed<void>{changed_days({day}), AuditNote{kDeleteAudit, std::move(data)}};
}

std::expected<Changed<std::int64_t>, std::string> delete_plans_for_date(db::Pool& pool, const plans::DateBody& body) {
  auto day = body.date.get();
  if (!day) return std::unexpected(std::move(day.error()));
  auto deleted = plans::delete_plans_for_date(pool, *day);
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  // Nothing is left of the day to compute.
  return Changed<std::int64_t>{
      *deleted, {}, AuditNote{kDeleteDayAudit, nlohmann::json{{"date", body.date.text()}, {"deleted", *deleted}}}};
}

std::expected<Changed<void>, std::string> set_plan_student_service(db::Pool& pool,
                                                                   const plans::SetPlanStudentServiceBody& body) {
  plans::ServicePick pick{body.service_id, body.service_note,
                          body.return_service_mode.value_or(db::ReturnServiceMode::same), body.return_service_id,
                          body.return_note};
  auto done = plans::set_plan_student_service(pool, body.plan_id, body.student_zuv_uuid, pick);
  if (!done) return std::unexpected(std::move(done.error()));
  // The pick as the user sent it; no recompute: the times do not change, but the service-tracking
  // screens show the pick.
  return Changed<void>{{},
                       AuditNote{"plan.set_student_service", nlohmann::json{{"plan_id", body.plan_id},
                                                                            {"student_uuid", body.student_zuv_uuid},
                                                                            {"pick", wire::to_generic(pick)}}}};
}

}  // namespace plan_steps

std::span<const CommandEntry> plan_commands() { return kPlanCommands; }

}  // namespace quorel::commands
