#include "fakes/service_signature.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

namespace quorel::fakes {

namespace {

std::string lower_hex(const unsigned char* p, unsigned n) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out.push_back(d[p[i] >> 4]);
    out.push_back(d[p[i] & 15]);
  }
  return out;
}

}  // namespace

bool service_signature_ok(std::span<const std::uint8_t> key, std::string_view method, std::string_view path,
                          std::string_view tenant, std::string_view timestamp, std::string_view body,
                          std::string_view sent) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned digest_len = 0;
  EVP_Digest(body.data(), body.size(), digest, &digest_len, EVP_sha256(), nullptr);
  const std::string message = std::string(method) + "\n" + std::string(path) + "\n" + std::string(tenant) + "\n" +
                              std::string(timestamp) + "\n" + lower_hex(digest, digest_len);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned mac_len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), mac, &mac_len);
  const std::string expected = lower_hex(mac, mac_len);
  return sent.size() == expected.size() && CRYPTO_memcmp(sent.data(), expected.data(), sent.size()) == 0;
}

}  // namespace quorel::fakes
