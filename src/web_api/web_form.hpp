// The web route of a declaration whose steps are written once, on the database (commands/
// command.hpp `WebForm`): the route runs the same step as the desktop entry, with the same days
// and audit record for the follow-up; only the answer's shape and the status of a refusal are
// the web's, as the declaration's `web` gives them.
#pragma once

#include "commands/command.hpp"
#include "commands/pool_step.hpp"
#include "commands/records.hpp"
#include "http/message.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "web_api/responses.hpp"
#include "web_api/routes.hpp"
#include "web_api/shared.hpp"
#include "web_api/state.hpp"
#include "wire/json.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quorel::web_api {

// A step's refusal as the declaration's web form answers it: a code it names with its status, any
// other failure logged under the form's wording and answered 500.
http::Response web_form_refusal(const commands::WebForm& form, std::string_view log_target, const std::string& error);

// The declaration's web form, or the desktop's answer where it declares none.
template <class Command>
constexpr commands::WebForm web_form_of() {
  if constexpr (requires { Command::web; }) return Command::web;
  else return commands::WebForm{};
}

// A step's value in the declaration's web form (`value` is nothing for a null answer).
template <class Command, class... T>
http::Response web_form_value(T&&... value) {
  constexpr commands::WebForm form = web_form_of<Command>();
  if constexpr (sizeof...(T) == 0) {
    static_assert(form.answer != commands::WebAnswer::field, "a null answer has no field");
    if constexpr (form.answer == commands::WebAnswer::done) return http::Response::json(200, R"({"ok":true})");
    else return http::Response::json(200, "null");
  } else if constexpr (form.answer == commands::WebAnswer::field) {
    return http::Response::json(200, nlohmann::json{{std::string(form.field), value...}}.dump());
  } else {
    static_assert(form.answer == commands::WebAnswer::as_desktop, "a value is answered as it is or in a field");
    return http::Response::json(200, wire::write(value...));
  }
}

template <class Command, class T>
commands::Changed<http::Response> web_form_answer(commands::Changed<T>&& changed) {
  auto response = [&] {
    if constexpr (std::is_void_v<T>) return web_form_value<Command>();
    else return web_form_value<Command>(changed.value);
  }();
  return commands::Changed<http::Response>{std::move(response), std::move(changed.days), std::move(changed.audit)};
}

// The route of `Command` through its step: `refuse` answers the step's error.
template <class Command, auto Step, class Refuse>
  requires(!std::is_convertible_v<Refuse, std::string_view>)
void register_web_form_route(http::Router& router, std::shared_ptr<WebServerState> state, Refuse refuse) {
  register_declared_route<Command>(
      router, std::move(state),
      [refuse](const WebServerState& s, const WebSession&, typename Command::Body body) -> ChangedResponse {
        auto done = Step(*s.pool, body);
        if (!done) return std::unexpected(refuse(done.error()));
        return web_form_answer<Command>(std::move(*done));
      });
}

// The same for a step whose error is a code or a failure's text.
template <class Command, auto Step>
void register_web_form_route(http::Router& router, std::shared_ptr<WebServerState> state, std::string_view log_target) {
  register_web_form_route<Command, Step>(router, std::move(state), [log_target](const std::string& error) {
    return web_form_refusal(Command::web, log_target, error);
  });
}

// ---- steps that take more of the state than the pool, and steps that wait on the runtime -------

// A step's success answered by a route of its own: the declaration's web answer, after its
// follow-up as the session's.
template <class Command, class T>
http::Response web_form_answer_after_follow_up(const WebServerState& state, const WebSession& session,
                                               commands::Changed<T>&& done) {
  auto changed = web_form_answer<Command>(std::move(done));
  run_web_follow_up(state, session, commands::follow_up_of<Command>(), changed);
  return std::move(changed.value);
}

// The route of `Command` through `step(state, body)`, for a step that takes beside the pool a
// slot both the application's state and the server's hold (the poller's handle): the same answer,
// refusal and follow-up as above.
template <class Command, class Step, class Refuse>
  requires(!std::is_convertible_v<Refuse, std::string_view>)
