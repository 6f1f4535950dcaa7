// The desktop commands of client mode (set up, change the hub, probe, show the link, forward a
// command or an export to the hub, reset) and the application-state commands a client-mode copy
// answers itself.
#pragma once

#include "commands/command.hpp"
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
struct ClientSetup : Command<"client_setup", ClientSetupBody, void> {};
// The running client's new hub, probed first: the normalised address.
struct ClientSetHubUrl : Command<"client_set_hub_url", HubUrlBody, std::string> {};
// Deletes client.json: the next start is a hub's.
struct ClientReset : Command<"client_reset", NoArgs, void> {};
struct ClientProbeHub : Command<"client_probe_hub", HubUrlBody, HubProbe> {};
struct ClientInfo : Command<"client_info", NoArgs, ClientLink> {};
// The hub's answer to the command, its bytes as the hub sent them; its error value as it is.
struct ClientApiCall : Command<"client_api_call", ForwardedCallBody, WrittenAnswer<nlohmann::json>> {};
// The hub's answer to the command written whole to `dest_path`.
struct ClientExport : Command<"client_export", ForwardedExportBody, void> {};
struct IsSetupComplete : Command<"is_setup_complete", NoArgs, bool> {};
// "client" when a client.json is there, else "hub".
struct GetAppMode : Command<"get_app_mode", NoArgs, AppMode> {};
// Whether the main window is shown to the user.
struct IsMainWindowActive : Command<"is_main_window_active", NoArgs, bool> {};

// The desktop entries of the commands above.
std::span<const CommandEntry> client_commands();

// Writes the bytes to `path` as every export does (reports::replace_file): a failed write leaves an
// existing file as it was. "write_failed: <error>".
std::expected<void, std::string> write_export_file(const std::string& path, const std::string& bytes);

}  // namespace quorel::commands
