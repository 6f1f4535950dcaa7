#include "commands/client.hpp"
#include "core/app.hpp"

#include "client_runtime/config.hpp"
#include "client_runtime/hub_url.hpp"
#include "client_runtime/runtime.hpp"
#include "config/keys.hpp"
#include "core/accounts.hpp"
#include "core/startup_queries.hpp"
#include "desktop/window_debug_log.hpp"
#include "platform/paths.hpp"
#include "runtime/runtime.hpp"
#include "wire/json.hpp"

#include <openssl/crypto.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quorel::commands {

namespace {

using client_runtime::HubClient;
constexpr std::string_view kNullAnswer = "null";

std::string json_text(const nlohmann::json& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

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

std::expected<std::string, std::string> string_arg(const wire::CommandArgs& a, std::string_view key) {
  return a.required<std::string>(key);
}

// An argument of any JSON value (null included); only its absence is refused.
std::expected<nlohmann::json, std::string> any_arg(const wire::CommandArgs& a, const nlohmann::json& args,
                                                   const char* key) {
  if (!args.is_object() || !args.contains(key)) return std::unexpected(a.missing(key));
  return args.at(key);
}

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
  const std::string part = path + ".part";
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected("write_failed: " + std::string(std::strerror(errno)));
  int err = 0;
  std::size_t done = 0;
  while (done < bytes.size() && err == 0) {
    auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno != EINTR) err = errno;
      continue;
    }
    done += static_cast<std::size_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(part.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(part.c_str());
    return std::unexpected("write_failed: " + std::string(std::strerror(err)));
  }
  return {};
}

runtime::awaitable<CommandReply> client_setup_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("client_setup", args);
  auto hub_url = string_arg(a, "hubUrl");
  if (!hub_url) co_return std::unexpected(hub_url.error());
  auto username = string_arg(a, "username");
  if (!username) co_return std::unexpected(username.error());
  auto password = string_arg(a, "password");
  if (!password) co_return std::unexpected(password.error());
  auto remember = a.required<bool>("remember");
  if (!remember) co_return std::unexpected(remember.error());

  auto dir = platform::app_data_dir();
  if (!dir) co_return std::unexpected(dir.error());
  auto url = client_runtime::normalize_hub_url(*hub_url);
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
  core::LocalLoginArgs login{std::move(*username), std::move(*password), true, *remember};
  auto runtime_ptr = *rt;
  auto sign_in = [runtime_ptr, login = std::move(login)] { return core::hub_login(*runtime_ptr, login); };
  auto signed_in = co_await runtime::spawn_blocking(std::move(sign_in));
  if (!signed_in) co_return std::unexpected(signed_in.error());
  co_return std::string(kNullAnswer);
}

runtime::awaitable<CommandReply> client_set_hub_url_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("client_set_hub_url", args);
  auto typed = string_arg(a, "url");
  if (!typed) co_return std::unexpected(typed.error());
  auto rt = running_client(*app.state);
  if (!rt) co_return std::unexpected(rt.error());
  auto probed = co_await normalize_and_probe(std::move(*typed));
  if (!probed) co_return std::unexpected(probed.error());
  auto holder = *rt;
  auto save = [holder, url = probed->url] { return holder->hub_client()->set_hub_url(url); };
  auto saved = co_await runtime::spawn_blocking(std::move(save));
  if (!saved) co_return std::unexpected(saved.error());
  co_return json_text(nlohmann::json(probed->url));
}

runtime::awaitable<CommandReply> client_reset_command(core::AppHandle, nlohmann::json) {
  auto dir = platform::app_data_dir();
  if (!dir) co_return std::unexpected(dir.error());
  auto remove = [d = *dir] { return client_runtime::delete_client_config(d); };
  auto removed = co_await runtime::spawn_blocking(std::move(remove));
  if (!removed) co_return std::unexpected(removed.error());
  co_return std::string(kNullAnswer);
}

