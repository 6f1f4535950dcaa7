#include "commands/client.hpp"
#include "commands/declare.hpp"
#include "core/app.hpp"

#include "client_runtime/config.hpp"
#include "client_runtime/hub_url.hpp"
#include "client_runtime/runtime.hpp"
#include "config/keys.hpp"
#include "core/accounts.hpp"
#include "core/startup_queries.hpp"
#include "desktop/window_debug_log.hpp"
#include "platform/paths.hpp"
#include "reports/export.hpp"
#include "runtime/runtime.hpp"
#include "wire/define.hpp"
#include "wire/json.hpp"

#include <openssl/crypto.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quorel::commands {

QUOREL_WIRE_DEFINE(ClientSetupBody, "ClientSetupBody", wire::field<&ClientSetupBody::hub_url>("hub_url"),
                   wire::field<&ClientSetupBody::username>("username"),
                   wire::field<&ClientSetupBody::password>("password"),
                   wire::field<&ClientSetupBody::remember>("remember"))
QUOREL_WIRE_DEFINE(HubUrlBody, "HubUrlBody", wire::field<&HubUrlBody::url>("url"))
QUOREL_WIRE_DEFINE(ForwardedCallBody, "ForwardedCallBody", wire::field<&ForwardedCallBody::command>("command"),
                   wire::field<&ForwardedCallBody::args>("args"))
QUOREL_WIRE_DEFINE(ForwardedExportBody, "ForwardedExportBody", wire::field<&ForwardedExportBody::command>("command"),
                   wire::field<&ForwardedExportBody::args>("args"),
                   wire::field<&ForwardedExportBody::dest_path>("dest_path"))
QUOREL_WIRE_DEFINE(HubProbe, "HubProbe", wire::field<&HubProbe::status>("status"), wire::field<&HubProbe::url>("url"),
                   wire::field<&HubProbe::version>("version"))
QUOREL_WIRE_DEFINE(ClientLink, "ClientLink", wire::field<&ClientLink::hub_url>("hub_url"),
                   wire::field<&ClientLink::link_state>("link_state"))

namespace {

using client_runtime::HubClient;

// The running runtime, or "client_not_ready" (not in client mode, or without a usable client.json).
std::expected<std::shared_ptr<client_runtime::ClientRuntime>, std::string> running_client(const core::AppState& state) {
  auto rt = state.client_runtime->get();
  if (!rt || !*rt || !(*rt)->hub_client()) return std::unexpected(std::string("client_not_ready"));
  return *rt;
}

// The installation's master key: the one the bootstrap installed, else the configured one (a
// client-mode copy installs none).
std::expected<config::Key32, std::string> master_key_for_client(const core::AppState& state) {
  if (auto k = state.master_key->get()) return *k;
  auto dir = platform::app_config_dir();
  if (!dir) return std::unexpected(dir.error());
  auto keys = config::load_or_create_keys(*dir);
  if (!keys) return std::unexpected(keys.error());
  return keys->master_key;
}

void raise_session_expired(const core::AppHandle& app) {
  if (app.shell) app.shell->emit("client_session_expired", "null");
}

bool is_unauthorized(const client_runtime::HubError& e) { return e.is_string() && e.get<std::string>() == "unauthorized"; }

// The URL normalised and probed, as client_set_hub_url and client_probe_hub need it.
struct ProbedHub {
  std::string url;
  std::optional<std::string> version;
};
runtime::awaitable<std::expected<ProbedHub, std::string>> normalize_and_probe(std::string typed) {
  auto url = client_runtime::normalize_hub_url(typed);
  if (!url) co_return std::unexpected(url.error());
  auto probe = [u = *url] { return client_runtime::hub_probe(u); };
  auto version = co_await runtime::spawn_blocking(std::move(probe));
  if (!version) co_return std::unexpected(version.error());
  co_return ProbedHub{*url, std::move(*version)};
}

}  // namespace

std::expected<void, std::string> write_export_file(const std::string& path, const std::string& bytes) {
  if (auto written = reports::replace_file(path, bytes); !written) return std::unexpected("write_failed: " + written.error());
  return {};
}

