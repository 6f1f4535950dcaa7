// Requests to the maker's worker service: each one carries the tenant, the time it was signed
// and an HMAC-SHA256 under the service key over what it asks, so the worker can tell who sent
// it and that nothing was changed or replayed much later.
#pragma once

#include "config/keys.hpp"
#include "net/http_client.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quorel::cloud {

// The worker client: the base address without trailing "/", the tenant and the signing key.
// It sets no time-out of its own; each call gives one.
struct ScreenWorkerClient {
  std::string base_url;
  std::string tenant;
  config::Key32 signing_key{};
  std::shared_ptr<const net::HttpClient> http;
};

// Throws std::runtime_error only when libcurl cannot set up a client at all.
ScreenWorkerClient screen_worker_client_new(std::string_view base_url, std::string tenant,
                                            const config::Key32& signing_key);

// The tenant as it appears in a worker path and in x-tenant: every UTF-8 byte but A-Z a-z 0-9
// "-" "." "_" "~" written as "%" and two upper-case hexadecimal digits.
std::string encode_tenant(std::string_view tenant);

// "YYYY-MM-DDTHH:MM:SS+00:00" (UTC, whole seconds).
std::string signing_timestamp(std::chrono::system_clock::time_point t);

// HMAC-SHA256 of the message under the key, as 64 lower-case hexadecimal digits: the one MAC of
// every signed request (worker, mobile service).
std::string hmac_sha256_hex(const config::Key32& key, std::string_view message);

// Lower-case hex HMAC-SHA256 of method, path, encoded tenant, timestamp and the lower-case hex
// SHA-256 of the body, joined by line feeds.
std::string sign_worker_request(const config::Key32& key, std::string_view method, std::string_view path,
                                std::string_view encoded_tenant, std::string_view timestamp, std::string_view body);

// The headers of a signed request: x-tenant, x-timestamp, x-signature and the JSON content type.
net::Headers signed_request_headers(const config::Key32& key, std::string_view tenant, std::string_view method,
                                    std::string_view path, std::string_view body,
                                    std::chrono::system_clock::time_point now);
// A signed POST of the JSON `body` to `path` under `base` (no trailing "/"), within `timeout`.
net::HttpRequest signed_post_request(const config::Key32& key, std::string_view tenant, std::string_view base,
                                     std::string_view path, std::string body, std::chrono::milliseconds timeout,
                                     std::chrono::system_clock::time_point now);
net::Headers screen_worker_signed_request(const ScreenWorkerClient& client, std::string_view method,
                                          std::string_view path, std::string_view body,
                                          std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

struct ScreenWorkerError {
  struct Http { std::string message; };        // "http: <transport error>"
  struct Conflict {};                          // "conflict (409)"
  struct Unauthorized {};                      // "unauthorized (401)"
  struct RateLimited {};                       // "rate limited (429)"
  struct Server { std::string message; };      // "server: <text>"
  struct ResponseParse { std::string message; };  // "response parse: <text>"
  std::variant<Http, Conflict, Unauthorized, RateLimited, Server, ResponseParse> kind;
  std::string to_string() const;
};

// The service key that signs worker requests: QUOREL_SERVICE_KEY, else "service_key" of
// keys.json as the key folder was read (config::open_key_folder): the start's one read, never
// the file again. Nothing is generated or written. An error text when no valid key is
// configured, so signed requests fail closed.
std::expected<config::Key32, std::string> service_signing_key(const config::KeyFolder& folder);

}  // namespace quorel::cloud
