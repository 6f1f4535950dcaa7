// The LAN server: the program's second HTTP server on the local network. It serves the embedded
// display-screen app, its manifest and configuration, and the diagnostic sink, open to the LAN
// with any origin allowed: nothing it serves rests on a cookie, every screen and phone names its
// own code or signs in over its socket. Its page carries the script policy of
// http/browser_policy.hpp.
#pragma once

#include "accounts/login_limiter.hpp"
#include "http/message.hpp"
#include "util/file_tree.hpp"

#include "runtime/awaitable.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

namespace quorel::db {
class Pool;
}
namespace quorel::http {
class Router;
}
namespace quorel::screens {
class ScreenRegistry;
}

namespace quorel::lan_server {

struct MobileLanContext;

// A client address that named this many unknown access codes within the window is refused every
// code (close 4000 after {"t":"error","code":"rate_limit"}) until its oldest failure ages out: an
// 8-character code cannot be found by trying. Other addresses are not slowed.
inline constexpr std::size_t kCodeProbeLimit = 10;
inline constexpr std::chrono::seconds kCodeProbeWindow{60};

struct LanServerState {
  std::filesystem::path data_dir;  // the folder of quorel.db; diag.log goes here
  std::shared_ptr<db::Pool> pool;  // /config reads the settings row
  const util::FileTree* bundle = &util::screen_app_bundle();
  // `/ws` hands viewers to the local producers running here; without it every viewer is closed.
  std::shared_ptr<screens::ScreenRegistry> registry;
  // `/mobile/ws` serves phones only with it; its preparation may have failed at the start.
  std::shared_ptr<const MobileLanContext> mobile;
  // The unknown access codes each client address named on `/ws`, keyed by its dotted address.
  std::shared_ptr<const accounts::LoginRateLimiter> code_probes =
      std::make_shared<accounts::LoginRateLimiter>(kCodeProbeLimit, kCodeProbeWindow);
};

// Eight characters of the screens' access-code alphabet (no I, O, 0 or 1, upper case).
bool is_access_code(std::string_view text);

http::Response serve_index_html(const util::FileTree& bundle);
// `path`: what follows "/assets/", percent-decoded.
http::Response serve_asset(const util::FileTree& bundle, std::string_view path);
// Every path no route names: a top-level file of the bundle under its own name, else the entry page.
http::Response serve_bundle_fallback(const util::FileTree& bundle, std::string_view raw_path);
// `code` with or without ".webmanifest".
http::Response serve_manifest(std::string_view code);
// Blocking (reads the settings row).
http::Response serve_config(db::Pool& pool);

std::shared_ptr<const http::Router> build_local_router(std::shared_ptr<const LanServerState> state);

// Binds 0.0.0.0:port and serves until the process ends: "local_server listening on 0.0.0.0:<port>",
// and "local_server exited: …" when binding or serving fails (no retry). `on_bind_failure`, when
// set, is told the bind's error (it names the address and port) after that line; `on_listening`,
// when set, is told once the server listens.
runtime::awaitable<void> serve_local_server(boost::asio::any_io_executor executor, std::uint16_t port,
                                            std::shared_ptr<const LanServerState> state,
                                            std::function<void(const std::string&)> on_bind_failure = {},
                                            std::function<void()> on_listening = {});

}  // namespace quorel::lan_server
