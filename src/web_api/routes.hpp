// The web server's routes: exact paths with one method each, and one fallback for every other
// request. The router is built once at start with the server's state attached, and read-only
// afterwards.
#pragma once

#include "runtime/condition.hpp"
#include "web_api/http.hpp"
#include "web_api/responses.hpp"
#include "web_api/sessions.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::web_api {

struct WebServerState;

class Router {
 public:
  // Plain handlers block (database, password checks); the router runs them on the blocking
  // pool, never on a thread of the network.
  using Handler = std::function<Response(const WebServerState& state, const Request& req)>;
  // Handlers that wait on the runtime themselves (the WebSocket routes).
  using AsyncHandler =
      std::function<runtime::awaitable<Response>(std::shared_ptr<WebServerState> state, const Request& req)>;

  explicit Router(std::shared_ptr<WebServerState> state);

  // Registering a path twice is a programming error (std::logic_error).
  void add(std::string method, std::string path, Handler handler);
  void add_async(std::string method, std::string path, AsyncHandler handler);
  void set_fallback(Handler handler);

  // The answer of one request. A registered path asked with another method answers 405 (HEAD counts as GET); a
  // handler that throws answers 500 {"error":"internal_error"} after a log line.
  runtime::awaitable<Response> dispatch(const Request& req) const;

  // Registered paths in registration order.
  std::vector<std::string> paths() const;
  const std::shared_ptr<WebServerState>& state() const { return state_; }

 private:
  struct Route {
    std::string method;
    std::string path;
    Handler handler;
    AsyncHandler async_handler;
  };
  void insert(Route route);
  const Route* find(std::string_view path) const;

  std::shared_ptr<WebServerState> state_;
  std::vector<Route> routes_;
  Handler fallback_;
};

// A protected command route: POST "/api/" + command. The handler runs only after the session
// check has passed; a refusal is answered as the check gives it.
using CommandHandler = std::function<Response(const WebServerState& state, const WebSession& session, const Request& req)>;
void register_command_route(Router& router, std::string_view command, CommandHandler handler);

// A protected command route whose handler waits on the runtime (remote requests): the session
// check runs on the blocking pool first.
using AsyncCommandHandler = std::function<runtime::awaitable<Response>(std::shared_ptr<WebServerState> state,
                                                                       WebSession session, Request req)>;
void register_async_command_route(Router& router, std::string_view command, AsyncCommandHandler handler);

// The same with a JSON body, read after the session check (refusals: read_json_body).
template <class Body, class F>
void register_command_route(Router& router, std::string_view command, F handler) {
  register_command_route(router, command,
                         [handler = std::move(handler)](const WebServerState& state, const WebSession& session,
                                                        const Request& req) -> Response {
                           auto body = read_json_body<Body>(req);
                           if (!body) return std::move(body.error());
                           return handler(state, session, std::move(*body));
                         });
}

// The router of the LAN web API: health, session, sign-in, sign-out, the command routes, the
// event stream, then the web shell as fallback.
std::shared_ptr<Router> build_api_router(std::shared_ptr<WebServerState> state);

}  // namespace quorel::web_api