runtime::awaitable<CommandReply> client_probe_hub_command(core::AppHandle, nlohmann::json args) {
  wire::CommandArgs a("client_probe_hub", args);
  auto typed = string_arg(a, "url");
  if (!typed) co_return std::unexpected(typed.error());
  auto probed = co_await normalize_and_probe(std::move(*typed));
  if (!probed) co_return std::unexpected(probed.error());
  nlohmann::ordered_json out;
  out["status"] = "ok";
  out["url"] = probed->url;
  out["version"] = probed->version ? nlohmann::ordered_json(*probed->version) : nlohmann::ordered_json(nullptr);
  co_return out.dump();
}

runtime::awaitable<CommandReply> client_info_command(core::AppHandle app, nlohmann::json) {
  nlohmann::ordered_json out;
  auto rt = running_client(*app.state);
  if (!rt) {
    out["hub_url"] = nullptr;
    out["link_state"] = "reconnecting";
  } else {
    auto* hub = (*rt)->hub_client();
    out["hub_url"] = hub->client_hub_url();
    out["link_state"] = hub->link_connected.load() ? "connected" : "reconnecting";
  }
  co_return out.dump();
}

runtime::awaitable<CommandReply> client_api_call_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("client_api_call", args);
  auto command = string_arg(a, "command");
  if (!command) co_return std::unexpected(command.error());
  auto forwarded = any_arg(a, args, "args");
  if (!forwarded) co_return std::unexpected(forwarded.error());
  auto rt = running_client(*app.state);
  if (!rt) co_return std::unexpected(rt.error());
  auto holder = *rt;
  auto call = [holder, name = std::move(*command), body = std::move(*forwarded)] {
    return client_runtime::hub_command_text(*holder->hub_client(), name, body);
  };
  auto answer = co_await runtime::spawn_blocking(std::move(call));
  if (!answer) {
    if (is_unauthorized(answer.error())) raise_session_expired(app);
    co_return std::unexpected(CommandError::json(answer.error()));
  }
  co_return std::move(*answer);
}

runtime::awaitable<CommandReply> client_export_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("client_export", args);
  auto command = string_arg(a, "command");
  if (!command) co_return std::unexpected(command.error());
  auto forwarded = any_arg(a, args, "args");
  if (!forwarded) co_return std::unexpected(forwarded.error());
  auto dest = string_arg(a, "destPath");
  if (!dest) co_return std::unexpected(dest.error());
  auto rt = running_client(*app.state);
  if (!rt) co_return std::unexpected(rt.error());
  auto holder = *rt;
  auto call = [holder, name = std::move(*command), body = std::move(*forwarded)] {
    return client_runtime::hub_api_call(*holder->hub_client(), name, body);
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
    auto write = [path = std::move(*dest), bytes = std::move(reply->body)] { return write_export_file(path, bytes); };
    written = co_await runtime::spawn_blocking(std::move(write));
  } catch (const std::exception&) {
    written = std::unexpected(std::string("write_failed: background task failed"));
  }
  if (!written) co_return std::unexpected(written.error());
  co_return std::string(kNullAnswer);
}

runtime::awaitable<CommandReply> is_setup_complete_command(core::AppHandle app, nlohmann::json) {
  if (auto rt = app.state->client_runtime->get()) co_return std::string(*rt ? "true" : "false");
  if (!app.state->pool->has_value()) co_return std::unexpected(std::string("pool_unavailable"));
  static const core::StartupQueries queries = core::database_startup_queries();
  auto state = co_await core::compute_startup_state(*app.state, queries);
  if (!state) co_return std::unexpected(state.error());
  const bool done = *state == core::StartupState::locked || *state == core::StartupState::ready;
  co_return std::string(done ? "true" : "false");
}

runtime::awaitable<CommandReply> get_app_mode_command(core::AppHandle, nlohmann::json) {
  auto dir = platform::app_data_dir();
  if (!dir) co_return std::unexpected(dir.error());
  auto load = [d = *dir] { return client_runtime::load_client_config(d); };
  auto loaded = co_await runtime::spawn_blocking(std::move(load));
  const bool hub = std::holds_alternative<client_runtime::NoClientConfig>(loaded);
  co_return std::string(hub ? "\"hub\"" : "\"client\"");
}

runtime::awaitable<CommandReply> is_main_window_active_command(core::AppHandle app, nlohmann::json) {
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
  co_return std::string(flag(active));
}

}  // namespace quorel::commands
