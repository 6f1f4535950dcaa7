#include "commands/plans.hpp"

#include "attendance/day_views.hpp"
#include "commands/people.hpp"
#include "commands/pool_job.hpp"
#include "core/app.hpp"
#include "plans/recompute.hpp"
#include "plans/write.hpp"
#include "runtime/runtime.hpp"
#include "wire/json.hpp"
#include "wire/text.hpp"

namespace quorel::commands {

namespace {

std::shared_ptr<runtime::Clock> clock_of(const core::AppHandle& app) {
  return app.clock ? app.clock : runtime::system_clock();
}

// Runs a blocking day operation on the blocking pool.
template <class F>
auto blocking(F f) -> runtime::awaitable<std::invoke_result_t<F&>> {
  co_return co_await runtime::spawn_blocking(std::move(f));
}

// After a day was stored: the interfaces and the screens hear of it, whatever follows.
runtime::awaitable<CommandReply> answer_rows(core::AppHandle app,
                                             std::expected<attendance::DayRows, std::string> rows) {
  if (!rows) co_return std::unexpected(rows.error());
  auto notify = core::notify_plans_changed(app);
  co_await std::move(notify);
  co_return attendance::write_plan_rows(*rows);
}

using DayCompute = std::expected<attendance::DayRows, std::string> (*)(db::Pool&, std::chrono::year_month_day,
                                                                        attendance::Clock::time_point);

// A day named by the user, computed and stored on the blocking pool by `compute`, then answered
// as its rows: without a pool, that is the error before a date that does not read.
runtime::awaitable<CommandReply> compute_day_and_answer(core::AppHandle app, std::string date, DayCompute compute) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(pool.error());
  auto day = wire::parse_date_checked(date);
  if (!day) co_return std::unexpected(day.error());
  auto job = [p = *pool, d = *day, now = clock_of(app)->system_now(), compute] { return compute(*p, d, now); };
  auto rows = co_await blocking(std::move(job));
  auto answer = answer_rows(app, std::move(rows));
  co_return co_await std::move(answer);
}

// A read of one day on the held pool: the pool's absence is answered before a date that does not read.
template <class Read>
runtime::awaitable<CommandReply> answer_for_day(const core::AppHandle& app, std::string date, Read read) {
  return answer_on_held_pool(*app.state,
                             [d = std::move(date), read = std::move(read)](db::Pool& p) mutable -> CommandReply {
                               auto day = wire::parse_date_checked(d);
                               if (!day) return std::unexpected(day.error());
                               return read(p, *day);
                             });
}

// The plan service's refusal as the command's error value.
CommandError save_error_reply(const plans::PlanSaveError& e) { return CommandError::json(wire::to_generic(e)); }

CommandError pool_unavailable_reply() {
  return CommandError::json(nlohmann::json{{"kind", "internal"}, {"message", "pool_unavailable"}});
}

// The arguments of a create or an update, decoded in the commands' order.
struct PlanArgs {
  std::string start_at;
  std::string end_at;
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
    out["start_at"] = start_at;
    out["end_at"] = end_at;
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

std::expected<void, std::string> decode_plan_fields(const wire::CommandArgs& a, PlanArgs& out, bool educator_first) {
  auto text = [&](const char* key, std::string& field) -> std::expected<void, std::string> {
    auto v = a.required<std::string>(key);
    if (!v) return std::unexpected(v.error());
    field = std::move(*v);
    return {};
  };
  auto students = [&]() -> std::expected<void, std::string> {
    auto v = a.required<std::vector<std::string>>("studentZuvUuids");
    if (!v) return std::unexpected(v.error());
    out.students = std::move(*v);
    return {};
  };
  if (educator_first) {
    if (auto r = text("educatorZuvUuid", out.educator); !r) return r;
    if (auto r = students(); !r) return r;
    if (auto r = text("startAt", out.start_at); !r) return r;
    if (auto r = text("endAt", out.end_at); !r) return r;
  } else {
    if (auto r = text("startAt", out.start_at); !r) return r;
    if (auto r = text("endAt", out.end_at); !r) return r;
    if (auto r = text("educatorZuvUuid", out.educator); !r) return r;
    if (auto r = students(); !r) return r;
  }
  auto kind = a.optional<std::int64_t>("lessonKindId");
  if (!kind) return std::unexpected(kind.error());
  out.lesson_kind_id = *kind;
  auto picks = a.optional<std::vector<plans::ServicePick>>("studentServices");
  if (!picks) return std::unexpected(picks.error());
  out.picks = std::move(*picks);
  return {};
}

// The day a plan time names, as text, for comparing the days of two times.
std::optional<std::chrono::year_month_day> day_of(std::string_view text) { return plans::date_of_plan_time(text); }

}  // namespace

runtime::awaitable<void> recompute_after_manual_plan(core::AppHandle app, std::string iso) {
  auto pool = app.state->pool->get();
  if (!pool || !*pool) co_return;
  auto now = clock_of(app)->system_now();
  auto job = [p = *pool, iso, now] { plans::recompute_after_manual_plan(p, iso, now); };
  co_await runtime::spawn_blocking(std::move(job));
}

runtime::awaitable<void> after_plan_change(core::AppHandle app, std::string iso, std::string action,
                                           nlohmann::json audit_data) {
  auto recompute = recompute_after_manual_plan(app, std::move(iso));
  co_await std::move(recompute);
  core::record_local_audit(*app.state, action, std::move(audit_data));
  auto notify = core::notify_plans_changed(app);
  co_await std::move(notify);
}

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

runtime::awaitable<CommandReply> compute_actual_plans_for_date_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("compute_actual_plans_for_date", args);
  auto date = a.required<std::string>("date");
  if (!date) return refuse(date.error());
  return compute_day_and_answer(app, std::move(*date), attendance::compute_and_store_date);
}

