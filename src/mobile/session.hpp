// One phone connection's session loop (through the relay or on the LAN): key handshakes,
// subscriptions, requests handed to the dispatcher, and pushes of application events.
#pragma once

#include "core/events.hpp"
#include "mobile/dispatch.hpp"
#include "runtime/sync.hpp"

#include <memory>
#include <string>

namespace quorel::mobile {

// Runs until the stop signal is set or its sender dropped, the inbound queue ends, or a frame
// cannot be queued outbound (the receiver is gone, or a bounded queue is full: a phone that
// reads nothing is let go). Each turn serves one ready source, the first chosen at random.
runtime::awaitable<void> run_mobile_session(runtime::StopReceiver stop,
                                            runtime::BroadcastReceiver<core::AppEvent> events,
                                            runtime::Receiver<std::string> inbound,
                                            runtime::Sender<std::string> outbound, Bytes32 desktop_secret,
                                            std::shared_ptr<const MobileServiceContext> ctx);

}  // namespace quorel::mobile
