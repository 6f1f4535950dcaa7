// The LAN web server: a TCP listener on all IPv4 interfaces and the HTTP/1.1 connections it
// accepts, each answered through the router. The HTTP library stays inside server.cpp.
#pragma once

#include "runtime/condition.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace quorel::web_api {

class Router;
struct WebServerState;

// Limits of one connection. No time limit runs while a handler works on a request.
struct ServerLimits {
  std::size_t header_limit = 64 * 1024;        // request line and headers
  std::size_t body_limit = 2 * 1024 * 1024;    // longer bodies are not read (413 where a body is read)
  std::chrono::milliseconds idle_timeout{75'000};    // waiting for the next request of a kept-alive connection
  std::chrono::milliseconds header_timeout{30'000};  // receiving one request's line and headers
  std::chrono::milliseconds body_timeout{60'000};    // receiving one request's body
  std::chrono::milliseconds write_timeout{60'000};   // sending one answer
};

// A bound listening socket on 0.0.0.0 (no address reuse, backlog 128).
class Listener {
 public:
  struct Impl;
  // Port 0 lets the system choose; port() then tells which.
  static std::expected<Listener, std::string> bind(boost::asio::any_io_executor executor, std::uint16_t port);

  std::uint16_t port() const;
  // Accepts and serves connections until the listener is closed or accepting fails for good.
  // Answers the error that ended it; empty after close().
  runtime::awaitable<std::string> serve(std::shared_ptr<const Router> router, ServerLimits limits = {});
  // Stops accepting; open connections go on.
  void close();

 private:
  explicit Listener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// The server task: binds 0.0.0.0:port, logs "web_server listening on 0.0.0.0:{port}", serves the
// API router until the process ends. A bind or serve failure logs "web_server exited: {error}"
// and ends the task; nothing retries.
runtime::awaitable<void> serve_web_server(std::shared_ptr<WebServerState> state, std::uint16_t port);

}  // namespace quorel::web_api
