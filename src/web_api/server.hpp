// The LAN web server: the web API's routes on the transport's listener, on every IPv4 interface.
#pragma once

#include "runtime/awaitable.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quorel::web_api {

struct WebServerState;

// The server task: binds 0.0.0.0:port, logs "web_server listening on 0.0.0.0:{port}", serves the
// API router until the process ends. A bind or serve failure logs "web_server exited: {error}"
// and ends the task; nothing retries. `on_bind_failure`, when set, is told the bind's error (it
// names the address and port) after that line; `on_listening`, when set, is told once the server
// listens.
runtime::awaitable<void> serve_web_server(std::shared_ptr<WebServerState> state, std::uint16_t port,
                                          std::function<void(const std::string&)> on_bind_failure = {},
                                          std::function<void()> on_listening = {});

}  // namespace quorel::web_api
