// Base64 in its two forms: the standard one with "=" padding, and the unpadded form of PHC
// password-hash strings (same alphabet, no "=").
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::util {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
// Strict: a length that is no multiple of 4, a character outside the alphabet or misplaced
// padding gives nothing.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

std::string base64_encode_unpadded(std::span<const std::uint8_t> bytes);
// No "=" allowed; a length of 1 modulo 4, or unused low bits that are not zero, gives nothing.
std::optional<std::vector<std::uint8_t>> base64_decode_unpadded(std::string_view text);

}  // namespace quorel::util
