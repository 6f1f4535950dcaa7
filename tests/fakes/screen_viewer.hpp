// A display screen's viewer over a real WebSocket: it takes the handshake, derives the screen key
// from the password with PBKDF2-HMAC-SHA256 and opens the AES-256-GCM payloads of snapshots and
// pings with OpenSSL directly, so the producer's sealing is checked by a second implementation.
// Blocking calls, each with a time limit; the socket runs on a thread of its own.
#pragma once

#include "fakes/socket_wait.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace quorel::fakes {

struct ViewerMessage {
  std::string t;                         // "handshake", "snapshot", "ping", ...
  nlohmann::json json;                   // the whole message
  std::optional<nlohmann::json> opened;  // the decrypted payload, when there was one
};

using ViewerEnd = SocketEnd;

class FakeViewer {
 public:
  struct Impl;
  static std::expected<std::unique_ptr<FakeViewer>, std::string> connect(const std::string& url, std::string password,
                                                                         std::chrono::milliseconds limit = std::chrono::seconds(5));
  ~FakeViewer();
  // The next message. A handshake sets the key for the payloads after it; a payload that does
  // not open is an error with reason "payload did not open".
  std::expected<ViewerMessage, ViewerEnd> next(std::chrono::milliseconds limit);
  bool send(std::string text);
  void drop();
  const std::string& peer_id() const;

 private:
  explicit FakeViewer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorel::fakes
