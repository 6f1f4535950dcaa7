// The loopback command bridge (--ipc-bridge PORT): the desktop commands and events over HTTP and
// a WebSocket on 127.0.0.1, for tests and for the front ends' browser tests.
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
//                        on pages, no token (the files are no secret)
//
// Every other request carries the bridge's token, "Authorization: Bearer <token>" (or, for the
// WebSocket, which a browser cannot give headers, the query "?token=<token>"). The token is
// random per start and written to a file of the data folder readable only by its owner. Both
// are routes on the program's HTTP transport (src/http), on a listener of the bridge's own.
#pragma once

#include "core/app.hpp"
#include "desktop/app_context.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace quorel::desktop {

inline constexpr std::string_view kIpcTokenFile = "ipc-bridge.token";

class IpcBridge {
 public:
  // Writes the token file into `data_dir` (created when missing) and listens on 127.0.0.1:port
  // (0: any free port) on a thread of its own. Answers the error text when either fails.
  // `context` gives the version, the permission table and the assets; none: the one the program
  // is built with.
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

}  // namespace quorel::desktop
