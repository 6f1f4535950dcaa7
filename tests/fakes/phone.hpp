// A phone of the mobile companion over a real WebSocket: its own X25519 key, HKDF-SHA256 and
// AES-256-GCM done with OpenSSL directly (not the desktop's helpers), so the desktop's side of the
// encrypted link is checked by a second implementation. Blocking calls, each with a time limit;
// the socket runs on a thread of its own.
#pragma once

#include "fakes/socket_wait.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace quorel::fakes {

using PhoneEnd = SocketEnd;

class FakePhone {
 public:
  struct Impl;
  // `server_key`: the desktop's X25519 public key.
  static std::expected<std::unique_ptr<FakePhone>, std::string> connect(
      const std::string& url, const std::array<std::uint8_t, 32>& server_key,
      std::chrono::milliseconds limit = std::chrono::seconds(5));
  ~FakePhone();

  // Sends a handshake with a fresh key and waits for "ready"; the session key is derived with the
  // peer id the desktop answers with. The error names what went wrong.
  std::expected<void, std::string> handshake(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // {"kind":"sub"}.
  bool subscribe();
  // Seals the request as "rpc_req" and answers the opened payload of the next "rpc_resp"; events
  // arriving meanwhile are kept for next_event.
  std::expected<nlohmann::json, PhoneEnd> call(const nlohmann::json& request,
                                               std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The opened payload of the next "event" frame.
  std::expected<nlohmann::json, PhoneEnd> next_event(std::chrono::milliseconds limit);
  // The next frame as it came, unopened.
  std::expected<nlohmann::json, PhoneEnd> next_frame(std::chrono::milliseconds limit);
  bool send_raw(std::string text);
  void close();
  const std::string& peer_id() const;

 private:
  explicit FakePhone(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// 64 hexadecimal digits as 32 bytes.
std::optional<std::array<std::uint8_t, 32>> phone_key_from_hex(const std::string& hex);

}  // namespace quorel::fakes