runtime::awaitable<CommandReply> compute_actual_plans_for_date_with_overrides_command(core::AppHandle app,
                                                                                     nlohmann::json args) {
  wire::CommandArgs a("compute_actual_plans_for_date_with_overrides", args);
  attendance::OverrideRequest request;
  auto date = a.required<std::string>("date");
  if (!date) co_return std::unexpected(date.error());
  auto forward = a.required<std::int64_t>("maxForwardMinutes");
  if (!forward) co_return std::unexpected(forward.error());
  request.max_forward_minutes = *forward;
  auto backward = a.required<std::int64_t>("maxBackwardMinutes");
  if (!backward) co_return std::unexpected(backward.error());
  request.max_backward_minutes = *backward;
  auto ignore = a.required<bool>("earlyFinishIgnoreEducatorExit");
  if (!ignore) co_return std::unexpected(ignore.error());
  request.early_finish_ignore_educator_exit = *ignore;
  auto early = a.required<std::int64_t>("maxEarlyStartMinutes");
  if (!early) co_return std::unexpected(early.error());
  request.max_early_start_minutes = *early;

  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(pool.error());
  if (auto in_range = attendance::check_override_minutes(request); !in_range) co_return std::unexpected(in_range.error());
  auto day = wire::parse_date_checked(*date);
  if (!day) co_return std::unexpected(day.error());
  request.date = *day;
  auto job = [p = *pool, request, now = clock_of(app)->system_now()] {
    return attendance::compute_with_overrides(*p, request, now);
  };
  auto rows = co_await blocking(std::move(job));
  auto answer = answer_rows(app, std::move(rows));
  co_return co_await std::move(answer);
}

runtime::awaitable<CommandReply> get_day_compute_override_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("get_day_compute_override", args);
  auto date = a.required<std::string>("date");
  if (!date) return refuse(date.error());
  return answer_for_day(app, std::move(*date), [](db::Pool& p, std::chrono::year_month_day day) -> CommandReply {
    auto found = attendance::get_day_override(p, day);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::string("null");
    return attendance::day_rules_json(**found).dump();
  });
}

