#include "net/lan_ip.hpp"

#include "runtime/task.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>

namespace quorel::net {

namespace {

std::uint32_t to_u32(const Ipv4& a) {
  return (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) | (std::uint32_t{a[2]} << 8) | a[3];
}

Ipv4 from_in_addr(in_addr in) {
  std::uint32_t h = ntohl(in.s_addr);
  return Ipv4{static_cast<std::uint8_t>(h >> 24), static_cast<std::uint8_t>(h >> 16), static_cast<std::uint8_t>(h >> 8),
              static_cast<std::uint8_t>(h)};
}

bool excluded(const Ipv4& a) { return to_u32(a) == 0 || a[0] == 127 || (a[0] == 169 && a[1] == 254); }

bool same_24(const Ipv4& a, const Ipv4& b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

bool is_private(const Ipv4& a) {
  return a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168);
}

// "a.b.c.d/n" with n from 0 to 32; no blanks.
std::optional<std::pair<std::uint32_t, std::uint32_t>> cidr_range(std::string_view text) {
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto addr = parse_ipv4(text.substr(0, slash));
  auto len_text = text.substr(slash + 1);
  unsigned len = 0;
  auto [p, ec] = std::from_chars(len_text.data(), len_text.data() + len_text.size(), len);
  if (!addr || len_text.empty() || ec != std::errc() || p != len_text.data() + len_text.size() || len > 32) {
    return std::nullopt;
  }
  std::uint32_t mask = len == 0 ? 0 : ~std::uint32_t{0} << (32 - len);
  std::uint32_t net = to_u32(*addr) & mask;
  return std::pair{net, net | ~mask};
}

std::vector<Ipv4> system_interface_addresses() {
  std::vector<Ipv4> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (auto* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    out.push_back(from_in_addr(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr));
  }
  freeifaddrs(list);
  return out;
}

// The gateway of the default route, from the kernel's routing table.
std::optional<Ipv4> system_default_gateway() {
  std::ifstream in("/proc/net/route");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string iface, dest, gw;
    if (!(f >> iface >> dest >> gw)) continue;
    if (dest != "00000000") continue;
    std::uint32_t g = 0;
    auto [p, ec] = std::from_chars(gw.data(), gw.data() + gw.size(), g, 16);
    if (ec != std::errc() || g == 0) continue;
    in_addr a{};
    a.s_addr = g;  // the table holds it in network order, written as a host-order number
    return from_in_addr(a);
  }
  return std::nullopt;
}

std::optional<Ipv4> system_resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), "0", &hints, &res) != 0) return std::nullopt;
  std::optional<Ipv4> out;
  for (auto* r = res; r; r = r->ai_next) {
    if (r->ai_family == AF_INET) {
      out = from_in_addr(reinterpret_cast<sockaddr_in*>(r->ai_addr)->sin_addr);
      break;
    }
  }
  freeaddrinfo(res);
  return out;
}

std::optional<Ipv4> route_source_for(const char* peer, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<Ipv4> out;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, peer, &to.sin_addr);
  sockaddr_in local{};
  socklen_t len = sizeof(local);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof(any)) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_family == AF_INET) {
    out = from_in_addr(local.sin_addr);
  }
  ::close(fd);
  return out;
}

}  // namespace

std::string to_string(const Ipv4& a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

std::optional<Ipv4> parse_ipv4(std::string_view s) {
  if (s.empty() || s.size() > 15) return std::nullopt;
  Ipv4 out{};
  std::size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    auto end = i < 3 ? s.find('.', pos) : s.size();
    if (end == std::string_view::npos) return std::nullopt;
    auto part = s.substr(pos, end - pos);
    if (part.empty() || part.size() > 3) return std::nullopt;
    unsigned v = 0;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    if (ec != std::errc() || p != part.data() + part.size() || v > 255) return std::nullopt;
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
    pos = end + 1;
  }
  return out;
}

std::optional<Ipv4> default_route_ipv4() { return route_source_for("8.8.8.8", 80); }

LanIpSources system_lan_ip_sources() {
  return LanIpSources{system_interface_addresses, system_default_gateway, system_resolve, default_route_ipv4};
}

Ipv4 pick_lan_ipv4(const LanIpHints& hints) { return pick_lan_ipv4(hints, system_lan_ip_sources()); }

Ipv4 pick_lan_ipv4(const LanIpHints& hints, const LanIpSources& src) {
  std::vector<Ipv4> candidates;
  for (const auto& a : src.interface_addresses()) {
    if (!excluded(a)) candidates.push_back(a);
  }
  auto gateway = src.default_gateway();

  if (hints.preferred_subnet) {
    if (auto range = cidr_range(*hints.preferred_subnet)) {
      for (const auto& c : candidates) {
        auto v = to_u32(c);
        if (v >= range->first && v <= range->second) return c;
      }
    }
  }
  if (hints.zuv_host) {
    auto server = parse_ipv4(*hints.zuv_host);
    if (!server) server = src.resolve(*hints.zuv_host);
    if (server && is_private(*server)) {
      for (const auto& c : candidates) {
        if (same_24(c, *server)) return c;
      }
    }
  }
  for (const auto& c : candidates) {
    if (c[0] == 192 && c[1] == 168) return c;
  }
  if (gateway) {
    for (const auto& c : candidates) {
      if (same_24(c, *gateway)) return c;
    }
  }
  if (auto r = src.default_route()) return *r;
  return Ipv4{127, 0, 0, 1};
}

namespace {
runtime::awaitable<void> watch_loop(LanIpHints hints, LanIpSources sources, runtime::WatchSender<Ipv4> tx, Ipv4 last,
                                    std::shared_ptr<runtime::Clock> clock) {
  for (;;) {
    co_await clock->sleep(std::chrono::seconds(60));
    auto now = pick_lan_ipv4(hints, sources);
    if (now != last) {
      tx.send(now);
      last = now;
    }
  }
}
}  // namespace

std::shared_ptr<LanIpWatch> spawn_lan_ip_watcher(LanIpHints hints, boost::asio::any_io_executor ex,
                                                 std::shared_ptr<runtime::Clock> clock, LanIpSources sources) {
  auto first = pick_lan_ipv4(hints, sources);
  runtime::WatchSender<Ipv4> tx(first);
  auto watch = std::make_shared<LanIpWatch>(tx.subscribe());
  runtime::spawn(std::move(ex), watch_loop(std::move(hints), std::move(sources), std::move(tx), first, std::move(clock)));
  return watch;
}

}  // namespace quorel::net
