// Clients of the program's own servers on 127.0.0.1, for requests and connections that libcurl
// would not make: raw bytes over TCP, and a WebSocket (Beast's client, kept in the .cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorel::fakes {

// A plain TCP connection to 127.0.0.1 for requests curl would not send.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // False when the peer refused the bytes (it has closed).
  bool send(std::string_view bytes);
  // What arrives until `needle` has been read, the peer closes or the limit passes.
  std::string read_until(std::string_view needle, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Whether the peer closes the connection within the limit (reading and dropping what comes).
  bool closed_within(std::chrono::milliseconds limit);

 private:
  int fd_ = -1;
};

// A WebSocket client that blocks its caller.
class WsClient {
 public:
  WsClient();
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // Connects to 127.0.0.1:port and asks to upgrade `target` ("/path?query"), with the extra
  // request headers. Answers the handshake's HTTP status: 101 when upgraded.
  int connect(std::uint16_t port, const std::string& target,
              const std::vector<std::pair<std::string, std::string>>& headers = {});
  // The same from another loopback address of this machine ("127.0.0.2"), to 127.0.0.1.
  int connect_from(const std::string& source, std::uint16_t port, const std::string& target,
                   const std::vector<std::pair<std::string, std::string>>& headers = {});
  // The next text message, or none when the connection ended or nothing came within the limit
  // (the connection is then given up). Pings are answered while a read waits.
  std::optional<std::string> read(std::chrono::milliseconds limit = std::chrono::seconds(5));
  bool write(const std::string& text);
  void close();
  // Whether the last read ended because the connection was closed.
  bool ended() const { return ended_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool ended_ = false;
};

}  // namespace quorel::fakes
