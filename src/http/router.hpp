// Routes of one server: exact paths with one method each (or any method), and one fallback for
// every other request. A router is built once before its listener serves it and is read-only
// afterwards; handlers carry whatever state they need themselves.
#pragma once

#include "http/message.hpp"

#include "runtime/awaitable.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::http {

// The method of a route that takes every method and answers each itself.
inline constexpr std::string_view kAnyMethod = "*";

class Router {
 public:
  // Plain handlers may block (database, password checks): the router runs them on the blocking
  // pool, never on a thread of the network.
  using Handler = std::function<Response(const Request& req)>;
  // Handlers that wait on the runtime themselves (remote calls, WebSocket routes); they run on
  // the connection's strand.
  using AsyncHandler = std::function<runtime::awaitable<Response>(const Request& req)>;

  // A handler that fails is logged under the target of `log_module` ("quorel_desktop_lib::" +
  // module). Without routes or fallback every request answers 404 "not found".
  explicit Router(std::string_view log_module = "http");

  // Registering a path twice is a programming error (std::logic_error).
  void add(std::string method, std::string path, Handler handler);
  void add_async(std::string method, std::string path, AsyncHandler handler);
  // A route whose answer is the same for every request: it is finished once, with the first
  // request that reaches it, and then sent as it is (answer_at_once), without a handler. So the
  // finish must treat every request of the path alike (for this router: no page), and the answer
  // must be too short to compress (std::logic_error otherwise). Another method still answers 405.
  void add_constant(std::string method, std::string path, Response answer);
  // The answer for paths no route names. It runs on the connection's strand, so it must not block.
  void set_fallback(Handler handler);
  // Runs first on every request, on the connection's strand (so it must not block): the answer
  // it gives, if any, is the request's, and no route runs.
  using Guard = std::function<std::optional<Response>(const Request& req)>;
  void set_guard(Guard guard);
  // Runs last on every answer, the guard's, the 405s and the failures' too, before it is sent.
  using Finish = std::function<void(const Request& req, Response& resp)>;
  void set_finish(Finish finish);

  // The answer of one request: the guard's refusal or the route's answer, then finished. A
  // registered path asked with another method answers 405 with `Allow` (HEAD counts as GET); a
  // handler that throws answers 500 {"error":"internal_error"} after a log line. Every answer is
  // sent in the coding the request accepts (encode_answer).
  runtime::awaitable<Response> dispatch(const Request& req) const;

  // The finished answer of a constant route for the request, when the guard lets it through;
  // none for every other request, which dispatch() answers (a guard's refusal among them). The
  // answer lives as long as the router.
  const Response* answer_at_once(const Request& req) const;

  // Registered paths in registration order.
  std::vector<std::string> paths() const;

 private:
  struct Route {
    std::string method;
    std::string path;
    Handler handler;
    AsyncHandler async_handler;
  };
  void insert(Route route);
  const Route* find(std::string_view path) const;
  // The guard's refusal or the 405 of a path asked with another method, finished; none when the
  // route or the fallback answers.
  std::optional<Response> refusal(const Request& req, const Route* route) const;
  runtime::awaitable<Response> answer(const Request& req, const Route* route) const;
  // The 500 of a handler that threw, after its log line.
  Response failed(const Request& req, std::string_view failure) const;

  struct Constant {
    std::string method;
    std::string path;
    Response answer;  // as registered
    mutable std::once_flag finishing;
    mutable Response finished;  // with the finish and the coding applied, once
  };
  std::string log_target_;
  std::vector<Route> routes_;
  std::vector<std::unique_ptr<Constant>> constants_;
  Handler fallback_;
  Guard guard_;
  Finish finish_;
};

}  // namespace quorel::http
