#include "screens/codes.hpp"

#include "config/keys.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace quorel::screens {

namespace {

void fill_random(unsigned char* out, int n) {
  // Without the system's random source no secret value can be made; carrying on would hand out
  // guessable codes.
  if (RAND_bytes(out, n) != 1) throw std::runtime_error("secure random source unavailable");
}

}  // namespace

std::string access_code_generate() {
  std::array<unsigned char, 8> bytes{};
  fill_random(bytes.data(), static_cast<int>(bytes.size()));
  std::string code;
  code.reserve(bytes.size());
  for (unsigned char b : bytes) code.push_back(kAccessCodeAlphabet[b & 31u]);
  return code;
}

std::string random_hex_token() {
  std::array<unsigned char, 16> bytes{};
  fill_random(bytes.data(), static_cast<int>(bytes.size()));
  return config::to_hex(bytes.data(), bytes.size());
}

std::array<std::uint8_t, 16> random_bytes_16() {
  std::array<std::uint8_t, 16> bytes{};
  fill_random(bytes.data(), static_cast<int>(bytes.size()));
  return bytes;
}

std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  return config::to_hex(digest, len);
}

}  // namespace quorel::screens