runtime::awaitable<CommandReply> reset_day_compute_override_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("reset_day_compute_override", args);
  auto date = a.required<std::string>("date");
  if (!date) return refuse(date.error());
  return compute_day_and_answer(app, std::move(*date), attendance::reset_override_and_compute);
}

runtime::awaitable<CommandReply> compute_comparison_for_date_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("compute_comparison_for_date", args);
  auto date = a.required<std::string>("date");
  if (!date) return refuse(date.error());
  auto now = clock_of(app)->system_now();
  return answer_for_day(app, std::move(*date), [now](db::Pool& p, std::chrono::year_month_day day) -> CommandReply {
    auto rows = plans::load_day_drafts_for_date(p, day, now);
    if (!rows) return std::unexpected(rows.error());
    return attendance::write_plan_rows(*rows);
  });
}

runtime::awaitable<CommandReply> get_presence_for_date_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("get_presence_for_date", args);
  auto date = a.required<std::string>("date");
  if (!date) return refuse(date.error());
  return answer_for_day(app, std::move(*date), [](db::Pool& p, std::chrono::year_month_day day) -> CommandReply {
    return written(attendance::presence_for_date(p, day));
  });
}

runtime::awaitable<CommandReply> compute_lesson_preview_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("compute_lesson_preview", args);
  attendance::LessonPreviewRequest request;
  auto date = a.required<std::string>("date");
  if (!date) return refuse(date.error());
  auto educator = a.required<std::string>("educatorUuid");
  if (!educator) return refuse(educator.error());
  request.educator_uuid = std::move(*educator);
  auto students = a.required<std::vector<std::string>>("studentUuids");
  if (!students) return refuse(students.error());
  request.student_uuids = std::move(*students);
  auto start = a.required<std::string>("startAt");
  if (!start) return refuse(start.error());
  request.start_at = std::move(*start);
  auto end = a.required<std::string>("endAt");
  if (!end) return refuse(end.error());
  request.end_at = std::move(*end);
  auto kind = a.optional<std::int64_t>("lessonKindId");
  if (!kind) return refuse(kind.error());
  request.lesson_kind_id = *kind;

  auto now = clock_of(app)->system_now();
  return answer_for_day(app, std::move(*date),
                        [request, now](db::Pool& p, std::chrono::year_month_day day) mutable -> CommandReply {
                          request.date = day;
                          return written(attendance::compute_lesson_preview(p, request, now));
                        });
}

runtime::awaitable<CommandReply> create_manual_plan_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("create_manual_plan", args);
  PlanArgs in;
  if (auto r = decode_plan_fields(a, in, false); !r) co_return std::unexpected(r.error());
  auto pool = app.state->pool->get();
  if (!pool || !*pool) co_return std::unexpected(pool_unavailable_reply());
  auto job = [p = *pool, request = in.request()] { return plans::create_manual_plan_service(*p, request); };
  auto id = co_await blocking(std::move(job));
  if (!id) co_return std::unexpected(save_error_reply(id.error()));
  auto data = in.audit_value();
  data["plan_id"] = *id;
  auto follow = after_plan_change(app, in.start_at, "plan.create", std::move(data));
  co_await std::move(follow);
  co_return std::to_string(*id);
}

