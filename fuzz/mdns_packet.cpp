// libFuzzer target of the mDNS packet reader: no input may crash it, hang it or make it read
// outside the packet, and whatever it reads must write back and read again to the same message.
#include "net/mdns_packet.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorel::net::mdns;
  auto m = parse_message(std::span<const std::uint8_t>(data, size));
  if (!m) return 0;
  auto bytes = write_message(*m);
  if (!bytes) std::abort();  // every name read is one the writer takes
  auto again = parse_message(*bytes);
  if (!again || !(*again == *m)) std::abort();
  return 0;
}
