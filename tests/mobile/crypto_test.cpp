// The phone link's helpers and the desktop key (vectors computed with Debian's
// python3-cryptography).
#include "db/pool.hpp"
#include "mobile/crypto.hpp"
#include "mobile/server_key.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"
#include "util/base64.hpp"
#include "wire/text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <thread>

namespace quorel::mobile {
namespace {

Bytes32 filled(std::uint8_t first, std::uint8_t step = 1) {
  Bytes32 b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(first + i * step);
  return b;
}

std::string hex(std::span<const std::uint8_t> b) { return wire::hex_encode(b.data(), b.size()); }

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

const config::Key32 kMaster = [] {
  config::Key32 k{};
  k.fill(0x42);
  return k;
}();

TEST(MobileCrypto, AgreementVectors) {
  const auto desk = filled(1);
  const auto phone = filled(0x40);
  EXPECT_EQ(hex(x25519_public_key(desk)), "07a37cbc142093c8b755dc1b10e86cb426374ad16aa853ed0bdfc0b2b86d1c7c");
  const auto phone_pub = x25519_public_key(phone);
  EXPECT_EQ(hex(phone_pub), "79a631eede1bf9c98f12032cdeadd0e7a079398fc786b88cc846ec89af85a51a");
  auto shared = x25519_shared(desk, phone_pub);
  ASSERT_TRUE(shared);
  EXPECT_EQ(hex(*shared), "ae4440cc8d7faddb2894172b78e3d745cafa0098bcc10d7ee0fda08fa85a9a2e");
  EXPECT_EQ(hex(hkdf_sha256_32(*shared, bytes_of("peer-7"), "quorel-mobile-v1")),
            "a11682541d22a55e64557a8cf519059b20aabed58f96886cb001cdad370daf8f");
  // An empty salt extracts like 32 zero bytes.
  EXPECT_EQ(hex(hkdf_sha256_32(*shared, {}, "quorel-mobile-v1")),
            "aef82b5dbdfa0192639122b0176c8c8b05ad4afcba4d51e5db453b801794ef86");
  // A low-order phone key (all zero) gives no shared secret.
  EXPECT_FALSE(x25519_shared(desk, Bytes32{}));
}

TEST(MobileCrypto, HmacIsLowerCaseHexOfTheStandardDigest) {
  config::Key32 key{};
  key.fill(0x0b);
  EXPECT_EQ(hmac_sha256_hex(key, "hello"), "7ea37d205ced9b21b2f3eb6836fb773100da5dd3ba84900fb712826ef6b20fef");
  EXPECT_EQ(hmac_sha256_hex(key, ""), "5177e637aaac0b50e5dca8bb05b0b571444bd59b9b0d834d50681af21fc14b1e");
}

TEST(MobileCrypto, FrameCipherVectorAndTampering) {
  Bytes32 key{};
  key.fill(7);
  Nonce12 nonce{};
  for (std::uint8_t i = 0; i < 12; ++i) nonce[i] = i;
  auto sealed = e2e_encrypt(key, nonce, bytes_of(R"({"a":1})"));
  EXPECT_EQ(hex(sealed), "63a388522738a4ea7fdebb94a251b2eaf603cf839467d9");
  auto opened = e2e_decrypt(key, nonce, sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string(opened->begin(), opened->end()), R"({"a":1})");
  // Every flipped bit, the tag's included, is refused.
  for (std::size_t i = 0; i < sealed.size() * 8; ++i) {
    auto bad = sealed;
    bad[i / 8] ^= static_cast<std::uint8_t>(1u << (i % 8));
    EXPECT_FALSE(e2e_decrypt(key, nonce, bad)) << "bit " << i;
  }
  auto other_nonce = nonce;
  other_nonce[0] ^= 1;
  EXPECT_FALSE(e2e_decrypt(key, other_nonce, sealed));
  EXPECT_FALSE(e2e_decrypt(key, nonce, std::span(sealed).first(15)));
  // The empty plaintext is the tag alone.
  auto empty = e2e_encrypt(key, nonce, {});
  EXPECT_EQ(empty.size(), 16u);
  auto back = e2e_decrypt(key, nonce, empty);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->empty());
}

TEST(MobileCrypto, SealedSecretOpensOnlyTo32Bytes) {
  const auto secret = filled(9);
  auto sealed = seal_e2e_secret(kMaster, secret);
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(sealed->ciphertext.size(), 48u);
  EXPECT_EQ(sealed->nonce.size(), 12u);
  auto again = seal_e2e_secret(kMaster, secret);
  ASSERT_TRUE(again);
  EXPECT_NE(again->nonce, sealed->nonce);
  EXPECT_NE(again->ciphertext, sealed->ciphertext);
  auto opened = open_e2e_secret(kMaster, sealed->ciphertext, sealed->nonce);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, secret);

