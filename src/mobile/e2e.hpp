// The phone link's frames: the handshake that gives each phone connection its session key, the
// sealing and opening of payloads under that key, and the notification push to every live phone.
// Neither the relay nor the LAN server can read a sealed payload.
#pragma once

#include "core/events.hpp"
#include "mobile/crypto.hpp"
#include "runtime/sync.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::mobile {

inline constexpr std::string_view kMobileKdfInfo = "quorel-mobile-v1";

// One inbound or outbound frame: {"kind", "peer_id", "payload"}; a missing payload reads as null.
struct MobileEnvelope {
  std::string kind;
  std::string peer_id;
  nlohmann::json payload;
};

// One phone connection of a session loop, keyed by its peer id. Live when subscribed and signed in.
struct MobilePeer {
  std::optional<std::int64_t> user_id;
  Bytes32 key{};
  bool subscribed = false;
  // The hash of the sign-in session token that set user_id: pushes stop once it is revoked.
  std::optional<std::string> session_hash;
  bool live() const { return subscribed && user_id.has_value(); }
};
using MobilePeerTable = std::map<std::string, MobilePeer, std::less<>>;

// A frame ready to be sent, and the peer it is addressed to.
struct MobileOutFrame {
  std::string text;
  std::string peer_id;
};

// A frame's text read by member name; nothing when it is not an object with a text kind and a
// text peer_id.
std::optional<MobileEnvelope> read_mobile_envelope(std::string_view text);

// Re-keys `peer_id` from the phone's ephemeral key ({"client_eph_pub": 64 hex digits, either
// case}) and answers the plain {"kind":"ready","peer_id":…}. An unusable key, or one whose shared
// secret comes out all zero (a low-order point that would give a key anyone can compute), gets no
// answer and leaves the table as it was.
std::vector<MobileOutFrame> accept_mobile_handshake(MobilePeerTable& peers, const Bytes32& desktop_secret,
                                                    std::string_view peer_id, const nlohmann::json& payload);

// {"kind","payload":{"ciphertext","nonce"},"peer_id"} with a fresh nonce, standard padded base64.
MobileOutFrame seal_mobile_frame(const Bytes32& key, std::string_view kind, std::string_view peer_id,
                                 const nlohmann::json& value);

// The same with the payload's plaintext already written (compact JSON).
MobileOutFrame seal_mobile_text(const Bytes32& key, std::string_view kind, std::string_view peer_id,
                                std::string_view plain);

// The JSON value inside a sealed payload, or nothing: members not text, base64 not canonical,
// nonce not 12 bytes, tag mismatch or plaintext not JSON.
std::optional<nlohmann::json> open_mobile_payload(const Bytes32& key, const nlohmann::json& payload);

// The notification as one peer's user may see it; nothing to send that peer none.
using NotificationView =
    std::function<std::optional<core::LessonNotification>(const std::string& peer_id, const MobilePeer& peer)>;

// Seals {"topic":"notifications","data":…} for every live peer (as `view` shows it to that peer,
// when given) and queues the frames; answers how many were queued.
std::size_t push_notification_to_peers(const MobilePeerTable& peers, const runtime::Sender<std::string>& outbound,
                                       const core::LessonNotification& notification,
                                       const NotificationView& view = {});

// Compact JSON; text that is not UTF-8 is written with replacement characters rather than failing.
std::string write_compact(const nlohmann::json& value);

}  // namespace quorel::mobile
