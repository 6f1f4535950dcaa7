// The LAN web server: the web API's routes on the transport's listener, on every IPv4 interface.
#pragma once

#include "runtime/awaitable.hpp"

#include <cstdint>
#include <memory>

namespace quorel::web_api {

struct WebServerState;

// The server task: binds 0.0.0.0:port, logs "web_server listening on 0.0.0.0:{port}", serves the
// API router until the process ends. A bind or serve failure logs "web_server exited: {error}"
// and ends the task; nothing retries.
runtime::awaitable<void> serve_web_server(std::shared_ptr<WebServerState> state, std::uint16_t port);

}  // namespace quorel::web_api