  config::Key32 other = kMaster;
  other[0] ^= 1;
  auto wrong = open_e2e_secret(other, sealed->ciphertext, sealed->nonce);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "decryption error: aead error");

  auto short_value = db::encrypt_secret(kMaster, std::string(31, 'x'));
  ASSERT_TRUE(short_value);
  auto refused = open_e2e_secret(kMaster, short_value->ciphertext, short_value->nonce);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "secret 32 bayt değil");
}

TEST(MobileCrypto, RandomDrawsDiffer) {
  EXPECT_NE(random_bytes_16(), random_bytes_16());
  EXPECT_NE(random_nonce_12(), random_nonce_12());
}

struct KeyRow {
  db::Blob public_key, secret_enc, secret_nonce;
};

KeyRow stored_row(db::Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) throw std::runtime_error(conn.error());
  auto st = (*conn)->prepare("SELECT public_key, secret_enc, secret_nonce FROM mobile_e2e_key WHERE id = 1");
  if (!st || !st->step().value_or(false)) throw std::runtime_error("no key row");
  return {st->get<db::Blob>(0), st->get<db::Blob>(1), st->get<db::Blob>(2)};
}

std::int64_t key_rows(db::Pool& pool) {
  auto conn = pool.acquire();
  return (*conn)->query_value<std::int64_t>("SELECT COUNT(*) FROM mobile_e2e_key").value().value();
}

TEST(MobileServerKey, CreatedOnceAndReadBack) {
  test::TempDir dir;
  auto pool = test::open_migrated_pool(dir / "q.db");
  // Callers racing on an empty table all return the one pair that was stored.
  std::vector<std::future<std::expected<MobileE2eKey, std::string>>> callers;
  for (int i = 0; i < 4; ++i) {
    callers.push_back(std::async(std::launch::async, [&] { return load_mobile_e2e_key(*pool, kMaster); }));
  }
  std::vector<MobileE2eKey> keys;
  for (auto& f : callers) {
    auto k = f.get();
    ASSERT_TRUE(k) << k.error();
    keys.push_back(*k);
  }
  for (const auto& k : keys) {
    EXPECT_EQ(k.public_key, keys[0].public_key);
    EXPECT_EQ(k.secret, keys[0].secret);
  }
  EXPECT_EQ(x25519_public_key(keys[0].secret), keys[0].public_key);
  EXPECT_EQ(key_rows(*pool), 1);
  auto row = stored_row(*pool);
  EXPECT_EQ(row.public_key.size(), 32u);
  EXPECT_EQ(row.secret_enc.size(), 48u);
  EXPECT_EQ(row.secret_nonce.size(), 12u);
  EXPECT_EQ(hex(row.public_key), hex(keys[0].public_key));

  auto again = load_mobile_e2e_key(*pool, kMaster);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->public_key, keys[0].public_key);
  auto after = stored_row(*pool);
  EXPECT_EQ(after.secret_nonce, row.secret_nonce) << "a second load must not write";
}

TEST(MobileServerKey, DamagedRowsAreRefusedAndKept) {
  test::TempDir dir;
  auto pool = test::open_migrated_pool(dir / "q.db");
  auto write_row = [&](const db::Blob& pub, const db::Blob& enc, const db::Blob& nonce) {
    auto conn = pool->acquire();
    ASSERT_TRUE((*conn)
                    ->execute("INSERT OR REPLACE INTO mobile_e2e_key (id, public_key, secret_enc, secret_nonce) "
                              "VALUES (1, ?1, ?2, ?3)",
                              pub, enc, nonce)
                    .has_value());
  };
  const auto secret = filled(1);
  const auto pub = x25519_public_key(secret);
  const db::Blob pub_blob(pub.begin(), pub.end());
  auto sealed = seal_e2e_secret(kMaster, secret);
  ASSERT_TRUE(sealed);
  config::Key32 other = kMaster;
  other[5] ^= 0x80;
  auto foreign = seal_e2e_secret(other, secret);
  ASSERT_TRUE(foreign);
  auto short_secret = db::encrypt_secret(kMaster, std::string(31, 'k'));
  ASSERT_TRUE(short_secret);
  const auto wrong_pub = x25519_public_key(filled(2));

  struct Case {
    const char* name;
    db::Blob pub, enc, nonce;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"sealed under another master key", pub_blob, foreign->ciphertext, foreign->nonce,
       "decryption error: aead error"},
      // Wrong sizes can only come from a damaged row.
      {"short public key", db::Blob(pub.begin(), pub.end() - 1), sealed->ciphertext, sealed->nonce,
       "mobile_e2e_key bozuk"},
      {"31-byte secret", pub_blob, short_secret->ciphertext, short_secret->nonce, "mobile_e2e_key bozuk"},
      {"public key of another secret", db::Blob(wrong_pub.begin(), wrong_pub.end()), sealed->ciphertext,
       sealed->nonce, "mobile_e2e_key bozuk"},
  };
  for (const auto& c : cases) {
    write_row(c.pub, c.enc, c.nonce);
    auto k = load_mobile_e2e_key(*pool, kMaster);
    ASSERT_FALSE(k) << c.name;
    EXPECT_EQ(k.error(), c.error) << c.name;
    auto row = stored_row(*pool);
    EXPECT_EQ(row.secret_enc, c.enc) << c.name << ": a failed load must leave the row";
  }
  write_row(pub_blob, sealed->ciphertext, sealed->nonce);
  auto good = load_mobile_e2e_key(*pool, kMaster);
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->secret, secret);
}

