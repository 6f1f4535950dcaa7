// Declaring a command once. A command is a type that names it, its body (a wire record, read once
// from the desktop's camelCase arguments or from the web route's snake_case body) and its answer;
// the area's command file makes the desktop entry from it and its handler, the web route (where
// the command has one) is registered from the same type, and tools/quorel_contract writes the
// UI's TypeScript types from the two records:
//
//   // commands/plans.hpp
//   struct DeleteManualPlan : Command<"delete_manual_plan", plans::DeletePlanBody, void, kPlanDaysChanged> {};
//
//   // commands/plans.cpp
//   runtime::awaitable<Outcome<Changed<void>>> delete_manual_plan(core::AppHandle app, plans::DeletePlanBody body);
//   constexpr CommandEntry kEntries[] = {declared<DeleteManualPlan, delete_manual_plan>(), ...};
//   std::span<const CommandEntry> plan_commands() { return kEntries; }
//
//   // web_api/plans.cpp (web_api/web_form.hpp: the route runs the desktop's step on the database)
//   register_web_form_route<commands::DeleteManualPlan, &commands::plan_steps::delete_manual_plan>(router, state,
//                                                                                                log_target);
#pragma once

#include "commands/command.hpp"
#include "commands/dispatcher.hpp"
#include "commands/follow_up.hpp"
#include "commands/pool_job.hpp"
#include "commands/pool_step.hpp"
#include "commands/records.hpp"
#include "core/app.hpp"
#include "core/state.hpp"
#include "runtime/clock.hpp"
#include "wire/describe.hpp"
#include "wire/json.hpp"

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quorel::commands {

template <class Body, class Answer>
using DeclaredHandler = runtime::awaitable<Outcome<Answer>> (*)(core::AppHandle app, Body body);
template <class Body, class Answer>
using DeclaredSyncHandler = Outcome<Answer> (*)(const core::AppHandle& app, Body body);

// A declaration may ask for the held pool before its body is read (`PoolFirst`, which gives it
// `pool_first = true`): without a pool the command refuses with the pool's error, whatever its
// arguments, as the commands that looked the pool up first always have. It may name its own
// refusal then (`PoolFirstRefusing<"...">`, which gives it `pool_missing`), its area's old wording.
template <class C>
constexpr bool pool_first() {
  if constexpr (requires { C::pool_first; }) return C::pool_first;
  else return false;
}

// A declaration's refusal without a database: its own wording or the pool's.
template <class C>
CommandError pool_missing_error(std::string pool_error) {
  if constexpr (requires { C::pool_missing; }) return CommandError(std::string(C::pool_missing));
  else return CommandError(std::move(pool_error));
}

namespace detail {
// The form of an answer as the UI's contract shows it.
template <class Answer>
struct answer_form {
  using type = Answer;
};
template <class T>
struct answer_form<WrittenAnswer<T>> {
  using type = T;
};
template <class Answer>
constexpr bool is_written_answer = !std::is_same_v<typename answer_form<Answer>::type, Answer>;

template <class Answer>
CommandReply write_answer(Outcome<Answer>&& outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if constexpr (std::is_void_v<Answer>) {
    return std::string("null");
  } else if constexpr (is_written_answer<Answer>) {
    return std::move(outcome->text);
  } else {
    return wire::write(*outcome);
  }
}

// One coroutine per answer type, not per command: it awaits the handler and writes its answer.
template <class Answer>
runtime::awaitable<CommandReply> answer_when_done(runtime::awaitable<Outcome<Answer>> handler) {
  auto outcome = co_await std::move(handler);
  co_return write_answer<Answer>(std::move(outcome));
}

runtime::awaitable<void> run_follow_up(core::AppHandle app, FollowUp steps,
                                       std::vector<std::chrono::year_month_day> days, std::optional<AuditNote> audit);

// One coroutine per answer type: it awaits the handler, runs the declaration's follow-up steps on
// success, then writes the answer.
template <class Answer>
runtime::awaitable<CommandReply> answer_after_follow_up(core::AppHandle app, FollowUp steps,
                                                        runtime::awaitable<Outcome<Changed<Answer>>> handler) {
  auto outcome = co_await std::move(handler);
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  auto follow = run_follow_up(std::move(app), steps, std::move(outcome->days), std::move(outcome->audit));
  co_await std::move(follow);
  if constexpr (std::is_void_v<Answer>) co_return write_answer<void>(Outcome<void>{});
  else co_return write_answer<Answer>(Outcome<Answer>(std::move(outcome->value)));
}

template <class C>
using HandlerOf = DeclaredHandler<typename C::Body, HandlerAnswer<C>>;

template <class C, HandlerOf<C> Handler>
runtime::awaitable<CommandReply> run_declared(core::AppHandle app, std::string_view command, std::string args) {
  using Body = typename C::Body;
  if constexpr (pool_first<C>()) {
    if (auto pool = core::held_pool(*app.state); !pool) return refuse(pool_missing_error<C>(std::move(pool.error())));
  }
  auto body = wire::read_command_body<Body>(command, args);
  if (!body) return refuse(CommandError(std::move(body.error())));
  if constexpr (follow_up_of<C>().any()) {
    auto handler = Handler(app, std::move(*body));
    return answer_after_follow_up<typename C::Answer>(std::move(app), follow_up_of<C>(), std::move(handler));
  } else {
    return answer_when_done<typename C::Answer>(Handler(std::move(app), std::move(*body)));
  }
}

template <class C, auto Step>
runtime::awaitable<Outcome<typename C::Answer>> run_on_held_pool(core::AppHandle app, typename C::Body body) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(pool_missing_error<C>(std::move(pool.error())));
  auto job = run_on(*pool, [b = std::move(body)](db::Pool& p) {
    return run_pool_step<Step, typename C::Body, typename C::Answer>(p, b);
  });
  co_return co_await std::move(job);
}

template <class Body, class Answer, DeclaredSyncHandler<Body, Answer> Handler>
CommandReply run_declared_sync(const core::AppHandle& app, std::string_view command, const std::string& args) {
  auto body = wire::read_command_body<Body>(command, args);
  if (!body) return std::unexpected(CommandError(std::move(body.error())));
  return write_answer<Answer>(Handler(app, std::move(*body)));
}
}  // namespace detail

