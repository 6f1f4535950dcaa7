// The LAN viewer socket `/ws`: a display screen's browser opens it with its access code and role;
// after the upgrade the code is checked against the screens and the socket goes to the screen's
// local producer, or is closed with the reason.
#pragma once

#include "http/message.hpp"

#include "runtime/awaitable.hpp"

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace quorel::screens {
class ScreenRegistry;
class ScreenViewer;
}
namespace quorel::db {
class Pool;
}
namespace quorel::accounts {
class LoginRateLimiter;
}

namespace quorel::lan_server {

struct LanSocketQuery {
  std::string code;
  std::string role;
};

// Both members once each; the error names the missing or repeated one ("missing field `role`").
std::expected<LanSocketQuery, std::string> parse_lan_socket_query(std::string_view query);

// The viewer side of an upgraded connection, as the local producer drives it.
std::shared_ptr<screens::ScreenViewer> make_screen_viewer(http::WebSocket ws);

// `code_probes` counts the unknown codes of each client address and refuses an address over its
// limit (none: nothing is counted).
runtime::awaitable<http::Response> local_screen_socket(std::shared_ptr<db::Pool> pool,
                                                       std::shared_ptr<screens::ScreenRegistry> registry,
                                                       std::shared_ptr<const accounts::LoginRateLimiter> code_probes,
                                                       const http::Request& req);

}  // namespace quorel::lan_server
