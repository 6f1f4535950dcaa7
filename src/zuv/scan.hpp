// Finding the Zuv server on the LAN: the /24 range of the machine's private IPv4 address, a probe
// of each host for the server's two ports and an HTTP answer, and a scan that proves a find by
// signing in there. Every step is bounded in time; nothing is stored, logged or reported: a
// failure only means the server is not at that address.
#pragma once

#include "net/http_client.hpp"
#include "net/lan_ip.hpp"
#include "zuv/records.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quorel::zuv {

inline constexpr std::uint16_t kZuvProbePorts[] = {3000, 8000};
inline constexpr std::chrono::milliseconds kProbeConnectTimeout{300};
inline constexpr std::chrono::milliseconds kProbeHttpTimeout{1000};
inline constexpr std::size_t kScanConcurrency = 64;
inline constexpr std::uint32_t kMaxScanAddresses = 1024;

struct LanRange {
  std::string start;
  std::string end;
  bool operator==(const LanRange&) const = default;
};

// One address of a network interface; `address` is IPv4 or IPv6 text.
struct InterfaceAddress {
  std::string name;
  std::string address;
};

// How a scan probes. The defaults are the program's; tests point the ports elsewhere.
struct ScanSettings {
  ScanSettings() = default;  // not an aggregate: safe to pass by value into a coroutine
  std::vector<std::uint16_t> ports{std::begin(kZuvProbePorts), std::end(kZuvProbePorts)};
  std::chrono::milliseconds connect_timeout = kProbeConnectTimeout;
  std::chrono::milliseconds http_timeout = kProbeHttpTimeout;
  std::size_t concurrency = kScanConcurrency;
};

// Where the LAN scan looks: the machine's interface addresses (an empty list when they cannot be
// read) and the choice of range over them.
struct ScanEnvironment {
  std::function<std::vector<InterfaceAddress>()> interfaces;
  std::function<std::optional<LanRange>(std::span<const InterfaceAddress>)> range;
  ScanSettings settings;
};
ScanEnvironment system_scan_environment();

std::vector<InterfaceAddress> list_interface_addresses();

// Hosts 1 to 254 of the /24 of the first 192.168 address, else of the first 10/8 or 172.16/12
// address; nothing without a private IPv4 address.
std::optional<LanRange> suggest_lan_range(std::span<const InterfaceAddress> interfaces);

// "http://a.b.c.d:<first port>".
std::string candidate_url(const net::Ipv4& address, std::uint16_t port);

// True when a TCP connection to "a.b.c.d:port" is established within `limit`; closed at once.
runtime::awaitable<bool> probe_tcp_port(std::string address, std::chrono::milliseconds limit);

// Probes every port of the host at once (one connection attempt each, on the caller's executor)
// and answers when all are done, one answer a port in the order of `ports`.
runtime::awaitable<std::vector<bool>> probe_host_ports(net::Ipv4 address, std::vector<std::uint16_t> ports,
                                                       std::chrono::milliseconds limit);

// The candidate URL when every port accepts and the first answers an HTTP GET of "/" (any status).
runtime::awaitable<std::optional<std::string>> probe_zuv_host(net::Ipv4 address, std::vector<std::uint16_t> ports,
                                                              std::chrono::milliseconds connect_timeout,
                                                              std::chrono::milliseconds http_timeout);

// Accepts (true) or rejects a candidate URL.
using CandidateCheck = std::function<runtime::awaitable<bool>(std::string)>;

// Probes start..end (at most 1024 addresses, `concurrency` at a time) and runs `check` on the
// candidates one at a time in the order their probes finish; the first accepted URL ends the scan
// (probes still running end within their own bounds, unread). Nothing for a bad or too long range
// or no accepted host.
runtime::awaitable<std::optional<std::string>> scan_address_range(std::string start, std::string end,
                                                                  CandidateCheck check, ScanSettings settings);

struct ScanFound {
  std::string url;
  LoginResponse login;
};

// Scans the suggested range for the first host that answers like the server, without sending
// it anything but the probe: no credentials.
runtime::awaitable<std::optional<std::string>> find_lan_zuv_candidate(const ScanEnvironment& environment);

// Scans the suggested range for a host where the sign-in with these credentials succeeds. It
// sends the stored password to every candidate: only for automatic re-pointing, which the user
// turned on.
runtime::awaitable<std::optional<ScanFound>> scan_lan_for_zuv(std::shared_ptr<const net::HttpClient> http,
                                                              std::string username, std::string password,
                                                              const ScanEnvironment& environment);

}  // namespace quorel::zuv
