// The random values of a screen: the access code viewers open it with, the producer token of a
// server screen, and the key-derivation salt; all from OpenSSL's secure generator.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quorel::screens {

// 32 characters without I, O, 0 and 1, so a code read off a wall cannot be mistyped.
inline constexpr std::string_view kAccessCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// 8 characters of the alphabet, each from the low 5 bits of one random byte (no bias: 256 is a
// multiple of 32).
std::string access_code_generate();
// 16 random bytes as 32 lower-case hex digits.
std::string random_hex_token();
std::array<std::uint8_t, 16> random_bytes_16();
// Lower-case hex SHA-256 of the text's bytes: what the worker learns of a producer token.
std::string sha256_hex(std::string_view text);

// Where the repository takes its codes from; tests give a scripted one to force collisions.
using AccessCodeGenerator = std::function<std::string()>;

}  // namespace quorel::screens