void register_web_form_route_through(http::Router& router, std::shared_ptr<WebServerState> state, Step step,
                                     Refuse refuse) {
  register_declared_route<Command>(
      router, std::move(state),
      [step, refuse](const WebServerState& s, const WebSession&, typename Command::Body body) -> ChangedResponse {
        auto done = step(s, body);
        if (!done) return std::unexpected(refuse(done.error()));
        return web_form_answer<Command>(std::move(*done));
      });
}
template <class Command, class Step>
void register_web_form_route_through(http::Router& router, std::shared_ptr<WebServerState> state, Step step,
                                     std::string_view log_target) {
  register_web_form_route_through<Command>(router, std::move(state), std::move(step),
                                           [log_target](const std::string& error) {
                                             return web_form_refusal(Command::web, log_target, error);
                                           });
}

// A bodiless command whose step waits on the runtime (a remote service): `step(state)` answers an
// awaitable of std::expected<Changed<T>, std::string>; its follow-up runs as the session's, on the
// runtime's thread, so it computes no day.
template <class Command, class Step>
runtime::awaitable<http::Response> run_async_web_form(std::shared_ptr<WebServerState> state, WebSession session,
                                                      Step step, std::string_view log_target) {
  auto running = step(state);
  auto done = co_await std::move(running);
  if (!done) co_return web_form_refusal(Command::web, log_target, done.error());
  co_return web_form_answer_after_follow_up<Command>(*state, session, std::move(*done));
}
template <class Command, class Step>
void register_async_web_form_route(http::Router& router, std::shared_ptr<WebServerState> state, Step step,
                                   std::string_view log_target) {
  static_assert(commands::follow_up_of<Command>().any(), "a step without follow-up answers through its own route");
  static_assert(!commands::follow_up_of<Command>().recompute_days, "a day is computed on the blocking pool");
  register_async_route_of<Command>(router, std::move(state),
                                   [step, log_target](std::shared_ptr<WebServerState> s, WebSession session,
                                                      http::Request) -> runtime::awaitable<http::Response> {
                                     return run_async_web_form<Command>(std::move(s), std::move(session), step,
                                                                        log_target);
                                   });
}

// The same for a command with a body, read after the session check with the web's refusals:
// `step(state, body)` answers the awaitable, `refuse` its error.
template <class Command, class Step, class Refuse>
runtime::awaitable<http::Response> run_async_web_form_of_body(std::shared_ptr<WebServerState> state,
                                                              WebSession session, http::Request req, Step step,
                                                              Refuse refuse) {
  auto body = http::read_json_body<typename Command::Body>(req);
  if (!body) co_return std::move(body.error());
  auto running = step(state, std::move(*body));
  auto done = co_await std::move(running);
  if (!done) co_return refuse(done.error());
  co_return web_form_answer_after_follow_up<Command>(*state, session, std::move(*done));
}
template <class Command, class Step, class Refuse>
void register_async_web_form_route_of_body(http::Router& router, std::shared_ptr<WebServerState> state, Step step,
                                           Refuse refuse) {
  static_assert(commands::follow_up_of<Command>().any(), "a step without follow-up answers through its own route");
  static_assert(!commands::follow_up_of<Command>().recompute_days, "a day is computed on the blocking pool");
  register_async_route_of<Command>(router, std::move(state),
                                   [step, refuse](std::shared_ptr<WebServerState> s, WebSession session,
                                                  http::Request req) -> runtime::awaitable<http::Response> {
                                     return run_async_web_form_of_body<Command>(std::move(s), std::move(session),
                                                                                std::move(req), step, refuse);
                                   });
}

// A step's outcome on a route without follow-up steps: its refusal in `refuse`, or its audit
// record written as the session's (its user and its client, never the desktop's), then
// `after(state, value)` (`after(state)` for no value), then the answer in the declaration's web
// form.
template <class Command, class Done, class Refuse, class After>
http::Response audited_web_form_answer(const WebServerState& s, const WebSession& session, Done done,
                                       const Refuse& refuse, const After& after) {
  static_assert(!commands::follow_up_of<Command>().any(), "a declared follow-up writes the record itself");
  if (!done) return refuse(done.error());
  if (done->audit) record_web_audit(s, session, done->audit->action, std::move(done->audit->data));
  done->audit.reset();
  if constexpr (std::is_void_v<typename Command::Answer>) after(s);
  else after(s, std::as_const(done->value));
  return std::move(web_form_answer<Command>(std::move(*done)).value);
}

