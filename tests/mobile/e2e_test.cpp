// The phone link's handshake, sealed payloads and the notification push, checked from the
// phone's side: the test derives the phone's key on its own from the desktop's public key.
#include "mobile/e2e.hpp"
#include "util/base64.hpp"
#include "wire/text.hpp"

#include <gtest/gtest.h>

namespace quorel::mobile {
namespace {

Bytes32 seq_bytes(std::uint8_t first) {
  Bytes32 b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(first + i);
  return b;
}

std::string hex32(const Bytes32& b) { return wire::hex_encode(b.data(), b.size()); }

struct Phone {
  Bytes32 secret;
  Bytes32 pub;
  explicit Phone(std::uint8_t seed) : secret(seq_bytes(seed)), pub(x25519_public_key(secret)) {}
  nlohmann::json hello() const { return {{"client_eph_pub", hex32(pub)}}; }
  Bytes32 key_for(const Bytes32& desktop_pub, std::string_view peer_id) const {
    auto shared = x25519_shared(secret, desktop_pub);
    if (!shared) throw std::runtime_error("no shared secret");
    return hkdf_sha256_32(*shared, {reinterpret_cast<const std::uint8_t*>(peer_id.data()), peer_id.size()},
                          "quorel-mobile-v1");
  }
};

const Bytes32 kDesk = seq_bytes(1);
const Bytes32 kDeskPub = x25519_public_key(kDesk);

TEST(MobileE2e, HandshakeKeysThePeerAndAnswersReady) {
  MobilePeerTable peers;
  Phone phone(0x40);
  auto out = accept_mobile_handshake(peers, kDesk, "p1", phone.hello());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, R"({"kind":"ready","peer_id":"p1"})");
  EXPECT_EQ(out[0].peer_id, "p1");
  ASSERT_TRUE(peers.contains("p1"));
  EXPECT_EQ(peers["p1"].key, phone.key_for(kDeskPub, "p1"));
  EXPECT_FALSE(peers["p1"].subscribed);
  EXPECT_FALSE(peers["p1"].user_id);

