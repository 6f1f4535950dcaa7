// Support-assisted password recovery codes. The program shows an install code; support staff,
// who hold the same recovery key, turn it into an 8-digit code valid for a few minutes; the
// program recomputes the codes around its own clock and accepts a match. No network is involved
// on either side, so both compute exactly the same functions (tools/quorel_recovery_code.cpp
// calls support_recovery_code).
//
// All functions are pure: no I/O, no state, any thread.
#pragma once

#include "config/keys.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::accounts {

using InstallSecret = std::array<std::uint8_t, 32>;

// Codes are computed for steps of this many seconds since 1970-01-01 UTC.
inline constexpr std::int64_t kRecoveryStepSeconds = 300;

// Ten symbols of the Crockford base-32 alphabet derived from the SHA-256 of the identifier,
// grouped 4-3-3 with dashes: "TRPZ-F1F-A11".
std::string recovery_install_code_text(std::string_view installation_id);

// The form of an install code that enters the HMAC: ASCII letters upper-cased, blanks and dashes
// dropped, I and L read as 1 and O as 0, everything else as it is.
std::string normalize_install_code(std::string_view install_code);

// HMAC-SHA256 under the recovery key over the normalized install code.
InstallSecret derive_install_secret(const config::Key32& key, std::string_view install_code);

// The 8-digit HOTP value (HMAC-SHA256, dynamic truncation) of the step; 0 to 99999999.
std::uint32_t recovery_code_at(const InstallSecret& secret, std::int64_t step);

// The step of a Unix time: now / 300, truncated.
std::int64_t recovery_step(std::uint64_t unix_seconds);

// Whether the code is the one of the step before, of, or after the step of `unix_seconds`.
bool recovery_verify(const config::Key32& key, std::string_view install_code, std::uint32_t code,
                     std::uint64_t unix_seconds);

// The same check, answering every step of those three whose code equals `code`, in that order
// (empty when the code is wrong), so a caller can refuse a code it has already accepted.
std::vector<std::int64_t> recovery_matching_steps(const config::Key32& key, std::string_view install_code,
                                                  std::uint32_t code, std::uint64_t unix_seconds);

// What support staff hand out: the code of the step of `unix_seconds` for the install code as read
// to them (any spelling normalize_install_code accepts).
std::uint32_t support_recovery_code(const config::Key32& key, std::string_view install_code,
                                    std::uint64_t unix_seconds);

// The code as eight digits, leading zeros kept, as support staff read it out.
std::string format_recovery_code(std::uint32_t code);

}  // namespace quorel::accounts
