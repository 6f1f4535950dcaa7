// The blocking calls of the fakes that speak to the program over a WebSocket of their own (the
// phone, the screen viewer): each operation runs on the fake's own thread, with a time limit.
#pragma once

#include "http/ws_client.hpp"
#include "runtime/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <future>
#include <optional>
#include <string>

namespace quorel::fakes {

// How a fake's WebSocket ended.
struct SocketEnd {
  bool closed = false;                // a close frame arrived (else a failure or the time limit)
  std::optional<std::uint16_t> code;  // its code, when it had one
  std::string reason;
};

namespace detail {
template <class T>
boost::asio::awaitable<std::optional<T>> socket_wait_wrap(boost::asio::awaitable<T> op) {
  co_return co_await std::move(op);
}
}  // namespace detail

// A fake's socket and the thread it runs on.
struct SocketCalls {
  runtime::Runtime rt{1};
  std::optional<::quorel::http::WsClient> ws;

  // `op` on the socket's thread, answered within `limit`; past it the socket is dropped, which
  // ends the operation, and nothing is answered.
  template <class T>
  std::optional<T> run(boost::asio::awaitable<T> op, std::chrono::milliseconds limit) {
    auto fut = boost::asio::co_spawn(rt.executor(), detail::socket_wait_wrap(std::move(op)), boost::asio::use_future);
    if (fut.wait_for(limit) != std::future_status::ready) {
      if (ws) ws->drop();
      fut.wait();
      return std::nullopt;
    }
    return fut.get();
  }

  // The socket opened to `url` within `limit`; the failure as text.
  std::expected<void, std::string> connect(const std::string& url, std::chrono::milliseconds limit) {
    ::quorel::http::WsClientOptions options;
    options.connect_timeout = limit;
    auto c = run(::quorel::http::WsClient::connect(rt.executor(), url, options), limit + std::chrono::seconds(1));
    if (!c) return std::unexpected(std::string("connect timed out"));
    if (!*c) return std::unexpected("connect failed: " + c->error().message);
    ws.emplace(std::move(**c));
    return {};
  }
};

}  // namespace quorel::fakes
