#include "mobile/e2e.hpp"

#include "log/log.hpp"
#include "util/base64.hpp"

#include <openssl/crypto.h>

namespace quorel::mobile {

namespace {

const std::string& session_target() {
  static const std::string t = log::target("mobile::session");
  return t;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Bytes32> read_phone_key(const nlohmann::json& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto it = payload.find("client_eph_pub");
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  if (text.size() != 64) return std::nullopt;
  Bytes32 out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = hex_digit(text[2 * i]);
    int lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::string write_compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<MobileEnvelope> read_mobile_envelope(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto kind = j.find("kind");
  auto peer = j.find("peer_id");
  if (kind == j.end() || !kind->is_string() || peer == j.end() || !peer->is_string()) return std::nullopt;
  MobileEnvelope e;
  e.kind = kind->get<std::string>();
  e.peer_id = peer->get<std::string>();
  if (auto p = j.find("payload"); p != j.end()) e.payload = std::move(*p);
  return e;
}

std::vector<MobileOutFrame> accept_mobile_handshake(MobilePeerTable& peers, const Bytes32& desktop_secret,
                                                    std::string_view peer_id, const nlohmann::json& payload) {
  auto phone_key = read_phone_key(payload);
  if (!phone_key) return {};
  auto shared = x25519_shared(desktop_secret, *phone_key);
  if (!shared) return {};
  MobilePeer peer;
  peer.key = hkdf_sha256_32(*shared, bytes_of(peer_id), kMobileKdfInfo);
  OPENSSL_cleanse(shared->data(), shared->size());
  // A repeated handshake re-keys the phone and drops its sign-in and subscription.
  peers.insert_or_assign(std::string(peer_id), peer);
  nlohmann::json ready = {{"kind", "ready"}, {"peer_id", peer_id}};
  return {MobileOutFrame{write_compact(ready), std::string(peer_id)}};
}

MobileOutFrame seal_mobile_frame(const Bytes32& key, std::string_view kind, std::string_view peer_id,
                                 const nlohmann::json& value) {
  return seal_mobile_text(key, kind, peer_id, write_compact(value));
}

MobileOutFrame seal_mobile_text(const Bytes32& key, std::string_view kind, std::string_view peer_id,
                                std::string_view plain) {
  const auto nonce = random_nonce_12();
  const auto sealed = e2e_encrypt(key, nonce, bytes_of(plain));
  nlohmann::json frame = {{"kind", kind},
                          {"peer_id", peer_id},
                          {"payload",
                           {{"ciphertext", util::base64_encode(std::span<const std::uint8_t>(sealed))},
                            {"nonce", util::base64_encode(std::span<const std::uint8_t>(nonce))}}}};
  return {write_compact(frame), std::string(peer_id)};
}

std::optional<nlohmann::json> open_mobile_payload(const Bytes32& key, const nlohmann::json& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto n = payload.find("nonce");
  auto c = payload.find("ciphertext");
  if (n == payload.end() || c == payload.end() || !n->is_string() || !c->is_string()) return std::nullopt;
  auto nonce_bytes = util::base64_decode(n->get_ref<const std::string&>());
  auto cipher = util::base64_decode(c->get_ref<const std::string&>());
  if (!nonce_bytes || !cipher || nonce_bytes->size() != 12) return std::nullopt;
  Nonce12 nonce{};
  std::copy(nonce_bytes->begin(), nonce_bytes->end(), nonce.begin());
  auto plain = e2e_decrypt(key, nonce, *cipher);
  if (!plain) return std::nullopt;
  auto value = nlohmann::json::parse(plain->begin(), plain->end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::size_t push_notification_to_peers(const MobilePeerTable& peers, const runtime::Sender<std::string>& outbound,
                                       const core::LessonNotification& notification, const NotificationView& view) {
  auto event_of = [](const core::LessonNotification& n) {
    nlohmann::json data = {{"educator_display", n.educator_display},
                           {"kind", n.kind},
                           {"lesson_end", n.lesson_end},
                           {"lesson_start", n.lesson_start},
                           {"plan_id", n.plan_id}};
    return nlohmann::json{{"data", std::move(data)}, {"topic", "notifications"}};
  };
  const nlohmann::json event = event_of(notification);
  std::size_t queued = 0;
  for (const auto& [peer_id, peer] : peers) {
    if (!peer.live()) continue;
    std::optional<nlohmann::json> own;
    if (view) {
      auto seen = view(peer_id, peer);
      if (!seen) continue;
      own = event_of(*seen);
    }
    if (outbound.send(seal_mobile_frame(peer.key, "event", peer_id, own ? *own : event).text)) ++queued;
  }
  if (queued > 0) {
    log::debug(session_target(), "mobile session pushed notification", {{"subscribers", std::to_string(queued)}});
  }
  return queued;
}

}  // namespace quorel::mobile
