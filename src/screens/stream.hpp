// The stream a display screen receives: the screen key derived from its password, payloads
// sealed under it, and the messages of both producers, written compactly with their keys in
// ascending order.
#pragma once

#include "config/keys.hpp"
#include "http/ws_client.hpp"
#include "runtime/sync.hpp"
#include "screens/records.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorel::screens {

using ScreenKey = std::array<std::uint8_t, 32>;
using StreamNonce = std::array<std::uint8_t, 12>;

// The two producers report the same failures in their own words.
enum class KeyTexts { local, server };

// PBKDF2-HMAC-SHA256 (kdf_iterations rounds, 32 bytes) over the password opened with the master
// key. Costly by design: run once per producer start, on the blocking pool.
std::expected<ScreenKey, std::string> derive_screen_key(const config::Key32& master, const ScreenRecord& screen,
                                                        KeyTexts texts = KeyTexts::local);

// {"ciphertext","nonce"} in standard base64: AES-256-GCM with a fresh random nonce, no associated
// data. Fails with "aes: …".
std::expected<nlohmann::json, std::string> seal_screen_payload(const ScreenKey& key,
                                                               std::span<const std::uint8_t> plaintext);
std::expected<nlohmann::json, std::string> seal_screen_payload(const ScreenKey& key, std::string_view plaintext);
// The same with a given nonce, for tests that need fixed output.
std::expected<nlohmann::json, std::string> seal_screen_payload_with(const ScreenKey& key,
                                                                    std::span<const std::uint8_t> plaintext,
                                                                    const StreamNonce& nonce);
// The opened plaintext of a sealed payload, or nothing (a viewer's side; the tests and the fake
// viewer use it).
std::optional<std::string> open_screen_payload(const ScreenKey& key, const nlohmann::json& sealed);

// The current time as the stream writes it: UTC, "+00:00", fraction only when not zero.
std::string stream_server_time(util::TimePoint now);

std::string handshake_message(std::string_view peer_id, const ScreenRecord& screen);
// Without a peer id the snapshot goes to every viewer of the screen (server producer).
std::string snapshot_message(ScreenKind kind, const nlohmann::json& payload, std::optional<std::string_view> peer_id,
                             std::string_view server_time);
// The same message around a payload already written as JSON text: a broadcast serialises the
// sealed payload once and only builds this envelope per viewer.
std::string snapshot_message_around(ScreenKind kind, std::string_view payload_json, std::string_view peer_id,
                                    std::string_view server_time);
// The same message in two parts: everything up to the payload, the same for every viewer, and
// the rest from the peer id on.
std::string snapshot_message_head(ScreenKind kind, std::string_view payload_json);
std::string snapshot_message_tail(std::string_view peer_id, std::string_view server_time);
std::string ping_plaintext(std::string_view server_time);
std::string ping_message(const nlohmann::json& payload, std::optional<std::string_view> peer_id);

// The "aud" of a token's payload when it is a JSON string; no signature or expiry is checked.
std::optional<std::string> jwt_audience(std::string_view token);
// The URL with the value of every "token" query pair replaced by "<redacted>" and every "code"
// cut to its first two characters and "…", for logs.
std::string redact_token_in_url(std::string_view url);

// One message on a producer's relay link, bounded in time: a send still running at the limit
// drops the link and reports timed_out.
enum class WsSendKind { text, ping, close };
struct WsSendResult {
  enum class Outcome { sent, timed_out, failed };
  Outcome outcome = Outcome::sent;
  std::string error;  // the WebSocket's error text when failed
};
runtime::awaitable<WsSendResult> send_with_timeout(http::WsClient& ws, WsSendKind kind, std::string text,
                                                   std::chrono::milliseconds limit);

// How a producer's write loop ended: its queue finished, or a send failed and the link is dead.
struct WriteLoopEnd {
  bool link_dead = false;
  bool ping = false;        // the failed send was the keepalive ping
  WsSendResult failure;     // when the link is dead
  std::size_t bytes = 0;    // the failed text's size
};
// The write half of a producer's relay link: the queued texts in order and a ping every
// keepalive period (the first one period after the start), each send within `send_limit`; a due
// ping and a queued text go in either order. Ends at the first failed send or once the queue is
// finished, and closes the queue so later sends report it closed. The goodbye is the caller's.
runtime::awaitable<WriteLoopEnd> run_write_loop(http::WsClient& ws, runtime::Receiver<std::string>& rx,
                                                std::chrono::milliseconds keepalive,
                                                std::chrono::milliseconds send_limit);

}  // namespace quorel::screens
