// The loopback command bridge (--ipc-bridge PORT, and the desktop UI of a program without a
// window): the desktop commands and events over HTTP and a WebSocket on 127.0.0.1, for browsers
// on this computer, for tests and for the front ends' browser tests.
//
//   POST /__ipc/invoke   body {"command": name, "args": {camelCase arguments}}
//                        200 with the result's JSON, or 422 with {"error": the command's error text}
//   GET  /__ipc/events   WebSocket; each event the shell emits as {"event": name, "payload": data}
//
// The shell's own commands ("plugin:...") are checked against the main window's permission table
// before they run (a refusal is 422 {"error": "Command ... not allowed by ACL"}); the program's
// commands are not.
//
//   GET  any other path  the desktop asset set, as the main window is served: the policy header
//                        on pages, no token (the files are no secret); pages carry the
//                        bridge's script first in their head (also at /__ipc/bridge.js),
//                        which gives them `window.__QUOREL_IPC__` (its `updateFeed` says
//                        whether this copy checks for updates at all)
//
// Both routes want a secret, "Authorization: Bearer <secret>" (or, for the WebSocket, which a
// browser cannot give headers, the query "?token=<secret>"): the bridge's token, random per
// start and written to a file of the data folder readable only by its owner, or a browser's
// session. A browser gets its session through a one-time sign-in address,
// http://127.0.0.1:PORT/__ipc/open#key=KEY: the page there trades the key, which never leaves
// the fragment for the server's logs, for a session (POST /__ipc/session {"key"}) kept in the
// tab's own storage, which no other port of this host can read, and the bridge announces the
// next address. No cookie is used: one would reach every other port of 127.0.0.1.
//
// Every request must name the bridge by one of its own addresses in Host (else 421, against
// rebinding pages), and a request whose Origin is present must come from the bridge's own
// origin (else 403): no other page, not even one of another port of this host, drives it.
// Everything is served on the program's HTTP transport (src/http), on a listener of its own.
#pragma once

#include "core/app.hpp"
#include "desktop/app_context.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quorel::desktop {

inline constexpr std::string_view kIpcTokenFile = "ipc-bridge.token";

struct IpcBridgeOptions {
  // The first port tried (0: any free port) and how many ports from it are tried in turn, so a
  // default port that is taken moves on to the next one; then, if asked, any free port.
  std::uint16_t port = 0;
  std::uint16_t tries = 1;
  bool then_any_port = false;
  // Browsers sign in: called with the first sign-in address once the bridge listens, and with a
  // new one each time one was used. Unset: no browser can sign in.
  std::function<void(const std::string& address)> announce;
};

class IpcBridge {
 public:
  // Writes the token file into `data_dir` (created when missing) and listens on 127.0.0.1 on a
  // thread of its own. Answers the error text when either fails; a listener that cannot bind
  // names the address and port(s) it tried. `context` gives the version, the permission table
  // and the assets; none: the one the program is built with.
  static std::expected<std::unique_ptr<IpcBridge>, std::string> start(
      const core::AppHandle& app, IpcBridgeOptions options, const std::filesystem::path& data_dir,
      std::shared_ptr<const AppContext> context = nullptr);
  // The same on one port (0: any free port), without browser sign-in.
  static std::expected<std::unique_ptr<IpcBridge>, std::string> start(
      const core::AppHandle& app, std::uint16_t port, const std::filesystem::path& data_dir,
      std::shared_ptr<const AppContext> context = nullptr);
  // Stops listening, ends every connection and removes the token file.
  ~IpcBridge();
  IpcBridge(const IpcBridge&) = delete;
  IpcBridge& operator=(const IpcBridge&) = delete;

  std::uint16_t port() const;
  const std::filesystem::path& token_file() const;

  struct Impl;

 private:
  explicit IpcBridge(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// Equal texts, compared in time that does not depend on where they differ.
bool token_equals(std::string_view given, std::string_view expected);

// Whether a Host header names the bridge on `port`: 127.0.0.1 or localhost (any letter case),
// with that port (or none, for port 80).
bool bridge_host_allowed(std::string_view host, std::uint16_t port);
// Whether an Origin header is the bridge's own origin on `port` (http://127.0.0.1:port or
// http://localhost:port).
bool bridge_origin_allowed(std::string_view origin, std::uint16_t port);

// `html` with the page script of the bridge put in before the page's own scripts.
std::string with_bridge_script(std::string html);

}  // namespace quorel::desktop
