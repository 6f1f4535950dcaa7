#include "http/router.hpp"

#include "http/compression.hpp"
#include "http/responses.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"

#include <stdexcept>

namespace quorel::http {

Router::Router(std::string_view log_module)
    : log_target_(log::target(log_module)),
      fallback_([](const Request&) { return Response::text(404, "not found"); }) {}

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

void Router::set_guard(Guard guard) { guard_ = std::move(guard); }

void Router::set_finish(Finish finish) { finish_ = std::move(finish); }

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

// The guard and the route's answer in one coroutine: each request pays for one frame less.
boost::asio::awaitable<Response> Router::dispatch(const Request& req) const {
  if (guard_) {
    if (std::optional<Response> refused = guard_(req)) {
      if (finish_) finish_(req, *refused);
      co_return std::move(*refused);
    }
  }
  const Route* route = find(req.path);
  // HEAD asks what GET would answer; the server leaves the body out.
  if (route && route->method != kAnyMethod && route->method != req.method &&
      !(req.method == "HEAD" && route->method == "GET")) {
    Response r;
    r.status = 405;
    r.set_header("allow", route->method);
    if (finish_) finish_(req, r);
    co_return r;
  }
  std::string failure;
  try {
    if (route && !route->async_handler) {
      // The coding is applied on the blocking thread the handler ran on.
      // The finish reads the body as the handler wrote it (a page's script hashes), so it runs
      // before the coding.
      auto job = [this, &route, &req] {
        Response r = route->handler(req);
        if (finish_) finish_(req, r);
        encode_answer(req, r);
        return r;
      };
      co_return co_await runtime::spawn_blocking(std::move(job));
    }
    Response r;
    if (route) {
      auto answer = route->async_handler(req);
      r = co_await std::move(answer);
    } else {
      r = fallback_(req);
    }
    if (finish_) finish_(req, r);
    // Picking a stored form is cheap; compressing a long body is not work for a network loop.
    if (needs_compression(r)) {
      auto job = [&req, &r] {
        encode_answer(req, r);
        return std::move(r);
      };
      co_return co_await runtime::spawn_blocking(std::move(job));
    }
    encode_answer(req, r);
    co_return r;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  log::error(log_target_, "web handler failed", {{"path", req.path}, {"error", failure}});
  Response r = internal_error();
  if (finish_) finish_(req, r);
  co_return r;
}

}  // namespace quorel::http
