// The WebSocket client of the transport: ws:// and wss:// (TLS verified against the system's
// trust store, with SNI and a host-name check). Beast and the sockets stay in ws_client.cpp.
//
// One task uses a client at a time, except that one read and one send (or ping, or close) may be
// in progress together, from tasks of the same strand.
#pragma once

#include "http/message.hpp"

#include "runtime/awaitable.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::http {

struct WsClientOptions {
  HeaderList headers;                                // added to the upgrade request
  std::chrono::milliseconds connect_timeout{10000};  // resolve, connect, TLS and upgrade together
  std::size_t message_limit = 16 * 1024 * 1024;      // a longer message fails the connection
  std::string ca_file;                               // extra trust anchors (PEM), for tests
};

struct WsConnectError {
  enum class Kind { invalid_url, resolve, connect, tls, timeout, refused, handshake };
  Kind kind = Kind::connect;
  unsigned status = 0;  // the HTTP status of a refused upgrade (Kind::refused)
  std::string message;
};

// Every frame that arrives, control frames included, as it arrives: for idle timers.
enum class WsFrame { text, binary, ping, pong, close };

struct WsMessage {
  bool text = true;
  std::string data;
};

// Why the connection ended: the peer's close frame (with its code when it gave one) or a failure.
struct WsEnd {
  bool closed = false;
  bool eof = false;  // the stream ended without a close frame
  std::optional<std::uint16_t> code;
  std::string reason;  // the close frame's reason, or the failure's text
};

// The failure text of a send, ping or close that ran into its deadline.
inline constexpr std::string_view kWsTimedOut = "send timed out";

// wss:// (whose certificate and host name the client checks), or ws:// to a loopback address
// written as such ("localhost", 127.x.y.z, ::1): where a token or access code may be sent.
bool ws_url_secure_or_loopback(std::string_view url);

class WsClient {
 public:
  struct Impl;

  static runtime::awaitable<std::expected<WsClient, WsConnectError>> connect(boost::asio::any_io_executor executor,
                                                                                std::string url,
                                                                                WsClientOptions options = {});

  // The next whole text or binary message; pings are answered on the way.
  runtime::awaitable<std::expected<WsMessage, WsEnd>> read();
  // Sends one text message; a send that takes longer than the deadline drops the connection.
  runtime::awaitable<std::expected<void, std::string>> send_text(std::string text,
                                                                 std::chrono::milliseconds deadline);
  // A deadline of zero waits as long as it takes; a ping or close still running at a deadline
  // drops the connection and fails with kWsTimedOut.
  runtime::awaitable<std::expected<void, std::string>> ping(std::string payload = {},
                                                            std::chrono::milliseconds deadline = {});
  // Sends a close frame (with the code and reason, or an empty one without a code).
  runtime::awaitable<std::expected<void, std::string>> close(std::optional<std::uint16_t> code = std::nullopt,
                                                             std::string reason = {},
                                                             std::chrono::milliseconds deadline = {});
  void on_frame(std::function<void(WsFrame)> callback);
  // Drops the connection without a close frame; pending operations end with an error.
  void drop();

 private:
  explicit WsClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace quorel::http
