// One HTTP exchange as routes and handlers see it: plain types, free of the HTTP library, so that
// the units that register routes build quickly and handlers are tested without a socket.
#pragma once

#include "runtime/awaitable.hpp"

#include <chrono>
#include <cstdint>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorel::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";
inline constexpr std::string_view kApplicationJson = "application/json";

// A request as it arrived: the target split into path and query, the headers in their order.
struct Request {
  std::string method;
  std::string target;
  std::string path;   // "/" when the target names none
  std::string query;  // without the "?"
  unsigned version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1
  HeaderList headers;
  std::string body;
  // The body was longer than the server reads; `body` is then empty.
  bool body_too_large = false;
  // The connection's two ends as dotted IPv4 text: the address the client reached this machine
  // on, and the client's own. Empty for a request that came through no socket.
  std::string local_address;
  std::string remote_address;

  // The first header of that name (letter case ignored), or none.
  std::optional<std::string_view> header(std::string_view name) const;
  bool has_header(std::string_view name) const { return header(name).has_value(); }
};

// What a WebSocket peer sent, one whole message at a time.
enum class Incoming { text, binary, close, failed };

// The server end of an upgraded connection. Pings are answered by the socket itself while a
// read is pending. One read and one send may be in progress at the same time; both resume on
// the connection's own strand.
class WebSocket {
 public:
  struct Impl;
  explicit WebSocket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  // Sends one text frame and waits until it is written; false when the connection failed.
  runtime::awaitable<bool> send_text(std::string text);
  // Waits for the next message; its payload is dropped.
  runtime::awaitable<Incoming> read();
  // The same, keeping the payload (empty for close and failed).
  runtime::awaitable<std::pair<Incoming, std::string>> read_message();
  // Drops the connection without a close frame; pending operations end with an error.
  void drop();

  // Sends one text frame; a send still running at the limit drops the connection. Answers
  // nothing when sent, else "send timed out" or the connection's error.
  runtime::awaitable<std::optional<std::string>> send_text_within(std::string text,
                                                                  std::chrono::milliseconds limit);
  // The same for one message made of a part shared with other sends, then `rest`: the shared
  // part is written from where it is, never copied.
  runtime::awaitable<std::optional<std::string>> send_text_within(std::shared_ptr<const std::string> shared,
                                                                  std::string rest,
                                                                  std::chrono::milliseconds limit);
  // One close frame (with that code and reason, or without a code), written and flushed; a
  // failure to send it is answered, not thrown.
  runtime::awaitable<std::optional<std::string>> close(std::optional<std::uint16_t> code = std::nullopt,
                                                       std::string reason = {});
  // The code and reason of the peer's close frame once a read answered Incoming::close; no code
  // when the frame carried none.
  std::pair<std::optional<std::uint16_t>, std::string> close_reason() const;
  // A longer incoming message fails the read (the default is 64 MiB).
  void set_message_limit(std::size_t bytes);
  // The connection's strand: every read and send of this socket is started from it.
  boost::asio::any_io_executor executor() const;

 private:
  std::shared_ptr<Impl> impl_;
};

// What the server writes back. An answer with status 101 and `upgrade` set switches the
// connection to a WebSocket: the server writes the handshake and then hands the socket over.
struct Response {
  unsigned status = 200;
  HeaderList headers;
  std::string body;
  // A file's compressed forms as the build stored them (constant data; empty when it stored
  // none): the transport sends the one the client accepts in place of `body`, as it is.
  struct StoredForms {
    std::string_view gzip;
    std::string_view br;
  } stored;
  bool has_stored_forms() const { return !stored.gzip.empty() || !stored.br.empty(); }
  std::move_only_function<runtime::awaitable<void>(WebSocket)> upgrade;

  static Response text(unsigned status, std::string body);  // text/plain; charset=utf-8
  static Response json(unsigned status, std::string body);  // application/json

  Response& set_header(std::string name, std::string value);
  std::optional<std::string_view> header(std::string_view name) const;
};

// Case-insensitive comparison of ASCII header names and tokens.
bool iequals(std::string_view a, std::string_view b);

// Whether every byte is a tab or visible ASCII (0x20 to 0x7E).
bool is_visible_ascii(std::string_view s);

// Whether a comma-separated header value ("keep-alive, Upgrade") holds the token; letter case
// and the blanks around each item are ignored.
bool has_token(std::string_view list, std::string_view token);

// Whether the request asks to switch to a WebSocket: a GET of HTTP/1.1 or later whose Connection
// holds "upgrade" and whose Upgrade holds "websocket". The handshake itself checks the rest.
bool is_websocket_upgrade(const Request& req);

}  // namespace quorel::http
