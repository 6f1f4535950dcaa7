#include "commands/providers.hpp"

#include "libs/yopeck/yopeck.hpp"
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

}  // namespace quorel::commands