TEST(MobileServerKey, FingerprintAndPairingLink) {
  const auto pub = x25519_public_key(filled(1));
  EXPECT_EQ(mobile_key_fingerprint(pub), "AAA8-FFF7");
  // Leading zeros are kept: the fingerprint is always nine characters.
  for (std::uint8_t seed = 0; seed < 40; ++seed) {
    auto fp = mobile_key_fingerprint(filled(seed, 3));
    ASSERT_EQ(fp.size(), 9u);
    EXPECT_EQ(fp[4], '-');
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 7, 8}) EXPECT_TRUE(std::isdigit(fp[i]) || (fp[i] >= 'A' && fp[i] <= 'F')) << fp;
  }

  auto unregistered = build_mobile_provisioning(std::nullopt, pub, "");
  EXPECT_FALSE(unregistered.registered);
  EXPECT_EQ(unregistered.provision_url, "");
  EXPECT_EQ(unregistered.fingerprint, "AAA8-FFF7");
  EXPECT_EQ(unregistered.server_pub_key_hex, "07a37cbc142093c8b755dc1b10e86cb426374ad16aa853ed0bdfc0b2b86d1c7c");

  db::MobileLinkRow link{"AC1", "secret.jwt", "wss://r.example", "https://p.example/x", "INST-9"};
  auto info = build_mobile_provisioning(link, pub, "Okul Ç");
  EXPECT_TRUE(info.registered);
  EXPECT_EQ(info.install_code, "INST-9");
  EXPECT_EQ(info.access_code, "AC1");
  EXPECT_EQ(info.tenant_label, "Okul Ç");
  EXPECT_EQ(info.provision_url,
            "quorel-mobile://provision#"
            "eyJhY2Nlc3NfY29kZSI6IkFDMSIsInByZXNlbmNlX3VybCI6Imh0dHBzOi8vcC5leGFtcGxlL3giLCJyZWxheV91cmwiOiJ3c3M6Ly9yLmV4YW1"
            "wbGUiLCJzZXJ2ZXJfcHViX2tleSI6IjA3YTM3Y2JjMTQyMDkzYzhiNzU1ZGMxYjEwZTg2Y2I0MjYzNzRhZDE2YWE4NTNlZDBiZGZjMGIyYjg2ZD"
            "FjN2MiLCJzZXJ2ZXJfcHViX2tleV9maW5nZXJwcmludCI6IkFBQTgtRkZGNyIsInRlbmFudF9sYWJlbCI6Ik9rdWwgw4cifQ");
  EXPECT_EQ(info.provision_url.find('='), std::string::npos);

  // The URL-safe alphabet: a tenant whose bytes encode to "+" and "/" in the standard form.
  auto odd = build_mobile_provisioning(link, pub, "\xef\xbf\xbe?" "?>>");
  auto tail = odd.provision_url.substr(std::string_view("quorel-mobile://provision#").size());
  EXPECT_EQ(tail.find_first_of("+/="), std::string::npos) << tail;
  std::string standard = tail;
  std::ranges::replace(standard, '-', '+');
  std::ranges::replace(standard, '_', '/');
  auto decoded = util::base64_decode_unpadded(standard);
  ASSERT_TRUE(decoded);
  auto json = nlohmann::json::parse(std::string(decoded->begin(), decoded->end()));
  EXPECT_EQ(json.size(), 6u);
  EXPECT_FALSE(json.contains("producer_jwt"));
  EXPECT_FALSE(json.contains("install_code"));
  EXPECT_EQ(json["tenant_label"], "\xef\xbf\xbe?" "?>>");
}

}  // namespace
}  // namespace quorel::mobile
