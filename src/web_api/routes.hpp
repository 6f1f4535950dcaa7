// The web API's routes on the transport's router: the fixed routes, the areas' command routes
// behind the session check, the event stream and the web shell as fallback.
#pragma once

#include "commands/follow_up.hpp"
#include "http/message.hpp"
#include "http/responses.hpp"
#include "http/router.hpp"
#include "web_api/sessions.hpp"

#include "runtime/awaitable.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <string_view>

namespace quorel::web_api {

struct WebServerState;

// A protected command route: POST "/api/" + command. The handler runs on the blocking pool only
// after the session check has passed; a refusal is answered as the check gives it.
using CommandHandler =
    std::function<http::Response(const WebServerState& state, const WebSession& session, const http::Request& req)>;
void register_command_route(http::Router& router, std::shared_ptr<WebServerState> state, std::string_view command,
                            CommandHandler handler);

// A protected command route whose handler waits on the runtime (remote requests): the session
// check runs on the blocking pool first.
using AsyncCommandHandler = std::function<runtime::awaitable<http::Response>(
    std::shared_ptr<WebServerState> state, WebSession session, http::Request req)>;
void register_async_command_route(http::Router& router, std::shared_ptr<WebServerState> state,
                                  std::string_view command, AsyncCommandHandler handler);

// The same with a JSON body, read after the session check (refusals: http::read_json_body).
template <class Body, class F>
void register_command_route(http::Router& router, std::shared_ptr<WebServerState> state, std::string_view command,
                            F handler) {
  register_command_route(router, std::move(state), command,
                         [handler = std::move(handler)](const WebServerState& s, const WebSession& session,
                                                        const http::Request& req) -> http::Response {
                           auto body = http::read_json_body<Body>(req);
                           if (!body) return std::move(body.error());
                           return handler(s, session, std::move(*body));
                         });
}

// The route of a declared command (commands/command.hpp) under the declaration's name, its handler
// still the web's own: the request as it came, or a typed `Body` read with the web's refusals.
template <class Command>
void register_route_of(http::Router& router, std::shared_ptr<WebServerState> state, CommandHandler handler) {
  register_command_route(router, std::move(state), Command::name, std::move(handler));
}
template <class Command, class Body, class F>
void register_route_of(http::Router& router, std::shared_ptr<WebServerState> state, F handler) {
  register_command_route<Body>(router, std::move(state), Command::name, std::move(handler));
}
template <class Command>
void register_async_route_of(http::Router& router, std::shared_ptr<WebServerState> state,
                             AsyncCommandHandler handler) {
  register_async_command_route(router, std::move(state), Command::name, std::move(handler));
}

// What the route of a command with follow-up steps answers: the answer and what changed, after
// which the declaration's steps run; or an answer with nothing changed.
using ChangedResponse = std::expected<commands::Changed<http::Response>, http::Response>;

// The web side of a declaration's follow-up steps (commands/follow_up.hpp): the days computed
// again on this thread, the audit record as the session's, the event on the hub, the screens.
void run_web_follow_up(const WebServerState& state, const WebSession& session, commands::FollowUp steps,
                       commands::Changed<http::Response>& changed);

// The route of a command declared once (commands/declare.hpp): its name and body are the
// declaration's, and so are the steps that follow a change (the handler answers a ChangedResponse).
template <class Command, class F>
void register_declared_route(http::Router& router, std::shared_ptr<WebServerState> state, F handler) {
  if constexpr (commands::follow_up_of<Command>().any()) {
    register_command_route<typename Command::Body>(
        router, std::move(state), Command::name,
        [handler = std::move(handler)](const WebServerState& s, const WebSession& session,
                                       typename Command::Body body) -> http::Response {
          ChangedResponse answer = handler(s, session, std::move(body));
          if (!answer) return std::move(answer.error());
          run_web_follow_up(s, session, commands::follow_up_of<Command>(), *answer);
          return std::move(answer->value);
        });
  } else {
    register_command_route<typename Command::Body>(router, std::move(state), Command::name, std::move(handler));
  }
}

// What every request and answer of the web server goes through (http/browser_policy.hpp): a
// Host of this machine only (421), no change and no event socket for a page of another origin
// (403), JSON POSTs only (415); the page's script policy, no framing, and no-store on every
// answer under "/api/".
void install_web_browser_policy(http::Router& router);

// The router of the LAN web API: the browser policy, health, session, sign-in, sign-out, the command routes, the
// event stream, then the web shell as fallback.
std::shared_ptr<http::Router> build_api_router(std::shared_ptr<WebServerState> state);

}  // namespace quorel::web_api
