#include "commands/updates.hpp"
#include "commands/declare.hpp"

#include "desktop/update_install.hpp"
#include "desktop/update_records.hpp"
#include "desktop/updater.hpp"
#include "platform/process.hpp"
#include "runtime/runtime.hpp"
#include "wire/json.hpp"

#include <filesystem>
#include <unistd.h>

namespace quorel::commands {

namespace {

runtime::awaitable<Outcome<std::optional<desktop::UpdateInfo>>> check_for_update(core::AppHandle, NoArgs) {
  auto config = desktop::updater_config_from_env();
  if (!config) co_return std::unexpected(std::string("updater builder: no update feed configured (QUOREL_UPDATE_URL)"));
  auto job = [c = *config] { return desktop::check_update(c, QUOREL_VERSION); };
  auto checked = co_await runtime::spawn_blocking(std::move(job));
  if (!checked) co_return std::unexpected(checked.error());
  co_return std::move(*checked);
}

runtime::awaitable<Outcome<void>> download_and_install_update(core::AppHandle app, NoArgs) {
  auto config = desktop::updater_config_from_env();
  if (!config) co_return std::unexpected(std::string("updater builder: no update feed configured (QUOREL_UPDATE_URL)"));
  std::error_code ec;
  auto exe = std::filesystem::canonical("/proc/self/exe", ec);
  desktop::InstallHooks hooks;
  hooks.exe = exe;
  auto shell = app.shell;
  hooks.emit = [shell](std::string_view name, std::string payload) {
    if (shell) shell->emit(name, std::move(payload));
  };
  hooks.launch_helper = [exe](const desktop::ApplyUpdateArgs& a) -> std::expected<void, std::string> {
    std::vector<std::string> args{"--apply-update", a.package.string(), "--sha256",   a.sha256_hex,
                                  "--version",      a.version,          "--root",     a.root.string(),
                                  "--wait-pid",     std::to_string(a.wait_pid), "--"};
    auto own = platform::process_args();
    if (!own.empty()) args.insert(args.end(), own.begin() + 1, own.end());
    return desktop::start_detached(exe, args);
  };
  auto job = [c = *config, hooks = std::move(hooks)] { return desktop::download_and_install(c, QUOREL_VERSION, hooks); };
  auto done = co_await runtime::spawn_blocking(std::move(job));
  if (!done) co_return std::unexpected(done.error());
  // The helper waits for this process to end before it switches versions.
  if (app.shell) app.shell->exit(0);
  co_return Outcome<void>{};
}

constexpr CommandEntry kUpdateCommands[] = {
    declared<CheckForUpdate, check_for_update>(),
    declared<DownloadAndInstallUpdate, download_and_install_update>(),
};

}  // namespace

std::span<const CommandEntry> update_commands() { return kUpdateCommands; }

}  // namespace quorel::commands
