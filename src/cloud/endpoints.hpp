// The addresses of the maker's services: from the environment when set, else the built-in
// defaults. Read anew on every call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::cloud {

// Built-in defaults. The tenant-check address ends in "/" (its query is appended); the worker
// address has no trailing slash (paths such as "/tenants/" are appended).
inline constexpr std::string_view kDefaultTenantCheckUrl = "https://tenant-check.quorel.app/";
inline constexpr std::string_view kDefaultWorkerUrl = "https://worker.quorel.app";
inline constexpr std::string_view kDefaultRelayUrl = "wss://relay.quorel.app";
inline constexpr std::string_view kDefaultPresenceUrl = "wss://presence.quorel.app";
inline constexpr std::string_view kDefaultMobileUrl = "https://mobile.quorel.app";

// QUOREL_TENANT_CHECK_URL, QUOREL_WORKER_URL, QUOREL_RELAY_URL, QUOREL_PRESENCE_URL: a set value
// that is valid UTF-8 is answered exactly as set (the empty text included).
std::string tenant_check_base_url();
std::string quorel_worker_url();
std::string relay_url_from_env();
std::string presence_url_from_env();
// QUOREL_MOBILE_URL: the mobile service of push-token registrations (same rule as above).
std::string mobile_service_url();

// The host of an absolute URL as the URL Standard serializes it (lower-case domain, dotted IPv4,
// bracketed IPv6), without port, path or user; "" when the text is no URL or has no host.
std::string url_host_or_empty(std::string_view url);

// An absolute URL's scheme (lower case), host (as above) and port; the port is absent when none
// is written or when it is the scheme's default, which the URL Standard drops. Nothing when the
// text is no URL, has no host or a port beyond 65535.
struct UrlParts {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
};
std::optional<UrlParts> parse_url_parts(std::string_view url);

// Whether a base URL may carry a secret or a name of the user's: https, or plain http only to the
// loopback (a test's fake or a relay on this machine).
bool private_base_allowed(std::string_view base);

}  // namespace quorel::cloud
