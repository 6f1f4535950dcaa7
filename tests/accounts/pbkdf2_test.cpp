// PBKDF2-HMAC: published vectors, and the same bytes as OpenSSL's own loop over the edges of the
// key (empty, one block, longer than a block), the salt and the output length.
#include "util/pbkdf2.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

using quorel::util::Pbkdf2Hash;
using quorel::util::pbkdf2_hmac;

namespace {

std::string pbkdf2_hex(Pbkdf2Hash hash, std::string_view password, std::string_view salt, std::uint32_t rounds,
                       std::size_t length) {
  std::vector<unsigned char> out(length);
  std::span<const unsigned char> s(reinterpret_cast<const unsigned char*>(salt.data()), salt.size());
  if (!pbkdf2_hmac(hash, password, s, rounds, out)) return "failed";
  std::string hex;
  for (unsigned char c : out) hex += fmt::format("{:02x}", c);
  return hex;
}

std::string openssl_hex(Pbkdf2Hash hash, std::string_view password, std::string_view salt, std::uint32_t rounds,
                        std::size_t length) {
  std::vector<unsigned char> out(length);
  const EVP_MD* md = hash == Pbkdf2Hash::Sha256 ? EVP_sha256() : EVP_sha512();
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                        static_cast<int>(rounds), md, static_cast<int>(length), out.data()) != 1)
    return "openssl failed";
  std::string hex;
  for (unsigned char c : out) hex += fmt::format("{:02x}", c);
  return hex;
}

TEST(Pbkdf2, PublishedVectors) {
  EXPECT_EQ(pbkdf2_hex(Pbkdf2Hash::Sha256, "password", "salt", 1, 32),
            "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
  EXPECT_EQ(pbkdf2_hex(Pbkdf2Hash::Sha256, "password", "salt", 4096, 32),
            "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
  EXPECT_EQ(pbkdf2_hex(Pbkdf2Hash::Sha512, "password", "salt", 1, 64),
            "867f70cf1ade02cff3752599a3a53dc4af34c7a669815ae5d513554e1c8cf252"
            "c02d470a285a0501bad999bfe943c08f050235d7d68b1da55e63f73b60a57fce");
}

TEST(Pbkdf2, SameBytesAsOpenSsl) {
  const std::string utf8 = "Gizli şifre";
  for (Pbkdf2Hash hash : {Pbkdf2Hash::Sha256, Pbkdf2Hash::Sha512}) {
    const std::size_t block = hash == Pbkdf2Hash::Sha256 ? 64 : 128, size = hash == Pbkdf2Hash::Sha256 ? 32 : 64;
    for (const std::string& password :
         {std::string(), utf8, std::string(block, 'k'), std::string(block + 1, 'k'), std::string(3 * block, 'q')}) {
      for (const std::string& salt : {std::string(), std::string("\0\x01\x02\xff", 4), std::string(200, 's')}) {
        for (std::uint32_t rounds : {1u, 2u, 1000u}) {
          for (std::size_t length : {std::size_t{1}, size - 1, size, size + 1, 3 * size + 5}) {
            EXPECT_EQ(pbkdf2_hex(hash, password, salt, rounds, length), openssl_hex(hash, password, salt, rounds, length))
                << "block " << block << ", password " << password.size() << " bytes, salt " << salt.size()
                << " bytes, " << rounds << " rounds, " << length << " bytes out";
          }
        }
      }
    }
  }
}

TEST(Pbkdf2, ZeroRoundsIsRefused) {
  std::vector<unsigned char> out(32, 0xaa);
  EXPECT_FALSE(pbkdf2_hmac(Pbkdf2Hash::Sha256, "password", {}, 0, out));
  EXPECT_EQ(out, std::vector<unsigned char>(32, 0xaa));
}

}  // namespace
