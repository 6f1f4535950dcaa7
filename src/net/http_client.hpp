// The HTTP client of the program (libcurl): TLS verified, http and https only, explicit time-outs,
// an optional cookie jar shared by the requests of one client. Calls block: run them through
// runtime::spawn_blocking from coroutines.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorel::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // Unset: the client's own limits apply.
  std::optional<std::chrono::milliseconds> timeout;          // the whole exchange
  std::optional<std::chrono::milliseconds> connect_timeout;  // reaching the server
  bool follow_redirects = false;
  // Called on the sending thread each time a piece of the body has arrived, with the whole body
  // so far: lets a caller work on a large body while the rest is still on the way.
  std::function<void(std::string_view body_so_far)> on_body_progress;
  // Called with each piece of the body as it arrives, before it is appended, and the reply's
  // headers (the Content-Length among them).
  std::function<void(std::string_view piece, const Headers& headers)> on_piece;
  // False: the body is not kept in the reply (its `body` stays empty, on_body_progress is not
  // called); on_piece is then where it goes.
  bool keep_body = true;
  // A body larger than this fails the exchange (kind `too_large`): an announced Content-Length
  // above it before any of the body is read, else once the body grows past it. 0: no limit.
  std::size_t max_body = 0;
  // libcurl's receive buffer for this exchange; 0: its default (16 KiB). A larger one takes a large
  // answer in fewer reads and calls.
  std::size_t receive_buffer = 0;
  // Whether the reply may come compressed: libcurl then offers every coding it decodes and hands
  // the body on decoded. False asks for the plain bytes (no Accept-Encoding is sent).
  bool accept_compressed = true;
};

struct HttpResponse {
  long status = 0;
  Headers headers;  // names as the server sent them
  std::string body;
  std::string effective_url;
  // The first header of that name, compared without regard to letter case.
  std::optional<std::string> header(std::string_view name) const;
};

// `decode` is never raised by send(): it marks a reply body that its reader could not decode,
// so callers report it as one more failure of the exchange.
enum class HttpErrorKind { invalid_url, resolve, connect, timeout, tls, send, receive, decode, too_large, other };

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::other;
  std::string message;
  // Whether the status line of a reply had arrived when the exchange failed: a connection that
  // breaks before it failed while the request was still under way.
  bool response_started = false;
};

struct HttpClientOptions {
  std::string user_agent = "quorel/" QUOREL_VERSION;
  bool cookies = false;  // keep a cookie jar across the client's requests
  std::chrono::milliseconds timeout{30000};          // each request's whole exchange, unless it sets its own
  std::chrono::milliseconds connect_timeout{10000};  // reaching the server, unless the request sets its own
  // Trust anchors in place of the system's CA store (a PEM file); peer and host are verified
  // either way.
  std::optional<std::string> ca_file;
};

class HttpClient {
 public:
  // Sets nothing up: libcurl and the client's shared state come with the first request, which
  // fails with kind `other` when libcurl cannot set them up (and so does every later one).
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  std::expected<HttpResponse, HttpError> send(const HttpRequest& request) const;

  // Cookies of the jar in Netscape format lines (empty without a jar); for storing a session.
  std::vector<std::string> cookie_lines() const;
  void add_cookie_line(const std::string& line) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Percent-encodes every byte except unreserved characters (A-Z a-z 0-9 - . _ ~).
std::string url_encode(std::string_view s);
// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a blank becomes "+",
// every other byte "%XX".
std::string form_urlencode(std::string_view s);

// Makes a libcurl easy handle open its sockets close-on-exec, so that no program started from
// this one inherits a connection.
void open_sockets_closed_on_exec(void* curl_handle);

}  // namespace quorel::net
