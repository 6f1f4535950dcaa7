// The small cryptographic helpers of the phone link: random salts, the X25519 and HKDF steps of
// the key agreement, the sealing of the desktop's X25519 secret under the master key and the
// AES-256-GCM of phone frames. Plain functions without state, callable from any thread.
#pragma once

#include "cloud/signed_request.hpp"
#include "config/keys.hpp"
#include "db/secrets.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::mobile {

using Bytes32 = std::array<std::uint8_t, 32>;
using Nonce12 = std::array<std::uint8_t, 12>;

// The one HMAC of signed requests (x-signature): 64 lower-case hexadecimal digits.
using cloud::hmac_sha256_hex;

inline constexpr std::string_view kSecretNot32 = "secret 32 bayt değil";

std::array<std::uint8_t, 16> random_bytes_16();
Nonce12 random_nonce_12();
Bytes32 random_bytes_32();

// X25519 (RFC 7748): the public key of a secret, and the shared secret of ours and a peer's
// public key. The shared secret is nothing when it comes out all zero (a low-order peer key).
Bytes32 x25519_public_key(const Bytes32& secret);
std::optional<Bytes32> x25519_shared(const Bytes32& secret, const Bytes32& peer_public);

// HKDF-SHA256 (RFC 5869) to 32 bytes.
Bytes32 hkdf_sha256_32(std::span<const std::uint8_t> input_key, std::span<const std::uint8_t> salt,
                       std::string_view info);

// The desktop's X25519 secret sealed under the master key: 48 bytes (32 and the tag) and a fresh
// 12-byte nonce. Errors are the cipher's failure text; opening anything but 32 bytes gives
// kSecretNot32.
std::expected<db::SealedSecret, std::string> seal_e2e_secret(const config::Key32& master_key, const Bytes32& secret);
std::expected<Bytes32, std::string> open_e2e_secret(const config::Key32& master_key,
                                                    std::span<const std::uint8_t> ciphertext,
                                                    std::span<const std::uint8_t> nonce);

// AES-256-GCM under a phone session key with the caller's nonce, the tag appended. Encryption
// refuses only what no frame reaches (beyond the GCM limit): that throws std::logic_error.
std::vector<std::uint8_t> e2e_encrypt(const Bytes32& key, const Nonce12& nonce, std::span<const std::uint8_t> plain);
// Nothing when the tag does not verify (or the input is shorter than a tag).
std::optional<std::vector<std::uint8_t>> e2e_decrypt(const Bytes32& key, const Nonce12& nonce,
                                                     std::span<const std::uint8_t> ciphertext);

}  // namespace quorel::mobile
