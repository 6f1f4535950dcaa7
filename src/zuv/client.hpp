// The client of the Zuv server's HTTP API. Every GET carries the bearer token; without a token
// it signs in with the held credentials, and on a 401 it renews the token (refresh first, a fresh
// sign-in second) and sends the request again. Copies share the HTTP client with its connection
// pool, the tokens and the credentials, so a token renewed through one copy serves all.
//
// Tokens and passwords never reach a log line or an error text: the logged command line shows
// "$ZUV_TOKEN" in the token's place.
#pragma once

#include "net/http_client.hpp"
#include "runtime/condition.hpp"
#include "runtime/slot.hpp"
#include "wire/json.hpp"
#include "zuv/records.hpp"

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorel::zuv {

// The total time-out of every request of a client, unless a call gives its own.
inline constexpr std::chrono::milliseconds kRequestTimeout{15000};

struct Tokens {
  std::optional<std::string> access;
  std::optional<std::string> refresh;
};

struct Credentials {
  std::string username;
  std::string password;
};

using GetResult = std::expected<net::HttpResponse, ApiError>;

class ApiClient {
 public:
  // A client of the server at base_url, with no tokens and no credentials. A client that cannot
  // be built (libcurl refuses to set up) is an error text naming the build, never a stop.
  // `timeout` stands for the 15 s only in tests.
  static std::expected<ApiClient, std::string> create(std::string base_url,
                                                      std::chrono::milliseconds timeout = kRequestTimeout);

  const std::string& base_url() const { return base_url_; }
  const std::shared_ptr<const net::HttpClient>& http() const { return http_; }
  // The base address without its trailing "/", then the path, unchanged.
  std::string url(std::string_view path) const;

  void set_tokens(std::string access, std::string refresh) const;
  void set_credentials(std::string username, std::string password) const;
  Tokens tokens() const;
  std::optional<Credentials> credentials() const;

  // Signs in and stores both tokens; Auth on failure. The credentials are left as they are.
  runtime::awaitable<std::expected<void, ApiError>> sign_in(std::string username, std::string password) const;

  // The authorized GET of url(path). The reply is the last one received, whatever its status.
  runtime::awaitable<GetResult> get(std::string path) const;
  // The same, with `timeout` in place of the client's own for each send of this call.
  runtime::awaitable<GetResult> get_with_timeout(std::string path, std::chrono::milliseconds timeout) const;

  // Status 200 decoded as T; any other status is BadStatus, a failure of the GET is passed on,
  // an undecodable body is Http. Every failure leaves one "ZUV API GET failed" debug event.
  template <class T>
  std::expected<T, ApiError> read_json(std::string_view path, GetResult result) const;

  // The debug event of a failed GET: a command line that repeats it, and the detail.
  void log_get_failure(std::string_view path, std::string_view detail) const;

 private:
  ApiClient() = default;

  struct Decoder {
    virtual ~Decoder() = default;
    // Reads the body; the reader's error text on failure.
    virtual std::optional<std::string> decode(std::string_view body) = 0;
  };
  std::expected<void, ApiError> read_json_with(std::string_view path, GetResult result, Decoder& decoder) const;

  runtime::awaitable<GetResult> authorized_get(std::string path, std::optional<std::chrono::milliseconds> timeout) const;
  runtime::awaitable<std::expected<std::string, AuthError>> login_and_store(const Credentials& credentials) const;

  std::string base_url_;
  std::shared_ptr<const net::HttpClient> http_;
  std::shared_ptr<runtime::Slot<Tokens>> tokens_;
  std::shared_ptr<runtime::Slot<Credentials>> credentials_;
};

template <class T>
std::expected<T, ApiError> ApiClient::read_json(std::string_view path, GetResult result) const {
  struct Into : Decoder {
    std::optional<T> value;
    std::optional<std::string> decode(std::string_view body) override {
      auto r = wire::read_text<T>(body);
      if (!r) return r.error().text();
      value.emplace(std::move(*r));
      return std::nullopt;
    }
  } into;
  if (auto done = read_json_with(path, std::move(result), into); !done) return std::unexpected(std::move(done.error()));
  return std::move(*into.value);
}

}  // namespace quorel::zuv
