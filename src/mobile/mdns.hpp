// The desktop's announcement on the LAN: the phone app finds the LAN server's mobile socket by
// multicast DNS service discovery, without any address typed in. One instance name for every
// desktop; the address, the port and the key fingerprint tell them apart.
#pragma once

#include "net/lan_ip.hpp"
#include "net/mdns_responder.hpp"
#include "runtime/clock.hpp"
#include "runtime/sync.hpp"
#include "runtime/task.hpp"

#include "runtime/awaitable.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorel::mobile {

inline constexpr std::string_view kMdnsServiceType = "_quorel-mobile._tcp.local.";
inline constexpr std::string_view kMdnsInstance = "quorel-hub";

// The one TXT property: ("fp", fingerprint).
std::vector<std::pair<std::string, std::string>> mdns_txt_properties(std::string_view fingerprint);

// Builds the record for this address and registers it (replacing the earlier one of the same
// name); the outcome is only logged: a record refused, a registration refused, or
// "mdns advertiser registered" with the address and the port.
void register_mdns_service(net::MdnsResponder& responder, std::string_view fingerprint, std::uint16_t port,
                           const net::Ipv4& address);

struct MdnsAdvertiserOptions {
  // Starts the responder; unset: the real one, or the loopback one QUOREL_MDNS_BIND names.
  std::function<std::expected<std::shared_ptr<net::MdnsResponder>, std::string>()> start_responder;
  std::shared_ptr<runtime::Clock> clock;  // the system clock when unset
};

// Starts the responder and keeps the announcement on the current LAN address until the stop
// signal is set or dropped (or the address watch closes); then withdraws it and shuts the
// responder down, waiting up to 2 s for it to confirm and asking at most 5 times, 50 ms apart.
runtime::awaitable<void> run_mdns_advertiser(std::string fingerprint, std::uint16_t port,
                                             std::shared_ptr<net::LanIpWatch> lan_ip, runtime::StopReceiver stop,
                                             MdnsAdvertiserOptions options = {});

struct MdnsAdvertiser {
  // Set or dropped, it ends the advertisement (the runtime keeps it as AppState::mobile_stop).
  std::shared_ptr<runtime::StopSignal> stop;
  runtime::TaskHandle task;
};

// Spawns run_mdns_advertiser with a fresh stop signal; never fails.
MdnsAdvertiser spawn_mdns_advertiser(boost::asio::any_io_executor executor, std::string fingerprint, std::uint16_t port,
                                     std::shared_ptr<net::LanIpWatch> lan_ip, MdnsAdvertiserOptions options = {});

}  // namespace quorel::mobile
