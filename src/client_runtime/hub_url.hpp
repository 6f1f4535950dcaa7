// The hub's address as typed, in its one canonical form, and the check that a copy of this
// program answers there.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::client_runtime {

// "scheme://host:port" (port 8080 when none is written or the scheme's default is); "empty_url"
// or "invalid_url".
std::expected<std::string, std::string> normalize_hub_url(std::string_view typed);

// Whether the hub's address names this machine's loopback: "localhost" and names under it,
// 127.0.0.0/8, [::1].
bool is_loopback_hub(std::string_view url);

struct ProbeTimings {
  std::chrono::milliseconds connect{5000};
  std::chrono::milliseconds whole{8000};
};

// GET <url>/api/health with a client of its own: the hub's version, or none; "network_error",
// "http_<status>", "invalid_response" or the client's construction error. Blocking.
std::expected<std::optional<std::string>, std::string> hub_probe(const std::string& url, ProbeTimings timings = {});

}  // namespace quorel::client_runtime