namespace {

runtime::awaitable<Outcome<void>> client_setup(core::AppHandle app, ClientSetupBody body) {
  auto dir = platform::app_data_dir();
  if (!dir) co_return std::unexpected(dir.error());
  auto url = client_runtime::normalize_hub_url(body.hub_url);
  if (!url) co_return std::unexpected(url.error());
  auto probe = [u = *url] { return client_runtime::hub_probe(u); };
  auto probed = co_await runtime::spawn_blocking(std::move(probe));
  if (!probed) co_return std::unexpected(probed.error());

  auto key = master_key_for_client(*app.state);
  if (!key) co_return std::unexpected(key.error());
  client_runtime::ClientConfig config;
  config.mode = "client";
  config.hub_url = *url;
  auto rt = client_runtime::new_hub_client(*dir, std::move(config), *key);
  OPENSSL_cleanse(key->data(), key->size());
  if (!rt) co_return std::unexpected(rt.error());

  // The name is always remembered here; `remember` keeps the session across restarts. client.json
  // comes into being only through this sign-in's save.
  core::LocalLoginArgs login{std::move(body.username), std::move(body.password), true, body.remember};
  auto runtime_ptr = *rt;
  auto sign_in = [runtime_ptr, login = std::move(login)] { return core::hub_login(*runtime_ptr, login); };
  auto signed_in = co_await runtime::spawn_blocking(std::move(sign_in));
  if (!signed_in) co_return std::unexpected(signed_in.error());
  co_return Outcome<void>{};
}

runtime::awaitable<Outcome<std::string>> client_set_hub_url(core::AppHandle app, HubUrlBody body) {
  auto rt = running_client(*app.state);
  if (!rt) co_return std::unexpected(rt.error());
  auto probed = co_await normalize_and_probe(std::move(body.url));
  if (!probed) co_return std::unexpected(probed.error());
  auto holder = *rt;
  auto save = [holder, url = probed->url] { return holder->hub_client()->set_hub_url(url); };
  auto saved = co_await runtime::spawn_blocking(std::move(save));
  if (!saved) co_return std::unexpected(saved.error());
  co_return std::move(probed->url);
}

runtime::awaitable<Outcome<void>> client_reset(core::AppHandle, NoArgs) {
  auto dir = platform::app_data_dir();
  if (!dir) co_return std::unexpected(dir.error());
  auto remove = [d = *dir] { return client_runtime::delete_client_config(d); };
  auto removed = co_await runtime::spawn_blocking(std::move(remove));
  if (!removed) co_return std::unexpected(removed.error());
  co_return Outcome<void>{};
}

runtime::awaitable<Outcome<HubProbe>> client_probe_hub(core::AppHandle, HubUrlBody body) {
  auto probed = co_await normalize_and_probe(std::move(body.url));
  if (!probed) co_return std::unexpected(probed.error());
  co_return HubProbe{ProbeStatus::ok, std::move(probed->url), std::move(probed->version)};
}

runtime::awaitable<Outcome<ClientLink>> client_info(core::AppHandle app, NoArgs) {
  ClientLink out;
  if (auto rt = running_client(*app.state)) {
    auto* hub = (*rt)->hub_client();
    out.hub_url = hub->client_hub_url();
    out.link_state = hub->link_connected.load() ? LinkState::connected : LinkState::reconnecting;
  }
  co_return out;
}

runtime::awaitable<Outcome<WrittenAnswer<nlohmann::json>>> client_api_call(core::AppHandle app, ForwardedCallBody body) {
  auto rt = running_client(*app.state);
  if (!rt) co_return std::unexpected(rt.error());
  auto holder = *rt;
  auto call = [holder, name = std::move(body.command), args = std::move(body.args)] {
    return client_runtime::hub_command_text(*holder->hub_client(), name, args);
  };
  auto answer = co_await runtime::spawn_blocking(std::move(call));
  if (!answer) {
    if (is_unauthorized(answer.error())) raise_session_expired(app);
    co_return std::unexpected(CommandError::json(answer.error()));
  }
  co_return WrittenAnswer<nlohmann::json>{std::move(*answer)};
}

runtime::awaitable<Outcome<void>> client_export(core::AppHandle app, ForwardedExportBody body) {
  auto rt = running_client(*app.state);
  if (!rt) co_return std::unexpected(rt.error());
  auto holder = *rt;
  auto call = [holder, name = std::move(body.command), args = std::move(body.args)] {
    return client_runtime::hub_api_call(*holder->hub_client(), name, args);
  };
  auto reply = co_await runtime::spawn_blocking(std::move(call));
  std::optional<client_runtime::HubError> error;
  if (!reply) {
    error = std::move(reply.error());
  } else if (reply->status < 200 || reply->status > 299) {
    error = client_runtime::hub_error_text(reply->status, reply->body);
  }
  if (error) {
    if (is_unauthorized(*error)) raise_session_expired(app);
    co_return std::unexpected(CommandError::json(*error));
  }
  std::expected<void, std::string> written;
  try {
    auto write = [path = std::move(body.dest_path), bytes = std::move(reply->body)] { return write_export_file(path, bytes); };
    written = co_await runtime::spawn_blocking(std::move(write));
  } catch (const std::exception&) {
    written = std::unexpected(std::string("write_failed: background task failed"));
  }
  if (!written) co_return std::unexpected(written.error());
  co_return Outcome<void>{};
}

runtime::awaitable<Outcome<bool>> is_setup_complete(core::AppHandle app, NoArgs) {
  if (auto rt = app.state->client_runtime->get()) co_return static_cast<bool>(*rt);
  if (!app.state->pool->has_value()) co_return std::unexpected(std::string("pool_unavailable"));
  static const core::StartupQueries queries = core::database_startup_queries();
  auto state = co_await core::compute_startup_state(*app.state, queries);
  if (!state) co_return std::unexpected(state.error());
  co_return *state == core::StartupState::locked || *state == core::StartupState::ready;
}

runtime::awaitable<Outcome<AppMode>> get_app_mode(core::AppHandle, NoArgs) {
  auto dir = platform::app_data_dir();
  if (!dir) co_return std::unexpected(dir.error());
  auto load = [d = *dir] { return client_runtime::load_client_config(d); };
  auto loaded = co_await runtime::spawn_blocking(std::move(load));
  const bool hub = std::holds_alternative<client_runtime::NoClientConfig>(loaded);
  co_return hub ? AppMode::hub : AppMode::client;
}

runtime::awaitable<Outcome<bool>> is_main_window_active(core::AppHandle app, NoArgs) {
  auto window = app.shell ? app.shell->get_window("main") : nullptr;
  if (!window) co_return std::unexpected(std::string("no main window"));
  auto visible = window->is_visible();
  if (!visible) co_return std::unexpected(visible.error());
  auto minimized = window->is_minimized();
  if (!minimized) co_return std::unexpected(minimized.error());
  // Shown to the user: visible and not minimized; a window behind others still counts.
  const bool active = *visible && !*minimized;
  auto flag = [](bool b) { return b ? "true" : "false"; };
  desktop::write_window_debug_line("command.is_main_window_active", std::string("active=") + flag(active) +
                                                                        " visible=" + flag(*visible) +
                                                                        " minimized=" + flag(*minimized));
  co_return active;
}

constexpr CommandEntry kClientCommands[] = {
    declared<ClientSetup, client_setup>(),
    declared<ClientSetHubUrl, client_set_hub_url>(),
    declared<ClientReset, client_reset>(),
    declared<ClientProbeHub, client_probe_hub>(),
    declared<ClientInfo, client_info>(),
    declared<ClientApiCall, client_api_call>(),
    declared<ClientExport, client_export>(),
    declared<IsSetupComplete, is_setup_complete>(),
    declared<GetAppMode, get_app_mode>(),
    declared<IsMainWindowActive, is_main_window_active>(),
};

}  // namespace

std::span<const CommandEntry> client_commands() { return kClientCommands; }

}  // namespace quorel::commands
