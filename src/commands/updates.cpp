#include "commands/updates.hpp"

#include "desktop/updater.hpp"
#include "runtime/runtime.hpp"
#include "wire/json.hpp"

namespace quorel::commands {

runtime::awaitable<CommandReply> check_for_update_command(core::AppHandle, nlohmann::json) {
  auto config = desktop::updater_config_from_env();
  if (!config) co_return std::unexpected(std::string("updater builder: no update feed configured (QUOREL_UPDATE_URL)"));
  auto job = [c = *config] { return desktop::check_update(c, QUOREL_VERSION); };
  auto checked = co_await runtime::spawn_blocking(std::move(job));
  if (!checked) co_return std::unexpected(checked.error());
  if (!*checked) co_return std::string("null");
  co_return wire::write(**checked);
}

}  // namespace quorel::commands