// The desktop entry of a declared command that answers on the caller's thread.
template <class C, DeclaredSyncHandler<typename C::Body, typename C::Answer> Handler>
constexpr CommandEntry declared_sync() {
  static_assert(!follow_up_of<C>().any(), "a command with follow-up steps runs as a task");
  using Body = typename C::Body;
  using Answer = typename C::Answer;
  CommandEntry e{C::name, CommandMode::synchronous};
  e.body = &wire::describe<Body>;
  e.answer = &wire::describe<typename detail::answer_form<Answer>::type>;
  e.typed_sync = &detail::run_declared_sync<Body, Answer, Handler>;
  return e;
}

// The desktop entry of a declared command.
template <class C, detail::HandlerOf<C> Handler>
constexpr CommandEntry declared() {
  using Body = typename C::Body;
  using Answer = typename C::Answer;
  CommandEntry e{C::name,
                 CommandMode::task,
                 &detail::run_declared<C, Handler>,
                 &wire::describe<Body>,
                 &wire::describe<typename detail::answer_form<Answer>::type>};
  if constexpr (requires { C::web; }) {
    if constexpr (C::web.answer == WebAnswer::field) e.web_field = C::web.field;
  }
  return e;
}

// The desktop entry of a declared command that is one call on the database (commands/pool_step.hpp),
// run with the held pool on the blocking pool; the web route runs the same call.
template <class C, auto Step>
constexpr CommandEntry declared_on_pool() {
  static_assert(!follow_up_of<C>().any(), "a command with follow-up steps answers what changed");
  return declared<C, &detail::run_on_held_pool<C, Step>>();
}

// ---- steps on the database at the time they run, and with the master key -------------------------

namespace detail {
template <class C, auto Step>
runtime::awaitable<Outcome<HandlerAnswer<C>>> run_on_held_pool_at_now(core::AppHandle app, typename C::Body body) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(pool_missing_error<C>(std::move(pool.error())));
  auto now = (app.clock ? app.clock : runtime::system_clock())->system_now();
  auto job = run_on(*pool, [b = std::move(body), now](db::Pool& p) { return Step(p, b, now); });
  co_return co_await std::move(job);
}

template <class C, auto Step>
runtime::awaitable<Outcome<typename C::Answer>> run_on_held_pool_with_master_key(core::AppHandle app,
                                                                                 typename C::Body body) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(pool_missing_error<C>(std::move(pool.error())));
  auto key = app.state->master_key->get();
  if (!key) co_return std::unexpected(CommandError("master_key_unavailable"));
  auto job = run_on(*pool, [b = std::move(body), k = *key](db::Pool& p) {
    return run_pool_step<Step, typename C::Body, typename C::Answer>(p, b, k);
  });
  co_return co_await std::move(job);
}
}  // namespace detail

// The desktop entry of a declared command that is one call on the database at the time it runs:
// `step(pool, body, now)` answering a std::expected of the answer (of Changed<answer> where the
// declaration names follow-up steps) whose error is a text, run with the held pool on the blocking
// pool at the application's clock's time; the web route runs the same call at the server's
// (web_api/web_form.hpp `register_pool_step_at_now_route`).
template <class C, auto Step>
constexpr CommandEntry declared_on_pool_at_now() {
  return declared<C, &detail::run_on_held_pool_at_now<C, Step>>();
}

// The same as declared_on_pool for a step that takes the master key after the pool
// (`step(pool, key)`), refusing "master_key_unavailable" while the application holds none.
template <class C, auto Step>
constexpr CommandEntry declared_on_pool_with_master_key() {
  static_assert(!follow_up_of<C>().any(), "a command with follow-up steps answers what changed");
  return declared<C, &detail::run_on_held_pool_with_master_key<C, Step>>();
}

}  // namespace quorel::commands
