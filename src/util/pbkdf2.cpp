#include "util/pbkdf2.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

// The digest functions below are deprecated in OpenSSL 3 in favour of EVP, whose contexts cannot be
// copied without an allocation; they are still OpenSSL's own hashing code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace quorel::util {

namespace {

struct Pbkdf2Sha256 {
  using Ctx = SHA256_CTX;
  static constexpr std::size_t kBlock = SHA256_CBLOCK;
  static constexpr std::size_t kSize = SHA256_DIGEST_LENGTH;
  static void init(Ctx& c) { SHA256_Init(&c); }
  static void update(Ctx& c, const unsigned char* p, std::size_t n) { SHA256_Update(&c, p, n); }
  static void finish(Ctx& c, unsigned char* out) { SHA256_Final(out, &c); }
};

struct Pbkdf2Sha512 {
  using Ctx = SHA512_CTX;
  static constexpr std::size_t kBlock = SHA512_CBLOCK;
  static constexpr std::size_t kSize = SHA512_DIGEST_LENGTH;
  static void init(Ctx& c) { SHA512_Init(&c); }
  static void update(Ctx& c, const unsigned char* p, std::size_t n) { SHA512_Update(&c, p, n); }
  static void finish(Ctx& c, unsigned char* out) { SHA512_Final(out, &c); }
};

template <class H>
bool pbkdf2_with(std::string_view password, std::span<const unsigned char> salt, std::uint32_t rounds,
                 std::span<unsigned char> out) {
  if (rounds == 0 || out.size() / H::kSize >= 0xffffffffu) return false;
  const auto* pass = reinterpret_cast<const unsigned char*>(password.data());
  typename H::Ctx inner, outer, c;
  std::array<unsigned char, H::kBlock> key{};
  if (password.size() > H::kBlock) {
    H::init(c);
    H::update(c, pass, password.size());
    H::finish(c, key.data());
  } else if (!password.empty()) {
    std::memcpy(key.data(), pass, password.size());
  }
  std::array<unsigned char, H::kBlock> pad;
  for (std::size_t i = 0; i < pad.size(); ++i) pad[i] = key[i] ^ 0x36;
  H::init(inner);
  H::update(inner, pad.data(), pad.size());
  for (std::size_t i = 0; i < pad.size(); ++i) pad[i] = key[i] ^ 0x5c;
  H::init(outer);
  H::update(outer, pad.data(), pad.size());

  // Plain arrays in the rounds: a debug build calls std::array's accessors a byte at a
  // time, which cost more than the two digests of a round.
  unsigned char u[H::kSize], t[H::kSize];
  std::uint32_t block = 0;
  for (std::size_t done = 0; done < out.size(); done += H::kSize) {
    ++block;
    const unsigned char index[4] = {static_cast<unsigned char>(block >> 24), static_cast<unsigned char>(block >> 16),
                                    static_cast<unsigned char>(block >> 8), static_cast<unsigned char>(block)};
    c = inner;
    H::update(c, salt.data(), salt.size());
    H::update(c, index, sizeof index);
    H::finish(c, u);
    c = outer;
    H::update(c, u, H::kSize);
    H::finish(c, u);
    std::memcpy(t, u, H::kSize);
    for (std::uint32_t r = 1; r < rounds; ++r) {
      c = inner;
      H::update(c, u, H::kSize);
      H::finish(c, u);
      c = outer;
      H::update(c, u, H::kSize);
      H::finish(c, u);
      for (std::size_t i = 0; i < H::kSize; ++i) t[i] ^= u[i];
    }
    std::memcpy(out.data() + done, t, std::min(H::kSize, out.size() - done));
  }
  OPENSSL_cleanse(key.data(), key.size());
  OPENSSL_cleanse(pad.data(), pad.size());
  OPENSSL_cleanse(u, sizeof u);
  OPENSSL_cleanse(t, sizeof t);
  OPENSSL_cleanse(&inner, sizeof inner);
  OPENSSL_cleanse(&outer, sizeof outer);
  OPENSSL_cleanse(&c, sizeof c);
  return true;
}

}  // namespace

bool pbkdf2_hmac(Pbkdf2Hash hash, std::string_view password, std::span<const unsigned char> salt,
                 std::uint32_t rounds, std::span<unsigned char> out) {
  switch (hash) {
    case Pbkdf2Hash::Sha256: return pbkdf2_with<Pbkdf2Sha256>(password, salt, rounds, out);
    case Pbkdf2Hash::Sha512: return pbkdf2_with<Pbkdf2Sha512>(password, salt, rounds, out);
  }
  return false;
}

}  // namespace quorel::util

#pragma GCC diagnostic pop
