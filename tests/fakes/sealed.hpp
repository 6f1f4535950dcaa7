// The envelope of the program's encrypted links, {"ciphertext", "nonce"} in base64 with the
// AES-256-GCM tag after the ciphertext, sealed and opened with OpenSSL directly (not the desktop's
// helpers), so that the fakes check the program's sealing with a second implementation.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::fakes {

using SealKey = std::array<std::uint8_t, 32>;

// `plain` under a fresh random nonce.
nlohmann::json seal(const SealKey& key, std::string_view plain);
// The plain text, or nothing where the envelope is malformed or its tag does not match.
std::optional<std::string> open_sealed(const SealKey& key, const nlohmann::json& sealed);

}  // namespace quorel::fakes