// The route of a declaration without follow-up steps whose step answers its audit record: `after`
// runs the area's own steps that follow a commit (its events, a refresh). `refuse` answers the
// step's error.
template <class Command, auto Step, class Refuse, class After>
void register_audited_web_form_route(http::Router& router, std::shared_ptr<WebServerState> state, Refuse refuse,
                                     After after) {
  register_declared_route<Command>(
      router, std::move(state),
      [refuse, after](const WebServerState& s, const WebSession& session,
                      typename Command::Body body) -> http::Response {
        return audited_web_form_answer<Command>(s, session, Step(*s.pool, body), refuse, after);
      });
}

// The same for a step that acts as someone, with nothing after it: `actor(session, request)`
// names who, from the web session (never the desktop's signed-in user), and the step takes it
// before the body.
template <class Command, auto Step, class Actor, class Refuse>
void register_acting_web_form_route(http::Router& router, std::shared_ptr<WebServerState> state, Actor actor,
                                    Refuse refuse) {
  register_route_of<Command>(
      router, std::move(state),
      [actor, refuse](const WebServerState& s, const WebSession& session, const http::Request& req) -> http::Response {
        auto body = http::read_json_body<typename Command::Body>(req);
        if (!body) return std::move(body.error());
        return audited_web_form_answer<Command>(s, session, Step(*s.pool, actor(session, req), *body), refuse,
                                                [](const WebServerState&, const auto&...) {});
      });
}

// The route of a declaration that is one call on the database (commands/pool_step.hpp), the same
// call as its desktop entry's on the server's pool: the body read with the web's refusals (none for
// a bodiless command, whose request body was never read), the value in the declaration's web form,
// a failure answered by `refuse` (by default the 500 after the line "api iç hata: " + its text).
template <class Command, auto Step, class Refuse>
void register_pool_step_route(http::Router& router, std::shared_ptr<WebServerState> state, Refuse refuse) {
  using Body = typename Command::Body;
  using Answer = typename Command::Answer;
  register_route_of<Command>(
      router, std::move(state),
      [refuse](const WebServerState& s, const WebSession&, const http::Request& req) -> http::Response {
        auto done = [&]() -> std::expected<std::expected<Answer, std::string>, http::Response> {
          if constexpr (std::is_same_v<Body, commands::NoArgs>) {
            return commands::run_pool_step<Step, Body, Answer>(*s.pool, Body{});
          } else {
            auto body = http::read_json_body<Body>(req);
            if (!body) return std::unexpected(std::move(body.error()));
            return commands::run_pool_step<Step, Body, Answer>(*s.pool, *body);
          }
        }();
        if (!done) return std::move(done.error());
        if (!*done) return refuse(done->error());
        if constexpr (std::is_void_v<Answer>) return web_form_value<Command>();
        else return web_form_value<Command>(**done);
      });
}
template <class Command, auto Step>
void register_pool_step_route(http::Router& router, std::shared_ptr<WebServerState> state) {
  register_pool_step_route<Command, Step>(router, std::move(state), &internal_read_error);
}

// The same for a step whose error is the area's own record rather than a text (a people-service
// error, a plan import's, answered with its object): `refuse` answers that error as the step gave it.
template <class Command, auto Step, class Refuse>
void register_pool_step_route_keeping_error(http::Router& router, std::shared_ptr<WebServerState> state,
                                            Refuse refuse) {
  using Body = typename Command::Body;
  register_route_of<Command>(
      router, std::move(state),
      [refuse](const WebServerState& s, const WebSession&, const http::Request& req) -> http::Response {
        Body body{};
        if constexpr (!std::is_same_v<Body, commands::NoArgs>) {
          auto read = http::read_json_body<Body>(req);
          if (!read) return std::move(read.error());
          body = std::move(*read);
        }
        auto done = commands::detail::call_step<Step>(*s.pool, std::as_const(body));
        if (!done) return refuse(done.error());
        if constexpr (std::is_void_v<typename Command::Answer>) return web_form_value<Command>();
        else return web_form_value<Command>(*done);
      });
}

