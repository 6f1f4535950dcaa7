// Sealing of stored secrets: AES-256-GCM under the installation's master key, a fresh 12-byte
// nonce per value, the 16-byte tag appended to the ciphertext, no associated data.
#pragma once

#include "config/keys.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::db {

struct SealedSecret {
  std::vector<std::uint8_t> ciphertext;  // encrypted bytes followed by the tag
  std::vector<std::uint8_t> nonce;       // 12 bytes
};

struct SecretError {
  enum class Kind { encryption, decryption };
  Kind kind;
  std::string detail;  // the cipher's own text, which never tells the cause apart
  // "encryption error: …" or "decryption error: …"
  std::string to_string() const;
};

std::expected<SealedSecret, SecretError> encrypt_secret(const config::Key32& key, std::span<const std::uint8_t> plain);
std::expected<SealedSecret, SecretError> encrypt_secret(const config::Key32& key, std::string_view plain);
std::expected<std::vector<std::uint8_t>, SecretError> decrypt_secret(const config::Key32& key, const SealedSecret& sealed);
// The opened value as text (every caller stores UTF-8 text).
std::expected<std::string, SecretError> decrypt_secret_text(const config::Key32& key, const SealedSecret& sealed);

}  // namespace quorel::db
