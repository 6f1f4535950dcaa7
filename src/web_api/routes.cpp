#include "web_api/routes.hpp"

#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "web_api/people.hpp"
#include "web_api/setup.hpp"
#include "web_api/auth.hpp"
#include "web_api/event_stream.hpp"
#include "web_api/state.hpp"
#include "web_api/static_files.hpp"

#include <stdexcept>

namespace quorel::web_api {

Router::Router(std::shared_ptr<WebServerState> state)
    : state_(std::move(state)), fallback_([](const WebServerState&, const Request& req) {
        return serve_web_shell(req.path);
      }) {}

void Router::insert(Route route) {
  if (find(route.path)) throw std::logic_error("route registered twice: " + route.path);
  routes_.push_back(std::move(route));
}

void Router::add(std::string method, std::string path, Handler handler) {
  insert(Route{std::move(method), std::move(path), std::move(handler), nullptr});
}

void Router::add_async(std::string method, std::string path, AsyncHandler handler) {
  insert(Route{std::move(method), std::move(path), nullptr, std::move(handler)});
}

void Router::set_fallback(Handler handler) { fallback_ = std::move(handler); }

const Router::Route* Router::find(std::string_view path) const {
  for (const auto& r : routes_) {
    if (r.path == path) return &r;
  }
  return nullptr;
}

std::vector<std::string> Router::paths() const {
  std::vector<std::string> out;
  out.reserve(routes_.size());
  for (const auto& r : routes_) out.push_back(r.path);
  return out;
}

runtime::awaitable<Response> Router::dispatch(const Request& req) const {
  const Route* route = find(req.path);
  // HEAD asks what GET would answer; the server leaves the body out.
  if (route && route->method != req.method && !(req.method == "HEAD" && route->method == "GET")) {
    Response r;
    r.status = 405;
    r.set_header("allow", route->method);
    co_return r;
  }
  std::string failure;
  try {
    if (!route) co_return fallback_(*state_, req);
    if (route->async_handler) {
      auto answer = route->async_handler(state_, req);
      co_return co_await std::move(answer);
    }
    auto job = [&route, &req, this] { return route->handler(*state_, req); };
    co_return co_await runtime::spawn_blocking(std::move(job));
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  static const std::string target = log::target("web_server");
  log::error(target, "web handler failed", {{"path", req.path}, {"error", failure}});
  co_return internal_error();
}

void register_command_route(Router& router, std::string_view command, CommandHandler handler) {
  router.add("POST", "/api/" + std::string(command),
             [handler = std::move(handler)](const WebServerState& state, const Request& req) -> Response {
               auto session = require_web_session(state, req);
               if (!session) return std::move(session.error());
               return handler(state, *session, req);
             });
}

void register_async_command_route(Router& router, std::string_view command, AsyncCommandHandler handler) {
  router.add_async("POST", "/api/" + std::string(command),
                   [handler = std::move(handler)](std::shared_ptr<WebServerState> state,
                                                  const Request& req) -> runtime::awaitable<Response> {
                     auto check = [&state, &req] { return require_web_session(*state, req); };
                     auto session = co_await runtime::spawn_blocking(std::move(check));
                     if (!session) co_return std::move(session.error());
                     auto answer = handler(std::move(state), *session, req);
                     co_return co_await std::move(answer);
                   });
}

std::shared_ptr<Router> build_api_router(std::shared_ptr<WebServerState> state) {
  auto router = std::make_shared<Router>(std::move(state));
  router->add_async("GET", "/api/health", [](std::shared_ptr<WebServerState>, const Request&) {
    return web_health_async();
  });
  router->add("GET", "/api/session", web_session_info);
  router->add("POST", "/api/login", web_login);
  router->add("POST", "/api/logout", web_logout);
  // Each area adds its command routes here, in the order of the route table, as it is built.
  register_people_routes(*router);
  register_setup_routes(*router);
  router->add_async("GET", "/api/events", event_stream_socket);
  return router;
}

}  // namespace quorel::web_api
