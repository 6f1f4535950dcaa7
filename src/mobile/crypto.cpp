#include "mobile/crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace quorel::mobile {

namespace {

constexpr std::size_t kGcmTag = 16;

using GcmCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

template <std::size_t N>
std::array<std::uint8_t, N> draw_random() {
  std::array<std::uint8_t, N> out{};
  // The generator failing leaves no safe value to hand out.
  if (RAND_bytes(out.data(), static_cast<int>(N)) != 1) throw std::runtime_error("random generator unavailable");
  return out;
}

PkeyPtr x25519_private(const Bytes32& secret) {
  PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size()), EVP_PKEY_free);
  if (!key) throw std::runtime_error("X25519 unavailable");
  return key;
}

}  // namespace

std::array<std::uint8_t, 16> random_bytes_16() { return draw_random<16>(); }
Nonce12 random_nonce_12() { return draw_random<12>(); }
Bytes32 random_bytes_32() { return draw_random<32>(); }

Bytes32 x25519_public_key(const Bytes32& secret) {
  auto key = x25519_private(secret);
  Bytes32 out{};
  std::size_t len = out.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &len) != 1 || len != out.size()) {
    throw std::runtime_error("X25519 unavailable");
  }
  return out;
}

std::optional<Bytes32> x25519_shared(const Bytes32& secret, const Bytes32& peer_public) {
  auto ours = x25519_private(secret);
  PkeyPtr theirs(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(), peer_public.size()),
                 EVP_PKEY_free);
  if (!theirs) return std::nullopt;
  PkeyCtx ctx(EVP_PKEY_CTX_new(ours.get(), nullptr), EVP_PKEY_CTX_free);
  Bytes32 out{};
  std::size_t len = out.size();
  // OpenSSL refuses an all-zero result (a low-order peer key) in the derive itself.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), theirs.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1 || len != out.size()) {
    return std::nullopt;
  }
  std::uint8_t any = 0;
  for (auto b : out) any |= b;
  if (any == 0) return std::nullopt;
  return out;
}

Bytes32 hkdf_sha256_32(std::span<const std::uint8_t> input_key, std::span<const std::uint8_t> salt,
                       std::string_view info) {
  Bytes32 out{};
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  char digest[] = "SHA256";
  OSSL_PARAM params[5];
  std::size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(input_key.data()),
                                                  input_key.size());
  // An empty salt is left out: HKDF then extracts under a block of zeros, as RFC 5869 says.
  if (!salt.empty()) {
    params[n++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size());
  }
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size());
  params[n] = OSSL_PARAM_construct_end();
  bool ok = ctx && EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  if (!ok) throw std::runtime_error("HKDF unavailable");
  return out;
}

std::expected<db::SealedSecret, std::string> seal_e2e_secret(const config::Key32& master_key, const Bytes32& secret) {
  auto sealed = db::encrypt_secret(master_key, std::span<const std::uint8_t>(secret));
  if (!sealed) return std::unexpected(sealed.error().to_string());
  return std::move(*sealed);
}

std::expected<Bytes32, std::string> open_e2e_secret(const config::Key32& master_key,
                                                    std::span<const std::uint8_t> ciphertext,
                                                    std::span<const std::uint8_t> nonce) {
  db::SealedSecret sealed{{ciphertext.begin(), ciphertext.end()}, {nonce.begin(), nonce.end()}};
  auto plain = db::decrypt_secret(master_key, sealed);
  if (!plain) return std::unexpected(plain.error().to_string());
  if (plain->size() != 32) {
    OPENSSL_cleanse(plain->data(), plain->size());
    return std::unexpected(std::string(kSecretNot32));
  }
  Bytes32 out{};
  std::copy(plain->begin(), plain->end(), out.begin());
  OPENSSL_cleanse(plain->data(), plain->size());
  return out;
}

std::vector<std::uint8_t> e2e_encrypt(const Bytes32& key, const Nonce12& nonce, std::span<const std::uint8_t> plain) {
  GcmCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::vector<std::uint8_t> out(plain.size() + kGcmTag);
  int len = 0;
  int fin = 0;
  if (!ctx || plain.size() > static_cast<std::size_t>(INT32_MAX) ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      (!plain.empty() &&
       EVP_EncryptUpdate(ctx.get(), out.data(), &len, plain.data(), static_cast<int>(plain.size())) != 1) ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTag), out.data() + plain.size()) != 1) {
    throw std::logic_error("AES-256-GCM refused a frame");
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> e2e_decrypt(const Bytes32& key, const Nonce12& nonce,
                                                     std::span<const std::uint8_t> ciphertext) {
  if (ciphertext.size() < kGcmTag || ciphertext.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  GcmCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  const auto body = ciphertext.size() - kGcmTag;
  std::vector<std::uint8_t> plain(body);
  std::array<std::uint8_t, kGcmTag> tag{};
  std::copy(ciphertext.end() - kGcmTag, ciphertext.end(), tag.begin());
  int len = 0;
  int fin = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      (body > 0 && EVP_DecryptUpdate(ctx.get(), plain.data(), &len, ciphertext.data(), static_cast<int>(body)) != 1) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTag), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &fin) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

}  // namespace quorel::mobile
