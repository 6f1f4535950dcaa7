// The screen stream: the key from the sealed password, payload sealing (vectors computed with
// Debian's python3-cryptography), the message texts, and the token helpers.
#include "db/secrets.hpp"
#include "screens/stream.hpp"
#include "util/base64.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

#include <gtest/gtest.h>

namespace quorel::screens {
namespace {

const config::Key32 kMaster = [] {
  config::Key32 k{};
  k.fill(0x42);
  return k;
}();

ScreenRecord sealed_screen(std::string_view password, std::uint32_t iterations = 1000) {
  ScreenRecord s;
  auto sealed = db::encrypt_secret(kMaster, password);
  if (!sealed) throw std::runtime_error("seal");
  s.password_enc = sealed->ciphertext;
  s.password_nonce = sealed->nonce;
  for (std::uint8_t i = 0; i < 16; ++i) s.kdf_salt.push_back(i);
  s.kdf_iterations = iterations;
  return s;
}

std::string hex(const ScreenKey& k) { return wire::hex_encode(k.data(), k.size()); }

TEST(ScreenStream, KeyFromTheSealedPassword) {
  auto key = derive_screen_key(kMaster, sealed_screen("gizli şifre"));
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(hex(*key), "26f14119ef117e4fc958c0dc7539c6d7a4a94c4ddbd96f2796406409ab0fe318");
  auto empty = derive_screen_key(kMaster, sealed_screen(""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(hex(*empty), "c5b301b1fd61bced63f00642a2304ec674519fbd7cd83c4bc83dafe1743f9855");

  auto short_nonce = sealed_screen("x");
  short_nonce.password_nonce.pop_back();
  short_nonce.kdf_salt.pop_back();  // the nonce is looked at first
  EXPECT_EQ(derive_screen_key(kMaster, short_nonce).error(), "password nonce length");
  EXPECT_EQ(derive_screen_key(kMaster, short_nonce, KeyTexts::server).error(), "pw nonce length");
  for (std::size_t salt : {15u, 17u}) {
    auto s = sealed_screen("x");
    s.kdf_salt.resize(salt);
    EXPECT_EQ(derive_screen_key(kMaster, s).error(), "kdf_salt length");
    EXPECT_EQ(derive_screen_key(kMaster, s, KeyTexts::server).error(), "salt length");
  }
  config::Key32 other{};
  other.fill(0x17);
  auto wrong = derive_screen_key(other, sealed_screen("x"));
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().starts_with("decrypt password: aes-gcm failed: ")) << wrong.error();
  EXPECT_TRUE(derive_screen_key(other, sealed_screen("x"), KeyTexts::server).error().starts_with("decrypt pw: "));
}

TEST(ScreenStream, SealingIsAesGcmWithAFreshNonce) {
  auto key = *derive_screen_key(kMaster, sealed_screen("gizli şifre"));
  StreamNonce nonce;
  nonce.fill(7);
  const std::string plain = R"({"recent":[],"config":{}})";
  auto fixed = seal_screen_payload_with(
      key, std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()), nonce);
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->dump(),
            R"({"ciphertext":"E8zlgXI60h62eXOXz2Gdd0AWmCVDnmeynCCHLFuzvR2IesEt40dv1F0=","nonce":"BwcHBwcHBwcHBwcH"})");
  auto empty = seal_screen_payload_with(key, {}, nonce);
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)["ciphertext"], "6qRIAMMBAYcGMQ8IPHcL1w==");  // the tag alone

  auto a = seal_screen_payload(key, plain);
  auto b = seal_screen_payload(key, plain);
  ASSERT_TRUE(a && b);
  EXPECT_NE((*a)["nonce"], (*b)["nonce"]);
  EXPECT_NE((*a)["ciphertext"], (*b)["ciphertext"]);
  EXPECT_EQ((*a)["nonce"].get<std::string>().size(), 16u);
  EXPECT_EQ(open_screen_payload(key, *a), plain);
  EXPECT_EQ(open_screen_payload(key, *b), plain);
  ScreenKey other = key;
  other[0] ^= 1;
  EXPECT_EQ(open_screen_payload(other, *a), std::nullopt);
}