runtime::awaitable<CommandReply> update_manual_plan_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("update_manual_plan", args);
  auto plan_id = a.required<std::int64_t>("planId");
  if (!plan_id) co_return std::unexpected(plan_id.error());
  PlanArgs in;
  if (auto r = decode_plan_fields(a, in, true); !r) co_return std::unexpected(r.error());
  auto pool = app.state->pool->get();
  if (!pool || !*pool) co_return std::unexpected(pool_unavailable_reply());
  auto job = [p = *pool, id = *plan_id, request = in.request()] {
    return plans::update_plan_with_students(*p, id, request);
  };
  auto before = co_await blocking(std::move(job));
  if (!before) co_return std::unexpected(save_error_reply(before.error()));
  // A lesson moved to another day leaves that day's computed times and shift links pointing at
  // it: that day is computed again too.
  if (*before && (**before).contains("start_at") && (**before)["start_at"].is_string()) {
    const auto old_start = (**before)["start_at"].get<std::string>();
    if (day_of(old_start) != day_of(in.start_at)) {
      auto again = recompute_after_manual_plan(app, old_start);
      co_await std::move(again);
    }
  }
  nlohmann::json data;
  data["plan_id"] = *plan_id;
  data["before"] = *before ? **before : nlohmann::json(nullptr);
  data["after"] = in.audit_value();
  auto follow = after_plan_change(app, in.start_at, "plan.update", std::move(data));
  co_await std::move(follow);
  co_return std::string("null");
}

runtime::awaitable<CommandReply> delete_manual_plan_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("delete_manual_plan", args);
  auto plan_id = a.required<std::int64_t>("planId");
  if (!plan_id) co_return std::unexpected(plan_id.error());
  auto pool = app.state->pool->get();
  if (!pool || !*pool) co_return std::unexpected(std::string("pool_unavailable"));
  auto job = [p = *pool, id = *plan_id] { return plans::delete_manual_plan(*p, id); };
  auto deleted = co_await blocking(std::move(job));
  if (!deleted) co_return std::unexpected(deleted.error());
  nlohmann::json data;
  data["plan_id"] = *plan_id;
  data["snapshot"] = deleted->snapshot ? *deleted->snapshot : nlohmann::json(nullptr);
  auto follow = after_plan_change(app, deleted->start_at, "plan.delete", std::move(data));
  co_await std::move(follow);
  co_return std::string("null");
}

runtime::awaitable<CommandReply> delete_plans_for_date_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("delete_plans_for_date", args);
  auto date = a.required<std::string>("date");
  if (!date) co_return std::unexpected(date.error());
  auto pool = app.state->pool->get();
  if (!pool || !*pool) co_return std::unexpected(std::string("pool_unavailable"));
  auto day = wire::parse_date_checked(*date);
  if (!day) co_return std::unexpected(day.error());
  auto job = [p = *pool, d = *day] { return plans::delete_plans_for_date(*p, d); };
  auto deleted = co_await blocking(std::move(job));
  if (!deleted) co_return std::unexpected(deleted.error());
  // Nothing is left of the day to compute.
  core::record_local_audit(*app.state, "plan.delete_day", nlohmann::json{{"date", *date}, {"deleted", *deleted}});
  auto notify = core::notify_plans_changed(app);
  co_await std::move(notify);
  co_return std::to_string(*deleted);
}

runtime::awaitable<CommandReply> set_plan_student_service_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("set_plan_student_service", args);
  auto plan_id = a.required<std::int64_t>("planId");
  if (!plan_id) co_return std::unexpected(plan_id.error());
  auto student = a.required<std::string>("studentZuvUuid");
  if (!student) co_return std::unexpected(student.error());
  auto read = read_service_pick(a);
  if (!read) co_return std::unexpected(read.error());
  plans::ServicePick pick = std::move(*read);

  auto pool = app.state->pool->get();
  if (!pool || !*pool) co_return std::unexpected(std::string("pool_unavailable"));
  auto job = [p = *pool, id = *plan_id, s = *student, pick] { return plans::set_plan_student_service(*p, id, s, pick); };
  auto done = co_await blocking(std::move(job));
  if (!done) co_return std::unexpected(done.error());
  // The pick as the user sent it; no recompute: the times do not change.
  core::record_local_audit(*app.state, "plan.set_student_service",
                           nlohmann::json{{"plan_id", *plan_id}, {"student_uuid", *student}, {"pick", wire::to_generic(pick)}});
  core::emit_app_event(app, core::event::PlansUpdated{});
  co_return std::string("null");
}

}  // namespace quorel::commands
