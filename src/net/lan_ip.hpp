// The machine's LAN IPv4 address as other devices should use it, chosen by a fixed order of
// preferences, and a watcher that repeats the choice every minute.
#pragma once

#include "runtime/clock.hpp"
#include "runtime/sync.hpp"

#include "runtime/awaitable.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorel::net {

using Ipv4 = std::array<std::uint8_t, 4>;

std::string to_string(const Ipv4& a);
// Four decimal octets with dots, at most 15 characters.
std::optional<Ipv4> parse_ipv4(std::string_view s);

struct LanIpHints {
  std::optional<std::string> preferred_subnet;  // IPv4 CIDR, used exactly as stored
  std::optional<std::string> zuv_host;          // host name or IPv4 literal, no port
};

// Where the choice looks; the real ones ask the machine, tests give their own.
struct LanIpSources {
  std::function<std::vector<Ipv4>()> interface_addresses;           // in adapter order
  std::function<std::optional<Ipv4>()> default_gateway;
  std::function<std::optional<Ipv4>(const std::string&)> resolve;   // first IPv4 answer
  std::function<std::optional<Ipv4>()> default_route;
};
LanIpSources system_lan_ip_sources();

// Never fails: the last resort is 127.0.0.1.
Ipv4 pick_lan_ipv4(const LanIpHints& hints, const LanIpSources& sources);
Ipv4 pick_lan_ipv4(const LanIpHints& hints);

// The local address the system would use to reach 8.8.8.8:80 (a UDP connect; nothing is sent).
std::optional<Ipv4> default_route_ipv4();

// Always the current choice, with change notification.
class LanIpWatch : public runtime::WatchReceiver<Ipv4> {
 public:
  explicit LanIpWatch(runtime::WatchReceiver<Ipv4> rx) : runtime::WatchReceiver<Ipv4>(std::move(rx)) {}
};

// Picks once at once, then re-checks every 60 s for the life of the process and publishes a
// changed address while someone still listens.
std::shared_ptr<LanIpWatch> spawn_lan_ip_watcher(LanIpHints hints, boost::asio::any_io_executor ex,
                                                 std::shared_ptr<runtime::Clock> clock,
                                                 LanIpSources sources = system_lan_ip_sources());

}  // namespace quorel::net
