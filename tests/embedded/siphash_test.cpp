#include "util/siphash.hpp"

#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <random>
#include <set>
#include <string>

namespace quorel::util {
namespace {

Hash128 from_hex(std::string_view hex) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(std::stoul(std::string(hex.substr(2 * i, 2)), nullptr, 16)); };
  Hash128 h;
  for (int i = 7; i >= 0; --i) h.h1 = (h.h1 << 8) | byte(i);
  for (int i = 15; i >= 8; --i) h.h2 = (h.h2 << 8) | byte(i);
  return h;
}

std::string counting_bytes(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(i);
  return s;
}

// OpenSSL's SipHash MAC with the given rounds and a 16-byte output: an implementation of its own.
Hash128 openssl_siphash(std::uint64_t k0, std::uint64_t k1, std::string_view data, int c, int d) {
  unsigned char key[16];
  for (int i = 0; i < 8; ++i) {
    key[i] = static_cast<unsigned char>(k0 >> (8 * i));
    key[8 + i] = static_cast<unsigned char>(k1 >> (8 * i));
  }
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  unsigned int size = 16, cr = static_cast<unsigned>(c), dr = static_cast<unsigned>(d);
  OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
                         OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &cr),
                         OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &dr), OSSL_PARAM_construct_end()};
  unsigned char out[16];
  std::size_t len = 0;
  bool ok = EVP_MAC_init(ctx, key, sizeof key, params) == 1 &&
            EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1 &&
            EVP_MAC_final(ctx, out, &len, sizeof out) == 1 && len == 16;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  EXPECT_TRUE(ok);
  Hash128 h;
  for (int i = 7; i >= 0; --i) h.h1 = (h.h1 << 8) | out[i];
  for (int i = 15; i >= 8; --i) h.h2 = (h.h2 << 8) | out[i];
  return h;
}

constexpr std::uint64_t kKey0 = 0x0706050403020100ULL, kKey1 = 0x0f0e0d0c0b0a0908ULL;
constexpr std::uint64_t kIndexKey = 0xe09129f7ea9fee74ULL;

TEST(SipHash, MatchesVectorsOfAnIndependentImplementation) {
  // Written down from `openssl mac ... SIPHASH` (key 00..0f, input 00 01 02 ... of each length).
  struct Case {
    std::size_t length;
    std::string_view sip13, sip24;
  };
  const Case cases[] = {
      {0, "e77ebcb22788a5befd62db6add303001", "a3817f04ba25a8e66df67214c7550293"},
      {1, "fc6f370460d3eda85e0573cc2b2ff063", "da87c1d86b99af44347659119b22fc45"},
      {7, "1084b923f2aae0c3a62f2ec80848ab77", "a1f1ebbed8dbc153c0b84aa61ff08239"},
      {8, "aa12fee1d5e3dab4724f16ab35f9c799", "3b62a9ba6258f5610f83e264f31497b4"},
      {15, "c17e5505b2bd526c2921cdec1e7e0109", "5493e99933b0a8117e08ec0f97cfc3d9"},
      {16, "d0a8d95715518eebb513b0f83d9e1793", "6ee2a4ca67b054bbfd3315bf85230577"},
      {63, "4c5800e34efe426f079f6b0aa75260ad", "5150d1772f50834a503e069a973fbd7c"},
  };
  for (const auto& c : cases) {
    auto data = counting_bytes(c.length);
    EXPECT_EQ(siphash13_128(kKey0, kKey1, data), from_hex(c.sip13)) << c.length;
    EXPECT_EQ(siphash128(kKey0, kKey1, data, 2, 4), from_hex(c.sip24)) << c.length;
  }
  // The index's own key: k0 = 0, k1 = the index key.
  EXPECT_EQ(siphash13_128(0, kIndexKey, ""), from_hex("1274fbadb1b866042e798ad1948f42cb"));
  EXPECT_EQ(siphash13_128(0, kIndexKey, "/index.html"), from_hex("ae6a2faa1509c6155f6ac0d51ac3389f"));
  EXPECT_EQ(siphash13_128(0, kIndexKey, "/assets/index-abc.js"), from_hex("836cad95cbd6ef58ef1362fbb162e395"));
}

TEST(SipHash, AgreesWithOpenSslOnRandomInputs) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 200; ++i) {
    std::string data(rng() % 70, '\0');
    for (auto& ch : data) ch = static_cast<char>(rng());
    std::uint64_t k0 = rng(), k1 = rng();
    ASSERT_EQ(siphash13_128(k0, k1, data), openssl_siphash(k0, k1, data, 1, 3)) << i;
  }
}

TEST(SipHashIndex, EveryKeyGetsASlotOfItsOwn) {
  // Counts that are no power of two: with 2^k entries the slot depends on the hashes' low bits
  // alone, and the embedding tool adds an entry when two keys agree there.
  for (std::size_t n : {1u, 3u, 5u, 6u, 88u, 300u}) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < n; ++i) keys.push_back("/assets/file-" + std::to_string(i * 7919) + ".js");
    std::vector<std::string_view> views(keys.begin(), keys.end());
    auto ph = build_perfect_hash(kIndexKey, views);
    ASSERT_TRUE(ph) << n;
    EXPECT_EQ(ph->displacements.size(), (n + 4) / 5);
    std::set<std::size_t> slots;
    for (std::size_t i = 0; i < n; ++i) {
      auto slot = perfect_hash_slot(kIndexKey, ph->displacements, n, keys[i]);
      EXPECT_EQ(slot, ph->slot_of[i]);
      slots.insert(slot);
    }
    EXPECT_EQ(slots.size(), n);
  }
  // The same key twice can never have two slots.
  std::vector<std::string_view> twice{"/a", "/b", "/a"};
  EXPECT_FALSE(build_perfect_hash(kIndexKey, twice));
}

}  // namespace
}  // namespace quorel::util
