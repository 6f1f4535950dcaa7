// The desktop commands of client mode (set up, change the hub, probe, show the link, forward a
// command or an export to the hub, reset) and the application-state commands a client-mode copy
// answers itself.
#pragma once

#include "commands/reply.hpp"
#include "wire/record.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorel::commands {

struct CommandEntry;
struct NoArgs;

struct ClientSetupBody {
  std::string hub_url;
  std::string username;
  std::string password;
  bool remember = false;
};
QUOREL_WIRE_RECORD(ClientSetupBody);

// The address as the user typed it.
struct HubUrlBody {
  std::string url;
};
QUOREL_WIRE_RECORD(HubUrlBody);

// A command for the hub and its arguments, any JSON value (null included), passed on as read.
struct ForwardedCallBody {
  std::string command;
  nlohmann::json args;
};
QUOREL_WIRE_RECORD(ForwardedCallBody);

struct ForwardedExportBody {
  std::string command;
  nlohmann::json args;
  std::string dest_path;
};
QUOREL_WIRE_RECORD(ForwardedExportBody);

enum class ProbeStatus { ok };
QUOREL_WIRE_ENUM(ProbeStatus, "ok")

struct HubProbe {
  ProbeStatus status = ProbeStatus::ok;
  std::string url;  // the normalised address
  std::optional<std::string> version;
};
QUOREL_WIRE_RECORD(HubProbe);

enum class LinkState { connected, reconnecting };
QUOREL_WIRE_ENUM(LinkState, "connected", "reconnecting")

// The running client's hub and the state of its link.
struct ClientLink {
  std::optional<std::string> hub_url;
  LinkState link_state = LinkState::reconnecting;
};
QUOREL_WIRE_RECORD(ClientLink);

enum class AppMode { hub, client };
QUOREL_WIRE_ENUM(AppMode, "hub", "client")

// Probes the hub, builds the client runtime and signs in; client.json is written by that sign-in.
struct ClientSetup {
  static constexpr std::string_view name = "client_setup";
  using Body = ClientSetupBody;
  using Answer = void;
};
// The running client's new hub, probed first: the normalised address.
struct ClientSetHubUrl {
  static constexpr std::string_view name = "client_set_hub_url";
  using Body = HubUrlBody;
  using Answer = std::string;
};
// Deletes client.json: the next start is a hub's.
struct ClientReset {
  static constexpr std::string_view name = "client_reset";
  using Body = NoArgs;
  using Answer = void;
};
struct ClientProbeHub {
  static constexpr std::string_view name = "client_probe_hub";
  using Body = HubUrlBody;
  using Answer = HubProbe;
};
struct ClientInfo {
  static constexpr std::string_view name = "client_info";
  using Body = NoArgs;
  using Answer = ClientLink;
};
// The hub's answer to the command, its bytes as the hub sent them; its error value as it is.
struct ClientApiCall {
  static constexpr std::string_view name = "client_api_call";
  using Body = ForwardedCallBody;
  using Answer = WrittenAnswer<nlohmann::json>;
};
// The hub's answer to the command written whole to `dest_path`.
struct ClientExport {
  static constexpr std::string_view name = "client_export";
  using Body = ForwardedExportBody;
  using Answer = void;
};
struct IsSetupComplete {
  static constexpr std::string_view name = "is_setup_complete";
  using Body = NoArgs;
  using Answer = bool;
};
// "client" when a client.json is there, else "hub".
struct GetAppMode {
  static constexpr std::string_view name = "get_app_mode";
  using Body = NoArgs;
  using Answer = AppMode;
};
// Whether the main window is shown to the user.
struct IsMainWindowActive {
  static constexpr std::string_view name = "is_main_window_active";
  using Body = NoArgs;
  using Answer = bool;
};

// The desktop entries of the commands above.
std::span<const CommandEntry> client_commands();

// Writes the bytes to `path` through "<path>.part", synced, then renamed over it: a failed write
// leaves an existing file as it was. "write_failed: <error>".
std::expected<void, std::string> write_export_file(const std::string& path, const std::string& bytes);

}  // namespace quorel::commands
