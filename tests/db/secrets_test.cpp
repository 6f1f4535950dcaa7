#include "db/secrets.hpp"

#include <gtest/gtest.h>

using namespace quorel;
using namespace quorel::db;

namespace {
config::Key32 key_of(std::uint8_t b) {
  config::Key32 k{};
  k.fill(b);
  return k;
}
}  // namespace

TEST(Secrets, SealAndOpenWithFreshNonces) {
  auto key = key_of(7);
  auto a = encrypt_secret(key, "şifre-Ğ");
  auto b = encrypt_secret(key, "şifre-Ğ");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->nonce.size(), 12u);
  EXPECT_EQ(a->ciphertext.size(), std::string("şifre-Ğ").size() + 16);
  EXPECT_NE(a->nonce, b->nonce);
  EXPECT_NE(a->ciphertext, b->ciphertext);
  EXPECT_EQ(*decrypt_secret_text(key, *a), "şifre-Ğ");
  EXPECT_EQ(*decrypt_secret_text(key, *b), "şifre-Ğ");

  auto empty = encrypt_secret(key, "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->ciphertext.size(), 16u);
  EXPECT_EQ(*decrypt_secret_text(key, *empty), "");
}

TEST(Secrets, AnyChangeOrOtherKeyFailsToOpen) {
  auto key = key_of(1);
  auto sealed = *encrypt_secret(key, "refresh-token");
  std::vector<SealedSecret> bad;
  for (std::size_t i = 0; i < sealed.ciphertext.size(); ++i) {
    auto s = sealed;
    s.ciphertext[i] ^= 0x01;
    bad.push_back(s);
  }
  for (std::size_t i = 0; i < sealed.nonce.size(); ++i) {
    auto s = sealed;
    s.nonce[i] ^= 0x80;
    bad.push_back(s);
  }
  auto short_nonce = sealed;
  short_nonce.nonce.pop_back();
  bad.push_back(short_nonce);
  auto no_tag = sealed;
  no_tag.ciphertext.resize(10);
  bad.push_back(no_tag);
  for (const auto& s : bad) {
    auto r = decrypt_secret(key, s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, SecretError::Kind::decryption);
    EXPECT_TRUE(r.error().to_string().starts_with("decryption error: "));
  }
  EXPECT_FALSE(decrypt_secret(key_of(2), sealed));
}
