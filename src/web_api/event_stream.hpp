// GET /api/events: a WebSocket over which a signed-in browser receives every application event
// live, one JSON text frame per event.
#pragma once

#include "core/events.hpp"
#include "runtime/condition.hpp"
#include "http/message.hpp"

#include <memory>
#include <optional>
#include <string>

namespace quorel::web_api {

struct WebServerState;

// {"type": name, "data": payload}; events without payload carry no "data". Throws when the
// payload cannot be written (text that is no UTF-8).
std::string web_event_json(const core::AppEvent& event);

// The refusal of a request that is no valid WebSocket upgrade, or none when it is one.
std::optional<http::Response> websocket_upgrade_refusal(const http::Request& req);

// The session check first, then the upgrade checks; the receiver is subscribed before the 101 is
// written, so events raised while the connection is taken over are delivered. The stream ends
// when the browser goes, a send fails, or the session is found gone before an event is sent.
runtime::awaitable<http::Response> event_stream_socket(std::shared_ptr<WebServerState> state, const http::Request& req);

}  // namespace quorel::web_api
