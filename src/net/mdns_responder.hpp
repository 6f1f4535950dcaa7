// A multicast DNS responder of our own for DNS service discovery: it announces the services
// registered with it, answers the questions asked about them (multicast, unicast-response and
// legacy unicast queries) and says goodbye when a service goes or the responder stops. It runs
// on a thread of its own over a plain UDP socket.
#pragma once

#include "net/lan_ip.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorel::net {

// One service instance as the responder announces it.
struct MdnsService {
  std::string service_type;  // "_name._tcp.local."
  std::string instance;      // one label
  std::string host_name;     // "host.local."
  Ipv4 address{};
  std::uint16_t port = 0;
  std::vector<std::pair<std::string, std::string>> txt;

  // The instance, ".", then the service type.
  std::string full_name() const;
};

// Builds the record from its parts, refusing what DNS cannot carry: an empty or overlong label,
// a name over 255 bytes, an address that is not dotted decimal, a TXT key that is empty or holds
// "=", a TXT pair over 255 bytes.
std::expected<MdnsService, std::string> make_mdns_service(std::string_view service_type, std::string_view instance,
                                                          std::string_view host_name, std::string_view address,
                                                          std::uint16_t port,
                                                          std::vector<std::pair<std::string, std::string>> txt);

// Where the responder listens. Without a loopback address it is the real one: UDP 5353 on every
// address, shared with another responder of the machine, in the group 224.0.0.251 on the
// interface of the advertised address. With one it listens only there and answers every query
// by unicast to its sender: nothing leaves the machine.
struct MdnsResponderOptions {
  std::optional<std::pair<Ipv4, std::uint16_t>> loopback;
};

// QUOREL_MDNS_BIND: unset or empty gives the real responder; "127.x.y.z:PORT" the loopback one
// (port 0 picks a free port). Anything else is refused, so a typo never opens a unicast
// responder on the LAN.
std::expected<MdnsResponderOptions, std::string> mdns_options_from_env();

// Waits up to the given time for the responder's thread to have said goodbye and closed its
// socket; true once it has.
using MdnsShutdownWait = std::function<bool(std::chrono::milliseconds)>;

class MdnsResponder {
 public:
  virtual ~MdnsResponder() = default;
  // Adds the service, or replaces the one of the same full name, and announces it twice, a
  // second apart. Refused once the responder is stopping, or when the real responder cannot
  // join the group on the address's interface.
  virtual std::expected<void, std::string> register_service(const MdnsService& service) = 0;
  // Withdraws the service with goodbyes (its records with a time to live of 0); answers at once.
  virtual std::expected<void, std::string> unregister_service(std::string_view full_name) = 0;
  // Asks the thread to withdraw every service and end; refused when it already was asked or has
  // ended by itself.
  virtual std::expected<MdnsShutdownWait, std::string> shutdown() = 0;
};

// Opens the socket and starts the thread.
std::expected<std::shared_ptr<MdnsResponder>, std::string> start_mdns_responder(const MdnsResponderOptions& options);

// The port the responder listens on (for a loopback responder started on port 0); 0 for a
// responder this module did not start.
std::uint16_t mdns_responder_port(const MdnsResponder& responder);

}  // namespace quorel::net
