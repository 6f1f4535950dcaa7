// The phone link's background side, brought into the state the stored link describes: the relay
// producer, the mDNS advertiser and the presence publisher. Starts and stops hold
// AppState::mobile_runtime_lock from beginning to end, and every handle taken out of a slot is
// stopped (or its task aborted) before it is dropped.
#pragma once

#include "core/fwd.hpp"
#include "runtime/awaitable.hpp"
#include "runtime/sync.hpp"

#include <expected>
#include <string>

namespace quorel::commands {

// Stops everything mobile, then, with a stored link, starts the producer and the publishers
// from it. Errors: "pool_unavailable", "master_key_unavailable", the database's or the key
// store's text; the mobile side is stopped then. No link: success, nothing runs. A failure of the
// publishers leaves the producer running; it is logged and the start still succeeds.
runtime::awaitable<std::expected<void, std::string>> start_mobile_runtime(core::AppHandle app);

// Stops the advertiser and the presence publisher, then starts them again from the stored link
// and the settings (the LAN address watch, the LAN port, the settings' presence address). The
// caller holds mobile_runtime_lock (the guard proves it).
runtime::awaitable<std::expected<void, std::string>> restart_mobile_publishers(core::AppHandle app,
                                                                               const runtime::AsyncMutex::Guard& held);

// Stops the producer, then the advertiser and the presence publisher; never fails.
runtime::awaitable<void> stop_presence_publisher(core::AppState& state);

}  // namespace quorel::commands
