// The screen commands and the steps they share with the web routes of the same names: the screen
// operation, then the registry, then the audit; both channels write the same JSON.
#pragma once

#include "commands/command.hpp"
#include "commands/reply.hpp"
#include "config/keys.hpp"
#include "core/fwd.hpp"
#include "runtime/awaitable.hpp"
#include "db/fwd.hpp"
#include "screens/fwd.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The records are named, not used: their headers come with the units that read them.
namespace quorel::screens {
struct CreateScreenBody;
struct NetworkInfo;
struct ScreenDetail;
struct ScreenIdBody;
struct ScreenInput;
struct ScreenListItem;
struct ScreenRuntimeStatus;
struct SetScreenEnabledBody;
struct SetScreenPasswordBody;
struct UpdateScreenBody;
}  // namespace quorel::screens

namespace quorel::commands {

struct NoArgs;

struct ScreenDeps {
  std::shared_ptr<db::Pool> pool;
  config::Key32 master_key{};
  std::shared_ptr<screens::ScreenRegistry> registry;  // none: the registry steps are skipped
  std::expected<config::Key32, std::string> signing_key = std::unexpected(std::string("not configured"));
  std::string worker_url;
};
using ScreenAudit = std::function<void(std::string_view action, nlohmann::json data)>;

template <class T>
using ScreenAnswer = std::expected<T, std::string>;

// Each screen command's run on its body, with the deps and the audit outlet of the side that runs
// it: the desktop entry gives the held ones and the local user's record, the web route the
// server's and its session's.
runtime::awaitable<ScreenAnswer<screens::ScreenDetail>> run_create_screen(ScreenDeps deps,
                                                                          screens::CreateScreenBody body,
                                                                          ScreenAudit audit);
runtime::awaitable<ScreenAnswer<screens::ScreenDetail>> run_update_screen(ScreenDeps deps,
                                                                          screens::UpdateScreenBody body,
                                                                          ScreenAudit audit);
runtime::awaitable<ScreenAnswer<screens::ScreenDetail>> run_regenerate_access_code(ScreenDeps deps,
                                                                                   screens::ScreenIdBody body,
                                                                                   ScreenAudit audit);
runtime::awaitable<ScreenAnswer<void>> run_delete_screen(ScreenDeps deps, screens::ScreenIdBody body, ScreenAudit audit);
runtime::awaitable<ScreenAnswer<screens::ScreenDetail>> run_set_screen_password(ScreenDeps deps,
                                                                                screens::SetScreenPasswordBody body,
                                                                                ScreenAudit audit);
runtime::awaitable<ScreenAnswer<void>> run_set_screen_enabled(ScreenDeps deps, screens::SetScreenEnabledBody body,
                                                              ScreenAudit audit);
runtime::awaitable<ScreenAnswer<screens::ScreenDetail>> run_get_screen(ScreenDeps deps, screens::ScreenIdBody body);
std::vector<screens::ScreenRuntimeStatus> run_list_screen_runtime(const std::shared_ptr<screens::ScreenRegistry>& r);

// The reads of the screens on the database, written once: the desktop runs them with the held pool
// on the blocking pool, the web route with the server's.
namespace screen_steps {
std::expected<std::vector<screens::ScreenListItem>, std::string> list_screens(db::Pool& pool);
// The addresses a screen link names: this machine's LAN address, the ports and the services'.
std::expected<screens::NetworkInfo, std::string> network_info(db::Pool& pool);
}  // namespace screen_steps

struct CommandEntry;

// The screen commands, declared once (commands/declare.hpp).
struct CreateScreen : Command<"create_screen", screens::CreateScreenBody, screens::ScreenDetail> {};
struct UpdateScreen : Command<"update_screen", screens::UpdateScreenBody, screens::ScreenDetail> {};
// The web routes of the changes without a refusal of their own log a failure in their own words
// and answer 500; a null answer goes out as {"ok":true}.
struct RegenerateAccessCode : Command<"regenerate_access_code", screens::ScreenIdBody, screens::ScreenDetail> {
  static constexpr WebForm web{.failure_log = "screen api regenerate hatası: "};
};
struct DeleteScreen : Command<"delete_screen", screens::ScreenIdBody, void> {
  static constexpr WebForm web{.answer = WebAnswer::done, .failure_log = "screen api delete hatası: "};
};
struct SetScreenPassword : Command<"set_screen_password", screens::SetScreenPasswordBody, screens::ScreenDetail> {
  static constexpr WebForm web{.failure_log = "screen api set_password hatası: "};
};
struct SetScreenEnabled : Command<"set_screen_enabled", screens::SetScreenEnabledBody, void> {
  static constexpr WebForm web{.answer = WebAnswer::done, .failure_log = "screen api set_enabled hatası: "};
};
struct GetScreen : Command<"get_screen", screens::ScreenIdBody, screens::ScreenDetail> {};
struct ListScreens : Command<"list_screens", NoArgs, std::vector<screens::ScreenListItem>> {};
struct ListScreenRuntime : Command<"list_screen_runtime", NoArgs, std::vector<screens::ScreenRuntimeStatus>> {};
struct GetNetworkInfo : Command<"get_network_info", NoArgs, screens::NetworkInfo>, PoolMissing<"pool not ready"> {};

std::span<const CommandEntry> screen_commands();

}  // namespace quorel::commands
