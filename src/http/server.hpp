// The transport's listener: a TCP listening socket and the HTTP/1.1 connections it accepts, each
// answered through a router, with WebSocket upgrades handed to the answer's `upgrade`. Beast and
// the sockets stay inside server.cpp.
#pragma once

#include "runtime/awaitable.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quorel::http {

class Router;

// Limits of one connection. No time limit runs while a handler works on a request.
struct ServerLimits {
  std::size_t header_limit = 64 * 1024;        // request line and headers (431 beyond)
  std::size_t body_limit = 2 * 1024 * 1024;    // longer bodies are not read: Request::body_too_large
  std::chrono::milliseconds idle_timeout{75'000};    // waiting for the next request of a kept-alive connection
  std::chrono::milliseconds header_timeout{30'000};  // receiving one request's line and headers
  std::chrono::milliseconds body_timeout{60'000};    // receiving one request's body
  std::chrono::milliseconds write_timeout{60'000};   // sending one answer
  // A WebSocket that receives nothing for this long is pinged at half of it and dropped at the
  // end; zero leaves a quiet socket open.
  std::chrono::milliseconds websocket_idle_timeout{0};
};

// How long the listener waits after an accept failed for want of descriptors, memory or a
// connection that died in the queue: the first pause, doubled after each further failure up to
// the longest. A listener that retried at once would spin on a failure that persists.
inline constexpr std::chrono::milliseconds kAcceptFirstPause{50};
inline constexpr std::chrono::milliseconds kAcceptLongestPause{1000};

// A bound listening socket (close-on-exec, address reuse, backlog 128).
class Listener {
 public:
  struct Impl;
  // `address` is an IPv4 address ("0.0.0.0" for every interface, "127.0.0.1" for loopback only).
  // Port 0 lets the system choose; port() then tells which. Answers the system's error text after
  // "address:port: ".
  static std::expected<Listener, std::string> bind(boost::asio::any_io_executor executor, std::uint16_t port,
                                                   std::string_view address = "0.0.0.0");

  std::uint16_t port() const;
  // Accepts and serves connections until the listener is closed or accepting fails for good.
  // Answers the error that ended it; empty after close().
  runtime::awaitable<std::string> serve(std::shared_ptr<const Router> router, ServerLimits limits = {});
  // Stops accepting; open connections go on.
  void close();

  // For tests of the accept loop, set before serve(): called before each accept; a non-zero errno
  // it answers stands for that accept's failure, and the connection waiting, if any, stays queued
  // as after a real failure. Descriptors cannot be exhausted in a sanitized test process: the
  // sanitizers' own checks need descriptors too.
  void set_accept_probe(std::function<int()> probe);

 private:
  explicit Listener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace quorel::http