// The route of a declaration without follow-up steps whose step answers its audit record and is
// run on the blocking pool, for an area whose own steps after the commit wait on the runtime (a
// merge's days recomputed, its screens restarted): the body read after the session check, then
// `Step(pool, body)`; its refusal answered by `refuse`, else its record written as the session's,
// `after(state, value)` awaited (`after(state)` for no value), and the answer in the declaration's
// web form.
template <class Command, auto Step, class Refuse, class After>
runtime::awaitable<http::Response> run_audited_web_form_awaiting(std::shared_ptr<WebServerState> state,
                                                                 WebSession session, http::Request req, Refuse refuse,
                                                                 After after) {
  static_assert(!commands::follow_up_of<Command>().any(), "a declared follow-up writes the record itself");
  auto body = http::read_json_body<typename Command::Body>(req);
  if (!body) co_return std::move(body.error());
  auto job = [pool = state->pool, b = std::move(*body)] { return Step(*pool, b); };
  auto running = runtime::spawn_blocking(std::move(job));
  auto done = co_await std::move(running);
  if (!done) co_return refuse(done.error());
  if (done->audit) record_web_audit(*state, session, done->audit->action, std::move(done->audit->data));
  if constexpr (std::is_void_v<typename Command::Answer>) {
    auto following = after(state);
    co_await std::move(following);
    co_return web_form_value<Command>();
  } else {
    auto following = after(state, std::as_const(done->value));
    co_await std::move(following);
    co_return web_form_value<Command>(done->value);
  }
}
template <class Command, auto Step, class Refuse, class After>
void register_audited_web_form_route_awaiting(http::Router& router, std::shared_ptr<WebServerState> state,
                                              Refuse refuse, After after) {
  register_async_route_of<Command>(router, std::move(state),
                                   [refuse, after](std::shared_ptr<WebServerState> s, WebSession session,
                                                   http::Request req) -> runtime::awaitable<http::Response> {
                                     return run_audited_web_form_awaiting<Command, Step>(
                                         std::move(s), std::move(session), std::move(req), refuse, after);
                                   });
}


// ---- steps on the database at the time they run --------------------------------------------------

// The server's clock's time now.
inline std::chrono::system_clock::time_point web_clock_now(const WebServerState& state) {
  return (state.clock ? state.clock : runtime::system_clock())->system_now();
}

// The route of a declaration that is one call on the database at the time it runs (commands/
// declare.hpp `declared_on_pool_at_now`), the same call as its desktop entry's on the server's pool
// at the server's clock's time: the body read with the web's refusals, the value in the
// declaration's web form (after its follow-up as the session's), a failure answered by `refuse`.
template <class Command, auto Step, class Refuse>
  requires(!std::is_convertible_v<Refuse, std::string_view>)
void register_pool_step_at_now_route(http::Router& router, std::shared_ptr<WebServerState> state, Refuse refuse) {
  using Body = typename Command::Body;
  if constexpr (commands::follow_up_of<Command>().any()) {
    register_web_form_route_through<Command>(
        router, std::move(state),
        [](const WebServerState& s, const Body& body) { return Step(*s.pool, body, web_clock_now(s)); }, refuse);
  } else {
    register_declared_route<Command>(router, std::move(state),
                                     [refuse](const WebServerState& s, const WebSession&, Body body) -> http::Response {
                                       auto done = Step(*s.pool, body, web_clock_now(s));
                                       if (!done) return refuse(done.error());
                                       return web_form_value<Command>(*done);
                                     });
  }
}
// The same with the failure logged under the declaration's web form's wording (its refusals
// answered with their status), or by default the 500 after the line "api iç hata: " + its text.
template <class Command, auto Step>
void register_pool_step_at_now_route(http::Router& router, std::shared_ptr<WebServerState> state,
                                     std::string_view log_target) {
  register_pool_step_at_now_route<Command, Step>(router, std::move(state), [log_target](const std::string& error) {
    return web_form_refusal(Command::web, log_target, error);
  });
}
template <class Command, auto Step>
void register_pool_step_at_now_route(http::Router& router, std::shared_ptr<WebServerState> state) {
  register_pool_step_at_now_route<Command, Step>(router, std::move(state), &internal_read_error);
}

