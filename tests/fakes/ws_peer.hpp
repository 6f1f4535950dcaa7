// A loopback WebSocket peer for tests of the WebSocket client, plain or over TLS with a test
// certificate authority of its own (certificate for "localhost" only). It echoes text messages;
// "big:N" answers N bytes, "ping" sends a ping, "close:CODE" closes with that code, "stall" stops
// reading. The target
// "/refuse" is answered 401 instead of the upgrade. Beast stays in the .cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorel::fakes {

class WsPeer {
 public:
  // With `tls`, writes the authority's certificate (PEM) into `folder` as "test-ca.pem".
  WsPeer(bool tls, const std::filesystem::path& folder);
  ~WsPeer();
  WsPeer(const WsPeer&) = delete;
  WsPeer& operator=(const WsPeer&) = delete;

  std::uint16_t port() const;
  std::filesystem::path ca_file() const;
  // What the peer saw, in order of the connections.
  std::vector<std::string> server_names() const;               // SNI of each TLS handshake ("" without)
  std::vector<std::map<std::string, std::string>> upgrade_headers() const;  // names in lower case
  std::vector<std::uint16_t> close_codes() const;              // codes of the close frames received

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quorel::fakes
