// The maker's tenant-check service: which institution a Zuv account belongs to. One GET of the
// configured address with the account's name and, when known, the institution code; no
// credentials, nothing kept.
#pragma once

#include "runtime/clock.hpp"
#include "cloud/records.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quorel::cloud {

using cloud::TenantCandidate;
using cloud::TenantCheckResponse;

inline constexpr std::chrono::milliseconds kTenantCheckTimeout{60000};

struct TenantCheckError {
  struct Unreachable {};
  struct Status { std::uint16_t code = 0; };
  struct Invalid { std::string message; };
  std::variant<Unreachable, Status, Invalid> kind;
};

// `base` with "tenant" and, when given, "kurum_kodu" form-encoded and appended to any query it
// already has.
std::string tenant_check_url(std::string_view base, std::string_view tenant,
                             const std::optional<std::string>& kurum_kodu);

// Up to three attempts (pauses of 1 s and 2 s on `clock`); an unreachable service, 429 and 5xx
// are tried again, any other status and an unreadable answer end the call at once.
runtime::awaitable<std::expected<TenantCheckResponse, TenantCheckError>> check_tenant(
    std::string tenant, std::optional<std::string> kurum_kodu, std::shared_ptr<runtime::Clock> clock,
    std::chrono::milliseconds timeout = kTenantCheckTimeout);

}  // namespace quorel::cloud