TEST(ScreenStream, MessagesHaveSortedKeys) {
  auto s = sealed_screen("x", 200000);
  const std::string handshake = handshake_message("peer-1", s);
  EXPECT_EQ(handshake, R"({"iterations":200000,"peer_id":"peer-1","salt":"AAECAwQFBgcICQoLDA0ODw==","t":"handshake"})");
  const nlohmann::json payload = {{"ciphertext", "Y3Q="}, {"nonce", "bm9uY2U="}};
  const auto when = stream_server_time(*util::parse_rfc3339("2026-03-05T10:00:00.120+03:00").transform(
      [](const util::OffsetInstant& p) { return p.instant; }));
  EXPECT_EQ(when, "2026-03-05T07:00:00.120+00:00");
  EXPECT_EQ(snapshot_message(ScreenKind::plan_control, payload, "p9", when),
            R"({"kind":"plan_control","payload":{"ciphertext":"Y3Q=","nonce":"bm9uY2U="},"peer_id":"p9",)"
            R"("server_time":"2026-03-05T07:00:00.120+00:00","t":"snapshot"})");
  EXPECT_EQ(snapshot_message(ScreenKind::live_feed, payload, std::nullopt, when).find("peer_id"), std::string::npos);
  // The envelope a broadcast builds around the once-serialised payload is the same text.
  for (auto kind : {ScreenKind::plan_control, ScreenKind::service_tracking}) {
    EXPECT_EQ(snapshot_message_around(kind, payload.dump(), "p\"9", when),
              snapshot_message(kind, payload, "p\"9", when));
  }
  EXPECT_EQ(ping_message(payload, "p9"),
            R"({"payload":{"ciphertext":"Y3Q=","nonce":"bm9uY2U="},"peer_id":"p9","t":"ping"})");
  EXPECT_EQ(ping_message(payload, std::nullopt), R"({"payload":{"ciphertext":"Y3Q=","nonce":"bm9uY2U="},"t":"ping"})");
  EXPECT_EQ(ping_plaintext(when), R"({"server_time":"2026-03-05T07:00:00.120+00:00"})");
}

TEST(ScreenStream, TokenAudienceAndRedaction) {
  auto token = [](std::string_view payload) {
    return "eyJhbGciOiJIUzI1NiJ9." +
           util::base64_encode_unpadded(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()),
                                                  payload.size())) +
           ".sig";
  };
  auto url_safe = [](std::string t) {
    for (char& c : t) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return t;
  };
  EXPECT_EQ(jwt_audience(url_safe(token(R"({"aud":"wss://relay.example/ws?>>"})"))), "wss://relay.example/ws?>>");
  EXPECT_EQ(jwt_audience(token(R"({"aud":["a"]})")), std::nullopt);
  EXPECT_EQ(jwt_audience(token(R"({"sub":"x"})")), std::nullopt);
  EXPECT_EQ(jwt_audience("no-dots"), std::nullopt);
  EXPECT_EQ(jwt_audience("a.eyJhdWQiOiJ4In0=.c"), std::nullopt);  // padding refused
  EXPECT_EQ(jwt_audience("a.eyJhdWQiOiJ4In0"), "x");               // no signature segment needed
  EXPECT_EQ(jwt_audience("a.!!!.c"), std::nullopt);

  struct Case {
    std::string in, out;
  } cases[] = {
      {"wss://r/ws", "wss://r/ws"},
      {"wss://r/ws?token=abc&code=XY", "wss://r/ws?token=<redacted>&code=XY"},
      {"wss://r/ws?code=XY&token", "wss://r/ws?code=XY&token=<redacted>"},
      {"wss://r/ws?tokens=1&x=token=2", "wss://r/ws?tokens=1&x=token=2"},
      {"wss://r/ws?a=1?token=2&token=3", "wss://r/ws?a=1?token=2&token=<redacted>"},
      // The access code keeps its first two characters.
      {"wss://r/ws?code=QV2WHM6U&role=producer&token=t", "wss://r/ws?code=QV…&role=producer&token=<redacted>"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_token_in_url(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quorel::screens
