#include "fakes/sealed.hpp"

#include "util/base64.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <vector>

namespace quorel::fakes {

namespace {

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};

}  // namespace

nlohmann::json seal(const SealKey& key, std::string_view plain) {
  std::array<std::uint8_t, 12> nonce{};
  RAND_bytes(nonce.data(), static_cast<int>(nonce.size()));
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  std::vector<std::uint8_t> out(plain.size() + 16);
  int len = 0, fin = 0;
  EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data());
  EVP_EncryptUpdate(ctx.get(), out.data(), &len, reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &fin);
  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out.data() + plain.size());
  return {{"ciphertext", util::base64_encode(out)}, {"nonce", util::base64_encode(nonce)}};
}

std::optional<std::string> open_sealed(const SealKey& key, const nlohmann::json& sealed) {
  if (!sealed.is_object() || !sealed.contains("ciphertext") || !sealed.contains("nonce")) return std::nullopt;
  if (!sealed["ciphertext"].is_string() || !sealed["nonce"].is_string()) return std::nullopt;
  auto ct = util::base64_decode(sealed["ciphertext"].get<std::string>());
  auto nonce = util::base64_decode(sealed["nonce"].get<std::string>());
  if (!ct || !nonce || nonce->size() != 12 || ct->size() < 16) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  const std::size_t n = ct->size() - 16;
  std::string out(n, '\0');
  int len = 0, fin = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce->data()) != 1) return std::nullopt;
  if (n > 0 && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, ct->data(),
                                 static_cast<int>(n)) != 1) {
    return std::nullopt;
  }
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, ct->data() + n) != 1) return std::nullopt;
  if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &fin) != 1) {
    return std::nullopt;
  }
  return out;
}

}  // namespace quorel::fakes