// The route of a declaration that is one call on the database whose web body is a record of its
// own (a key the desktop requires may be left off there): the same call as register_pool_step_route's,
// `Step` taking the web's record, and `refuse` answering its failure.
template <class Command, class WebBody, auto Step, class Refuse>
void register_pool_step_route_of_web_body(http::Router& router, std::shared_ptr<WebServerState> state, Refuse refuse) {
  using Answer = typename Command::Answer;
  register_route_of<Command, WebBody>(
      router, std::move(state), [refuse](const WebServerState& s, const WebSession&, WebBody body) -> http::Response {
        auto done = commands::run_pool_step<Step, WebBody, Answer>(*s.pool, body);
        if (!done) return refuse(done.error());
        return web_form_value<Command>(*done);
      });
}


// The route of a bodiless declaration that is one call on the database taking the master key after
// the pool (commands/declare.hpp `declared_on_pool_with_master_key`): the server's key, which it
// always holds; the value in the declaration's web form, a failure the 500 after "api iç hata: ".
template <class Command, auto Step>
void register_pool_step_route_with_master_key(http::Router& router, std::shared_ptr<WebServerState> state) {
  using Answer = typename Command::Answer;
  static_assert(std::is_same_v<typename Command::Body, commands::NoArgs>, "a bodiless read");
  register_route_of<Command>(router, std::move(state),
                             [](const WebServerState& s, const WebSession&, const http::Request&) -> http::Response {
                               auto done = commands::run_pool_step<Step, commands::NoArgs, Answer>(
                                   *s.pool, commands::NoArgs{}, s.master_key);
                               if (!done) return internal_read_error(done.error());
                               return web_form_value<Command>(*done);
                             });
}

// The route of a bodiless declaration that is one call on the database whose web answer is written
// its own way (by another writer, as a wider record): `shape(value)` writes the 200's JSON text,
// `refuse(error)` answers the step's failure as the step gave it.
template <class Command, auto Step, class Shape, class Refuse>
void register_shaped_pool_step_route(http::Router& router, std::shared_ptr<WebServerState> state, Shape shape,
                                     Refuse refuse) {
  static_assert(std::is_same_v<typename Command::Body, commands::NoArgs>, "a bodiless read");
  register_route_of<Command>(
      router, std::move(state),
      [shape, refuse](const WebServerState& s, const WebSession&, const http::Request&) -> http::Response {
        auto done = Step(*s.pool);
        if (!done) return refuse(done.error());
        return http::Response::json(200, shape(*done));
      });
}

// The route of `Command` through a step whose value is for each side's own part only, the
// declaration's answer being null (whether today computes otherwise after a change):
// `then(state, value)` does the web's after the step, then the follow-up runs and the null goes
// out in the web form. `refuse` answers the step's error.
template <class Command, auto Step, class Refuse, class Then>
void register_web_form_route_then(http::Router& router, std::shared_ptr<WebServerState> state, Refuse refuse,
                                  Then then) {
  static_assert(std::is_void_v<typename Command::Answer>, "the step's value is the sides' own");
  register_declared_route<Command>(
      router, std::move(state),
      [refuse, then](const WebServerState& s, const WebSession&, typename Command::Body body) -> ChangedResponse {
        auto done = Step(*s.pool, body);
        if (!done) return std::unexpected(refuse(done.error()));
        then(s, std::as_const(done->value));
        return web_form_answer<Command>(commands::Changed<void>{std::move(done->days), std::move(done->audit)});
      });
}

// A step's outcome on a route without follow-up steps: its error answered by `refuse`, its value
// in the declaration's web form.
template <class Command, class Done, class Refuse>
http::Response step_answer(Done done, const Refuse& refuse) {
  if (!done) return refuse(done.error());
  if constexpr (std::is_void_v<typename Command::Answer>) return web_form_value<Command>();
  else return web_form_value<Command>(*done);
}

