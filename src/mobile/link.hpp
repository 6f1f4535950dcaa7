// The program's registration with the maker's mobile service: the service answers the relay room
// key, the producer token and the relay and presence addresses, which replace the stored link.
// Blocking: run through runtime::spawn_blocking.
#pragma once

#include "config/keys.hpp"
#include "db/fwd.hpp"
#include "mobile/records.hpp"

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace quorel::net {
class HttpClient;
}

namespace quorel::mobile {

inline constexpr std::string_view kMobileRegisterPath = "/mobile/register";
// The service sets none; a silent service must not hold the enabling command for ever.
inline constexpr std::chrono::seconds kMobileRegisterTimeout{30};

// Signs POST base + "/mobile/register" under the service key with the tenant and the desktop's
// public key and fingerprint, stores the answer as the one `mobile_link` row and answers the
// provisioning information of the stored row. Errors: the database's text, the key store's text,
// "worker_register_failed: http: …" (no connection, an address that is not https away from the
// loopback, an undecodable reply) and "worker_register_failed: status N". The stored row changes
// only on success. The producer token never appears in an answer or an error.
std::expected<MobileProvisioningInfo, std::string> register_mobile_link(
    std::string_view base_url, db::Pool& pool, const config::Key32& master_key, const config::Key32& signing_key,
    const net::HttpClient& http, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace quorel::mobile
