#include "db/secrets.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace quorel::db {

namespace {
constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;
// One text for every failure: a wrong key, an altered ciphertext, nonce or tag look the same.
constexpr const char* kCipherError = "aead error";

using Ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
}  // namespace

std::string SecretError::to_string() const {
  return (kind == Kind::encryption ? "encryption error: " : "decryption error: ") + detail;
}

std::expected<SealedSecret, SecretError> encrypt_secret(const config::Key32& key, std::span<const std::uint8_t> plain) {
  auto fail = [] { return std::unexpected(SecretError{SecretError::Kind::encryption, kCipherError}); };
  SealedSecret out;
  out.nonce.resize(kNonce);
  if (RAND_bytes(out.nonce.data(), static_cast<int>(kNonce)) != 1) return fail();
  Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonce), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), out.nonce.data()) != 1) {
    return fail();
  }
  out.ciphertext.resize(plain.size() + kTag);
  int len = 0;
  if (!plain.empty() &&
      EVP_EncryptUpdate(ctx.get(), out.ciphertext.data(), &len, plain.data(), static_cast<int>(plain.size())) != 1) {
    return fail();
  }
  int fin = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), out.ciphertext.data() + len, &fin) != 1 ||
      static_cast<std::size_t>(len + fin) != plain.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTag), out.ciphertext.data() + plain.size()) != 1) {
    return fail();
  }
  return out;
}

std::expected<SealedSecret, SecretError> encrypt_secret(const config::Key32& key, std::string_view plain) {
  return encrypt_secret(key, std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
}

std::expected<std::vector<std::uint8_t>, SecretError> decrypt_secret(const config::Key32& key, const SealedSecret& s) {
  auto fail = [] { return std::unexpected(SecretError{SecretError::Kind::decryption, kCipherError}); };
  // A nonce of another length, or a ciphertext shorter than its tag, can only come from a
  // damaged row: it fails like any other value that does not open.
  if (s.nonce.size() != kNonce || s.ciphertext.size() < kTag) return fail();
  Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonce), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), s.nonce.data()) != 1) {
    return fail();
  }
  auto body = s.ciphertext.size() - kTag;
  std::vector<std::uint8_t> plain(body);
  int len = 0;
  if (body > 0 && EVP_DecryptUpdate(ctx.get(), plain.data(), &len, s.ciphertext.data(), static_cast<int>(body)) != 1) {
    return fail();
  }
  std::uint8_t tag[kTag];
  std::copy(s.ciphertext.end() - kTag, s.ciphertext.end(), tag);
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTag), tag) != 1) return fail();
  int fin = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &fin) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return fail();
  }
  return plain;
}

std::expected<std::string, SecretError> decrypt_secret_text(const config::Key32& key, const SealedSecret& sealed) {
  auto bytes = decrypt_secret(key, sealed);
  if (!bytes) return std::unexpected(bytes.error());
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace quorel::db
