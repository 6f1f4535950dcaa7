// The presence publisher: one WebSocket to the maker's presence service that says, under a
// screen's or the phone link's access code, where this desktop's LAN server can be reached.
#pragma once

#include "net/fwd.hpp"
#include "runtime/clock.hpp"

#include "runtime/awaitable.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::lan_server {

struct PresenceOptions {
  std::string ca_file;  // extra trust anchors, for tests
  std::shared_ptr<runtime::Clock> clock;  // the system clock when unset
};

// presence_url without trailing "/", then "/publish?code=" and the code percent-encoded; nothing
// when the address is not wss:// (or ws:// to a loopback host), where the code would travel in
// the clear to whoever answers.
std::optional<std::string> presence_publish_url(std::string_view presence_url, std::string_view code);

// {"local_ip":"a.b.c.d","port":N,"t":"state"}
std::string presence_state_message(const std::array<std::uint8_t, 4>& ip, std::uint16_t port);

// Connects, sends the state on open and on every address change, ignores what the service sends
// but a close, and connects again after reconnect_backoff_delay. Ends only when aborted (or at
// once, with a warning, for an address it will not use).
runtime::awaitable<void> run_presence_publisher(boost::asio::any_io_executor executor, std::string presence_url,
                                                std::string code, std::shared_ptr<net::LanIpWatch> lan_ip,
                                                std::uint16_t port, PresenceOptions options = {});

}  // namespace quorel::lan_server
