#include "commands/providers.hpp"

#include "core/app.hpp"
#include "db/queries/credentials.hpp"
#include "libs/yopeck/yopeck.hpp"
#include "runtime/runtime.hpp"
#include "wire/json.hpp"

namespace quorel::commands {

runtime::awaitable<CommandReply> yopeck_discover_database_command(core::AppHandle, nlohmann::json args) {
  wire::CommandArgs a("yopeck_discover_database", args);
  auto server_url = a.required<std::string>("serverUrl");
  if (!server_url) co_return std::unexpected(server_url.error());
  auto username = a.required<std::string>("username");
  if (!username) co_return std::unexpected(username.error());
  auto password = a.required<std::string>("password");
  if (!password) co_return std::unexpected(password.error());
  auto config = yopeck::yopeck_config_from_url(*server_url, *username, *password);
  auto names = co_await yopeck::yopeck_list_databases(std::move(config));
  if (!names) co_return std::unexpected(CommandError(yopeck::display_yopeck_error(names.error())));
  co_return wire::write(*names);
}

runtime::awaitable<CommandReply> wecos_session_status_command(core::AppHandle app, nlohmann::json) {
  auto pool = app.state->pool->get();
  if (!pool || !*pool) co_return std::unexpected(CommandError("pool_unavailable"));
  auto job = [p = *pool]() -> CommandReply {
    auto row = db::select_wecos_session(*p);
    if (!row) return std::unexpected(CommandError(row.error()));
    if (!*row) return std::string("null");
    return nlohmann::json((*row)->obtained_at).dump();
  };
  co_return co_await runtime::spawn_blocking(std::move(job));
}

}  // namespace quorel::commands
