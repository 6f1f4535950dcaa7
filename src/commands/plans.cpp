#include "commands/plans.hpp"

#include "attendance/day_views.hpp"
#include "core/app.hpp"
#include "plans/recompute.hpp"
#include "runtime/runtime.hpp"
#include "wire/json.hpp"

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

void stop_mobile_runtime(core::AppState& state) {
  if (auto stop = state.mobile_producer_stop->take(); stop && *stop) {
    (*stop)->signal();  // no receiver left: nothing to tell
  }
  core::stop_mobile_publishers(state);
}

runtime::awaitable<CommandReply> compute_actual_plans_for_date_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("compute_actual_plans_for_date", args);
  auto date = a.required<std::string>("date");
  if (!date) co_return std::unexpected(date.error());
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(pool.error());
  auto job = [p = *pool, d = std::move(*date), now = clock_of(app)->system_now()] {
    return attendance::compute_and_store_date(*p, d, now);
  };
  auto rows = co_await blocking(std::move(job));
  auto answer = answer_rows(app, std::move(rows));
  co_return co_await std::move(answer);
}

runtime::awaitable<CommandReply> compute_actual_plans_for_date_with_overrides_command(core::AppHandle app,
                                                                                     nlohmann::json args) {
  wire::CommandArgs a("compute_actual_plans_for_date_with_overrides", args);
  attendance::OverrideRequest request;
  auto date = a.required<std::string>("date");
  if (!date) co_return std::unexpected(date.error());
  request.date = std::move(*date);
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
  if (!date) co_return std::unexpected(date.error());
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(pool.error());
  auto job = [p = *pool, d = std::move(*date)] { return attendance::get_day_override(*p, d); };
  auto found = co_await blocking(std::move(job));
  if (!found) co_return std::unexpected(found.error());
  if (!*found) co_return std::string("null");
  co_return attendance::day_rules_json(**found).dump();
}

runtime::awaitable<CommandReply> reset_day_compute_override_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("reset_day_compute_override", args);
  auto date = a.required<std::string>("date");
  if (!date) co_return std::unexpected(date.error());
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(pool.error());
  auto job = [p = *pool, d = std::move(*date), now = clock_of(app)->system_now()] {
    return attendance::reset_override_and_compute(*p, d, now);
  };
  auto rows = co_await blocking(std::move(job));
  auto answer = answer_rows(app, std::move(rows));
  co_return co_await std::move(answer);
}

runtime::awaitable<CommandReply> compute_comparison_for_date_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("compute_comparison_for_date", args);
  auto date = a.required<std::string>("date");
  if (!date) co_return std::unexpected(date.error());
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(pool.error());
  auto job = [p = *pool, d = std::move(*date), now = clock_of(app)->system_now()] {
    return plans::load_day_drafts_for_date(*p, d, now);
  };
  auto rows = co_await blocking(std::move(job));
  if (!rows) co_return std::unexpected(rows.error());
  co_return attendance::write_plan_rows(*rows);
}

runtime::awaitable<CommandReply> get_presence_for_date_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("get_presence_for_date", args);
  auto date = a.required<std::string>("date");
  if (!date) co_return std::unexpected(date.error());
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(pool.error());
  auto job = [p = *pool, d = std::move(*date)] { return attendance::presence_for_date(*p, d); };
  auto rows = co_await blocking(std::move(job));
  if (!rows) co_return std::unexpected(rows.error());
  co_return wire::write(*rows);
}

runtime::awaitable<CommandReply> compute_lesson_preview_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("compute_lesson_preview", args);
  attendance::LessonPreviewRequest request;
  auto date = a.required<std::string>("date");
  if (!date) co_return std::unexpected(date.error());
  request.date = std::move(*date);
  auto educator = a.required<std::string>("educatorUuid");
  if (!educator) co_return std::unexpected(educator.error());
  request.educator_uuid = std::move(*educator);
  auto students = a.required<std::vector<std::string>>("studentUuids");
  if (!students) co_return std::unexpected(students.error());
  request.student_uuids = std::move(*students);
  auto start = a.required<std::string>("startAt");
  if (!start) co_return std::unexpected(start.error());
  request.start_at = std::move(*start);
  auto end = a.required<std::string>("endAt");
  if (!end) co_return std::unexpected(end.error());
  request.end_at = std::move(*end);
  auto kind = a.optional<std::int64_t>("lessonKindId");
  if (!kind) co_return std::unexpected(kind.error());
  request.lesson_kind_id = *kind;

  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(pool.error());
  auto job = [p = *pool, request, now = clock_of(app)->system_now()] {
    return attendance::compute_lesson_preview(*p, request, now);
  };
  auto row = co_await blocking(std::move(job));
  if (!row) co_return std::unexpected(row.error());
  co_return wire::write(*row);
}

}  // namespace quorel::commands
