#pragma once

namespace quorel::net {
// Always the machine's current LAN IPv4 address, with change notification.
class LanIpWatch;
}
