#include "mobile/server_key.hpp"

#include "db/pool.hpp"
#include "util/base64.hpp"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>

namespace quorel::mobile {

namespace {

struct StoredKeyRow {
  db::Blob public_key;
  db::Blob secret_enc;
  db::Blob secret_nonce;
};

db::Result<std::optional<StoredKeyRow>> read_key_row(db::Connection& c) {
  auto st = c.prepare("SELECT public_key, secret_enc, secret_nonce FROM mobile_e2e_key WHERE id = 1");
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<StoredKeyRow>{};
  return std::optional<StoredKeyRow>(
      StoredKeyRow{st->get<db::Blob>(0), st->get<db::Blob>(1), st->get<db::Blob>(2)});
}

std::expected<MobileE2eKey, std::string> open_key_row(const StoredKeyRow& row, const config::Key32& master_key) {
  if (row.public_key.size() != 32 || row.secret_enc.size() != 48 || row.secret_nonce.size() != 12) {
    return std::unexpected(std::string(kMobileKeyDamaged));
  }
  auto secret = open_e2e_secret(master_key, row.secret_enc, row.secret_nonce);
  if (!secret) return std::unexpected(secret.error());
  MobileE2eKey key;
  key.secret = *secret;
  OPENSSL_cleanse(secret->data(), secret->size());
  std::copy(row.public_key.begin(), row.public_key.end(), key.public_key.begin());
  // A public key that is not the secret's would hand phones a key whose handshakes never match.
  auto derived = x25519_public_key(key.secret);
  if (CRYPTO_memcmp(derived.data(), key.public_key.data(), derived.size()) != 0) {
    OPENSSL_cleanse(key.secret.data(), key.secret.size());
    return std::unexpected(std::string(kMobileKeyDamaged));
  }
  return key;
}

std::string base64url_unpadded(std::string_view text) {
  auto out = util::base64_encode_unpadded(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  std::ranges::replace(out, '+', '-');
  std::ranges::replace(out, '/', '_');
  return out;
}

}  // namespace

std::expected<MobileE2eKey, std::string> load_mobile_e2e_key(db::Pool& pool, const config::Key32& master_key) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error());
  auto existing = read_key_row(**conn);
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return open_key_row(**existing, master_key);

  auto secret = random_bytes_32();
  auto public_key = x25519_public_key(secret);
  auto sealed = seal_e2e_secret(master_key, secret);
  OPENSSL_cleanse(secret.data(), secret.size());
  if (!sealed) return std::unexpected(sealed.error());

  // Created at most once: a caller that loses the race keeps nothing of its own and returns the
  // pair that was stored first, so every caller hands out the same key.
  auto tx = db::Transaction::immediate(**conn);
  if (!tx) return std::unexpected(tx.error());
  db::Blob pub(public_key.begin(), public_key.end());
  if (auto r = (*conn)->execute(
          "INSERT OR IGNORE INTO mobile_e2e_key (id, public_key, secret_enc, secret_nonce) VALUES (1, ?1, ?2, ?3)",
          pub, sealed->ciphertext, sealed->nonce);
      !r) {
    return std::unexpected(r.error());
  }
  auto stored = read_key_row(**conn);
  if (!stored) return std::unexpected(stored.error());
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  if (!*stored) return std::unexpected(std::string(kMobileKeyDamaged));
  return open_key_row(**stored, master_key);
}

std::string mobile_key_fingerprint(const Bytes32& public_key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(public_key.data(), public_key.size(), digest, &len, EVP_sha256(), nullptr);
  char buf[10];
  std::snprintf(buf, sizeof buf, "%02X%02X-%02X%02X", digest[0], digest[1], digest[2], digest[3]);
  return buf;
}

MobileProvisioningInfo build_mobile_provisioning(const std::optional<db::MobileLinkRow>& link, const Bytes32& public_key,
                                                 std::string_view tenant) {
  MobileProvisioningInfo info;
  info.fingerprint = mobile_key_fingerprint(public_key);
  info.server_pub_key_hex = config::to_hex(public_key.data(), public_key.size());
  info.tenant_label = std::string(tenant);
  if (!link) return info;
  info.registered = true;
  info.install_code = link->install_code;
  info.access_code = link->access_code;
  info.relay_url = link->relay_url;
  info.presence_url = link->presence_url;
  // nlohmann's object keeps its members in ascending byte order of the names.
  nlohmann::json pairing = {{"access_code", link->access_code},
                            {"presence_url", link->presence_url},
                            {"relay_url", link->relay_url},
                            {"server_pub_key", info.server_pub_key_hex},
                            {"server_pub_key_fingerprint", info.fingerprint},
                            {"tenant_label", info.tenant_label}};
  try {
    info.provision_url = std::string(kProvisionPrefix) + base64url_unpadded(pairing.dump());
  } catch (const nlohmann::json::exception&) {
    // Text that is not UTF-8 cannot be written as JSON: no link rather than a broken one.
    info.provision_url.clear();
  }
  return info;
}

}  // namespace quorel::mobile