// A declaration without follow-up steps whose step waits on the runtime (a remote server, a run of
// its own): `step(state, session, body)`, or `step(state, body)` where the session is not its
// concern (`step(state, session)` for a bodiless command, whose request body is never read),
// answers an awaitable of std::expected<T, E>; `refuse(error)` answers its failure, the value goes
// out in the declaration's web form. `Body` is the web's own record where its keys differ from the
// desktop's (a key left off there).
template <class Command, class Body = typename Command::Body, class Step, class Refuse>
runtime::awaitable<http::Response> run_awaited_step(std::shared_ptr<WebServerState> state, WebSession session,
                                                    http::Request req, Step step, Refuse refuse) {
  if constexpr (std::is_same_v<Body, commands::NoArgs>) {
    auto running = step(state, session);
    auto done = co_await std::move(running);
    co_return step_answer<Command>(std::move(done), refuse);
  } else {
    auto body = http::read_json_body<Body>(req);
    if (!body) co_return std::move(body.error());
    auto running = [&] {
      if constexpr (std::is_invocable_v<Step&, std::shared_ptr<WebServerState>&, WebSession&, Body>) {
        return step(state, session, std::move(*body));
      } else {
        return step(state, std::move(*body));
      }
    }();
    auto done = co_await std::move(running);
    co_return step_answer<Command>(std::move(done), refuse);
  }
}
template <class Command, class Body = typename Command::Body, class Step, class Refuse>
void register_awaited_step_route(http::Router& router, std::shared_ptr<WebServerState> state, Step step,
                                 Refuse refuse) {
  static_assert(!commands::follow_up_of<Command>().any(), "a declared follow-up runs after the step's answer");
  register_async_route_of<Command>(router, std::move(state),
                                   [step, refuse](std::shared_ptr<WebServerState> s, WebSession session,
                                                  http::Request req) -> runtime::awaitable<http::Response> {
                                     return run_awaited_step<Command, Body>(std::move(s), std::move(session),
                                                                            std::move(req), step, refuse);
                                   });
}

// A step that takes the server's pool and key before its body, as register_awaited_step_route calls it.
template <auto Step>
inline constexpr auto with_server_pool_and_key = [](const std::shared_ptr<WebServerState>& s, auto body) {
  return Step(s->pool, s->master_key, std::move(body));
};

// ---- an export answered as the workbook itself ----------------------------------------------------

// The route of an export whose web answer is the workbook's bytes, to be saved under `file_name`
// (the desktop writes the same workbook to the file the user chose): the web's body read with its
// refusals, then `make(state, body)` answers the bytes, or a record holding them as `bytes`, or
// its error, which `refuse` answers.
template <class Command, class WebBody, class Make, class Refuse>
void register_workbook_route(http::Router& router, std::shared_ptr<WebServerState> state, std::string_view file_name,
                             Make make, Refuse refuse) {
  register_route_of<Command, WebBody>(
      router, std::move(state),
      // The name kept as its own text: a caller's name need not outlive the registration.
      [name = std::string(file_name), make, refuse](const WebServerState& s, const WebSession&,
                                                    WebBody body) -> http::Response {
        auto made = make(s, std::as_const(body));
        if (!made) return refuse(made.error());
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(*made)>, std::string>) {
          return workbook_answer(std::move(*made), name);
        } else {
          return workbook_answer(std::move(made->bytes), name);
        }
      });
}

// ---- an audited step that takes more of the state than the pool ---------------------------------

// The route of a declaration without follow-up steps whose step answers its audit record and takes
// beside the pool what the server holds (its master key, its clock): `step(state, body)`, then the
// record as the session's, `after(state[, value])` and the answer, as register_audited_web_form_route.
template <class Command, class Step, class Refuse, class After>
void register_audited_web_form_route_through(http::Router& router, std::shared_ptr<WebServerState> state, Step step,
                                             Refuse refuse, After after) {
  register_declared_route<Command>(
      router, std::move(state),
      [step, refuse, after](const WebServerState& s, const WebSession& session,
                            typename Command::Body body) -> http::Response {
        return audited_web_form_answer<Command>(s, session, step(s, std::as_const(body)), refuse, after);
      });
}

}  // namespace quorel::web_api
