#include "accounts/recovery.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace quorel::accounts {

namespace {

constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message.data(), message.size(), out.data(),
            &len) ||
      len != out.size()) {
    throw std::runtime_error("HMAC-SHA256 unavailable");
  }
  return out;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::string recovery_install_code_text(std::string_view installation_id) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  if (EVP_Digest(installation_id.data(), installation_id.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 unavailable");
  }
  std::string code;
  code.reserve(12);
  for (std::size_t i = 0; i < 10; ++i) {
    // Each byte gives one symbol from its low five bits; the bytes are not packed.
    if (i == 4 || i == 7) code.push_back('-');
    code.push_back(kAlphabet[digest[i] & 31]);
  }
  return code;
}

std::string normalize_install_code(std::string_view install_code) {
  std::string out;
  out.reserve(install_code.size());
  for (char c : install_code) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == ' ' || c == '-') continue;
    if (c == 'I' || c == 'L') c = '1';
    if (c == 'O') c = '0';
    out.push_back(c);
  }
  return out;
}

InstallSecret derive_install_secret(const config::Key32& key, std::string_view install_code) {
  auto normalized = normalize_install_code(install_code);
  return hmac_sha256(key, bytes_of(normalized));
}

std::uint32_t recovery_code_at(const InstallSecret& secret, std::int64_t step) {
  // The counter is the step's two's-complement form, big-endian, so step -1 (a clock at 1970)
  // is all ones.
  auto counter = static_cast<std::uint64_t>(step);
  std::array<std::uint8_t, 8> message{};
  for (std::size_t i = 0; i < 8; ++i) message[7 - i] = static_cast<std::uint8_t>(counter >> (8 * i));
  auto mac = hmac_sha256(secret, message);
  std::size_t offset = mac[31] & 0x0f;
  std::uint32_t value = (static_cast<std::uint32_t>(mac[offset] & 0x7f) << 24) |
                        (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                        (static_cast<std::uint32_t>(mac[offset + 2]) << 8) | static_cast<std::uint32_t>(mac[offset + 3]);
  return value % 100'000'000u;
}

std::int64_t recovery_step(std::uint64_t unix_seconds) {
  return static_cast<std::int64_t>(unix_seconds / static_cast<std::uint64_t>(kRecoveryStepSeconds));
}

std::vector<std::int64_t> recovery_matching_steps(const config::Key32& key, std::string_view install_code,
                                                  std::uint32_t code, std::uint64_t unix_seconds) {
  auto secret = derive_install_secret(key, install_code);
  auto step = recovery_step(unix_seconds);
  std::vector<std::int64_t> out;
  for (std::int64_t s : {step - 1, step, step + 1}) {
    if (recovery_code_at(secret, s) == code) out.push_back(s);
  }
  return out;
}

bool recovery_verify(const config::Key32& key, std::string_view install_code, std::uint32_t code,
                     std::uint64_t unix_seconds) {
  return !recovery_matching_steps(key, install_code, code, unix_seconds).empty();
}

std::uint32_t support_recovery_code(const config::Key32& key, std::string_view install_code,
                                    std::uint64_t unix_seconds) {
  return recovery_code_at(derive_install_secret(key, install_code), recovery_step(unix_seconds));
}

std::string format_recovery_code(std::uint32_t code) {
  std::string digits = std::to_string(code % 100'000'000u);
  return std::string(8 - digits.size(), '0') + digits;
}

}  // namespace quorel::accounts
