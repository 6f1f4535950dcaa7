// The LAN phone socket `/mobile/ws`: a phone on the same network opens it with the mobile link's
// access code and talks to its own session loop over the end-to-end sealed frames it would send
// through the relay. The access code is the only gate; the sign-in is the session's own.
#pragma once

#include "core/events.hpp"
#include "http/message.hpp"
#include "runtime/sync.hpp"

#include "runtime/awaitable.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace quorel::db {
class Pool;
}
namespace quorel::mobile {
struct MobileServiceContext;
}

namespace quorel::lan_server {

// One whole phone message at most; a longer one ends the connection.
inline constexpr std::size_t kMobileMessageLimit = 64 * 1024;
// Frames from the phone waiting for its session: the reader waits for room beyond this.
inline constexpr std::size_t kMobileInboundLimit = 64;
// Frames for the phone waiting to be written: beyond this the session ends and the phone is dropped.
inline constexpr std::size_t kMobileOutboundLimit = 256;

// What the LAN server needs to run phone sessions, prepared once before it starts.
struct MobileLanContext {
  std::shared_ptr<const mobile::MobileServiceContext> service;
  std::array<std::uint8_t, 32> desktop_secret{};
  // Each session subscribes to the application events afresh.
  runtime::BroadcastSender<core::AppEvent> events;
  // Phone connections past the checks whose tasks have not all ended yet.
  std::shared_ptr<std::atomic<std::size_t>> open_connections = std::make_shared<std::atomic<std::size_t>>(0);
  // Changes of the stored mobile link (AppState::mobile_link_changes); none: only the check at
  // the connection counts.
  std::shared_ptr<runtime::WatchSender<std::uint64_t>> link_changes = nullptr;
};

// The refusals before the upgrade are the viewer socket's (upgrade checks, then the query); after
// it, in this order, close frames 4000 "bad_role", 4004 "mobile_disabled" (no context) and 4004
// "unknown_code" (the mobile link row, read on every connection, has another access code). A
// phone already connected is closed with 4004 "unknown_code" as soon as the link is disabled or
// its code rotated.
runtime::awaitable<http::Response> mobile_lan_socket(std::shared_ptr<db::Pool> pool,
                                                     std::shared_ptr<const MobileLanContext> mobile,
                                                     const http::Request& req);

}  // namespace quorel::lan_server
