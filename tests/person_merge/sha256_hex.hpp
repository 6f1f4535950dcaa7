// The SHA-256 of a text in lower-case hex, worked out with OpenSSL apart from the code under test.
#pragma once

#include <openssl/evp.h>

#include <cstdio>
#include <string>

namespace quorel::test {

inline std::string sha256_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  std::string out;
  char buf[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", digest[i]);
    out += buf;
  }
  return out;
}

}  // namespace quorel::test
