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

namespace {
Response copy_of(const Response& r) {
  Response out;
  out.status = r.status;
  out.headers = r.headers;
  out.body = r.body;
  return out;
}
}  // namespace

void Router::add_constant(std::string method, std::string path, Response answer) {
  if (needs_compression(answer) || answer.has_stored_forms() || answer.upgrade) {
    throw std::logic_error("a constant answer that is coded or upgraded: " + path);
  }
  auto constant = std::make_unique<Constant>();
  constant->method = method;
  constant->path = path;
  constant->answer = std::move(answer);
  // Through dispatch too (a request the guard refuses, a test's own call): the same answer.
  const Constant* kept = constant.get();
  add_async(std::move(method), std::move(path), [kept](const Request&) -> runtime::awaitable<Response> {
    co_return copy_of(kept->answer);
  });
  constants_.push_back(std::move(constant));
}

const Response* Router::answer_at_once(const Request& req) const {
  for (const auto& c : constants_) {
    if (c->path != req.path) continue;
    if (req.method != c->method && !(req.method == "HEAD" && c->method == "GET")) return nullptr;
    if (guard_ && guard_(req)) return nullptr;  // dispatch gives the refusal
    std::call_once(c->finishing, [this, &c, &req] {
      c->finished = copy_of(c->answer);
      if (finish_) finish_(req, c->finished);
      encode_answer(req, c->finished);
    });
    return &c->finished;
  }
  return nullptr;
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

std::optional<Response> Router::refusal(const Request& req, const Route* route) const {
  std::optional<Response> refused;
  if (guard_) refused = guard_(req);
  // HEAD asks what GET would answer; the server leaves the body out.
  if (!refused && route && route->method != kAnyMethod && route->method != req.method &&
      !(req.method == "HEAD" && route->method == "GET")) {
    refused.emplace();
    refused->status = 405;
    refused->set_header("allow", route->method);
  }
  if (refused && finish_) finish_(req, *refused);
  return refused;
}

Response Router::failed(const Request& req, std::string_view failure) const {
  log::error(log_target_, "web handler failed", {{"path", req.path}, {"error", std::string(failure)}});
  Response r = internal_error();
  if (finish_) finish_(req, r);
  return r;
}

// Small coroutines, each frame under the size Asio keeps for the next one on its thread (a larger
// frame goes to the allocator and takes a kept one with it).
boost::asio::awaitable<Response> Router::dispatch(const Request& req) const {
  const Route* route = find(req.path);
  if (auto refused = refusal(req, route)) co_return std::move(*refused);
  co_return co_await answer(req, route);
}

boost::asio::awaitable<Response> Router::answer(const Request& req, const Route* route) const {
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
  co_return failed(req, failure);
}

}  // namespace quorel::http