  // Upper-case digits are the same key.
  MobilePeerTable upper;
  auto text = hex32(phone.pub);
  std::ranges::transform(text, text.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  ASSERT_EQ(accept_mobile_handshake(upper, kDesk, "p1", {{"client_eph_pub", text}}).size(), 1u);
  EXPECT_EQ(upper["p1"].key, peers["p1"].key);

  // The peer id is the salt: one phone key under two ids gives two keys; an empty id still works.
  accept_mobile_handshake(peers, kDesk, "p2", phone.hello());
  EXPECT_NE(peers["p2"].key, peers["p1"].key);
  ASSERT_EQ(accept_mobile_handshake(peers, kDesk, "", phone.hello()).size(), 1u);
  EXPECT_EQ(peers[""].key, phone.key_for(kDeskPub, ""));
}

TEST(MobileE2e, UnusableHandshakesChangeNothing) {
  MobilePeerTable peers;
  Phone phone(0x40);
  accept_mobile_handshake(peers, kDesk, "p1", phone.hello());
  peers["p1"].subscribed = true;
  peers["p1"].user_id = 7;
  const auto before = peers["p1"].key;
  const auto good = hex32(Phone(0x60).pub);
  const std::vector<std::pair<const char*, nlohmann::json>> cases = {
      {"63 digits", {{"client_eph_pub", good.substr(1)}}},
      {"66 digits", {{"client_eph_pub", good + "ab"}}},
      {"a g among them", {{"client_eph_pub", "g" + good.substr(1)}}},
      {"a number", {{"client_eph_pub", 12}}},
      {"an array", {{"client_eph_pub", nlohmann::json::array({good})}}},
      {"no member", nlohmann::json::object()},
      {"not an object", good},
      // A low-order point: the shared secret would be all zero, a key anyone can compute.
      {"all-zero key", {{"client_eph_pub", std::string(64, '0')}}},
  };
  for (const auto& [name, payload] : cases) {
    EXPECT_TRUE(accept_mobile_handshake(peers, kDesk, "p1", payload).empty()) << name;
    EXPECT_EQ(peers.size(), 1u) << name;
    EXPECT_EQ(peers["p1"].key, before) << name;
    EXPECT_TRUE(peers["p1"].subscribed) << name;
    EXPECT_EQ(peers["p1"].user_id, 7) << name;
  }
}

TEST(MobileE2e, RepeatedHandshakeReKeysAndDropsTheSession) {
  MobilePeerTable peers;
  accept_mobile_handshake(peers, kDesk, "p1", Phone(0x40).hello());
  peers["p1"].subscribed = true;
  peers["p1"].user_id = 3;
  auto old_frame = seal_mobile_frame(peers["p1"].key, "rpc_req", "p1", {{"op", "x"}});
  accept_mobile_handshake(peers, kDesk, "p1", Phone(0x50).hello());
  EXPECT_FALSE(peers["p1"].subscribed);
  EXPECT_FALSE(peers["p1"].user_id);
  auto env = read_mobile_envelope(old_frame.text);
  ASSERT_TRUE(env);
  EXPECT_FALSE(open_mobile_payload(peers["p1"].key, env->payload));
}

TEST(MobileE2e, SealedFramesOpenOnlyWhenIntact) {
  const Bytes32 key = seq_bytes(9);
  const nlohmann::json value = {{"id", 4}, {"ok", true}, {"result", {{"ş", "ğğ"}}}};
  auto a = seal_mobile_frame(key, "rpc_resp", "p1", value);
  auto b = seal_mobile_frame(key, "rpc_resp", "p1", value);
  auto frame = nlohmann::json::parse(a.text);
  EXPECT_EQ(a.text.rfind(R"({"kind":"rpc_resp","payload":{"ciphertext":")", 0), 0u) << a.text;
  EXPECT_EQ(a.text.substr(a.text.size() - 17), R"(},"peer_id":"p1"})");
  const auto nonce = frame["payload"]["nonce"].get<std::string>();
  EXPECT_EQ(nonce.size(), 16u);
  EXPECT_EQ(nonce.find('='), std::string::npos);
  auto other = nlohmann::json::parse(b.text);
  EXPECT_NE(other["payload"]["nonce"], frame["payload"]["nonce"]);
  EXPECT_NE(other["payload"]["ciphertext"], frame["payload"]["ciphertext"]);
  auto opened = open_mobile_payload(key, frame["payload"]);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, value);

  auto with = [&](std::string_view member, nlohmann::json v) {
    auto p = frame["payload"];
    p[std::string(member)] = std::move(v);
    return p;
  };
  const auto ct = frame["payload"]["ciphertext"].get<std::string>();
  auto raw = util::base64_decode(ct).value();
  raw.back() ^= 1;
  std::vector<std::uint8_t> long_nonce(16, 1);
  const auto garbage_nonce = random_nonce_12();
  const std::string not_json = "not json";
  const auto not_json_ct = e2e_encrypt(key, garbage_nonce, {reinterpret_cast<const std::uint8_t*>(not_json.data()),
                                                             not_json.size()});
  // A 4-byte plaintext ("ab" as JSON) gives 20 sealed bytes, whose base64 ends in "=".
  auto short_payload = nlohmann::json::parse(seal_mobile_frame(key, "rpc_resp", "p1", "ab").text)["payload"];
  std::string unpadded = short_payload["ciphertext"].get<std::string>();
  const std::string padded = unpadded;
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
  const std::vector<std::pair<const char*, nlohmann::json>> cases = {
      {"tag flipped", with("ciphertext", util::base64_encode(std::span<const std::uint8_t>(raw)))},
      {"16-byte nonce", with("nonce", util::base64_encode(std::span<const std::uint8_t>(long_nonce)))},
      {"ciphertext unpadded", nlohmann::json{{"ciphertext", unpadded}, {"nonce", short_payload["nonce"]}}},
      {"nonce a number", with("nonce", 5)},
      {"no ciphertext", nlohmann::json{{"nonce", nonce}}},
      {"not an object", nlohmann::json("x")},
      {"plaintext not JSON",
       nlohmann::json{{"ciphertext", util::base64_encode(std::span<const std::uint8_t>(not_json_ct))},
                      {"nonce", util::base64_encode(std::span<const std::uint8_t>(garbage_nonce))}}},
  };
  ASSERT_NE(unpadded, padded);
  ASSERT_TRUE(open_mobile_payload(key, short_payload)) << "the padded form opens";
  for (const auto& [name, payload] : cases) EXPECT_FALSE(open_mobile_payload(key, payload)) << name;
  EXPECT_FALSE(open_mobile_payload(seq_bytes(10), frame["payload"])) << "another key";
}

TEST(MobileE2e, NotificationReachesLivePeersOnly) {
  MobilePeerTable peers;
  for (const char* id : {"a", "b", "c"}) accept_mobile_handshake(peers, kDesk, id, Phone(0x40).hello());
  peers["a"].subscribed = true;
  peers["a"].user_id = 1;
  peers["b"].subscribed = true;
  peers["b"].user_id = 2;
  peers["c"].subscribed = true;  // not signed in
  auto [tx, rx] = runtime::unbounded_channel<std::string>();
  core::LessonNotification n{41, "educator_absent", "Ayşe K.", "2026-03-02T09:00:00", "2026-03-02T09:40:00"};
  EXPECT_EQ(push_notification_to_peers(peers, tx, n), 2u);
  std::map<std::string, nlohmann::json> got;
  while (auto text = rx.try_recv()) {
    auto env = read_mobile_envelope(*text);
    ASSERT_TRUE(env);
    EXPECT_EQ(env->kind, "event");
    auto value = open_mobile_payload(peers[env->peer_id].key, env->payload);
    ASSERT_TRUE(value) << env->peer_id;
    got[env->peer_id] = *value;
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got.contains("a") && got.contains("b"));
  EXPECT_EQ(write_compact(got["a"]),
            R"({"data":{"educator_display":"Ayşe K.","kind":"educator_absent","lesson_end":"2026-03-02T09:40:00",)"
            R"("lesson_start":"2026-03-02T09:00:00","plan_id":41},"topic":"notifications"})");

  MobilePeerTable none;
  accept_mobile_handshake(none, kDesk, "x", Phone(0x40).hello());
  EXPECT_EQ(push_notification_to_peers(none, tx, n), 0u);
  EXPECT_FALSE(rx.try_recv());
}

TEST(MobileE2e, EnvelopeReading) {
  auto e = read_mobile_envelope(R"({"peer_id":"p","kind":"sub"})");
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->payload.is_null());
  EXPECT_FALSE(read_mobile_envelope(R"({"kind":"sub","peer_id":null})"));
  EXPECT_FALSE(read_mobile_envelope(R"({"peer_id":"p"})"));
  EXPECT_FALSE(read_mobile_envelope("[1]"));
  EXPECT_FALSE(read_mobile_envelope("{"));
}

}  // namespace
}  // namespace quorel::mobile
