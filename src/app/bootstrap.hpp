// The bootstrap task: brings up what the program needs after the shell has started.
#pragma once

#include "core/app.hpp"
#include "core/pollers.hpp"
#include "db/fwd.hpp"
#include "db/upgrade.hpp"
#include "accounts/settings.hpp"
#include "zuv/scan.hpp"

#include "screens/registry.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::web_api {
struct AccountService;
}

namespace quorel::app {

// "hub" on the desktop, "client" in client mode; set once by the bootstrap.
std::string_view app_mode();
void set_app_mode(std::string_view mode);

// Skip when QUOREL_DISABLE_SCHEMA_RECONCILE is present, else AssumeBaseline when
// QUOREL_ASSUME_SCHEMA_BASELINE is present, else Heal.
db::LegacyPolicy legacy_policy_from_env();

inline constexpr std::uint16_t kDefaultWebPort = 8080;

// web_port of the settings row; 8080 (with a warning) when it cannot be read or is no port.
// Blocking.
std::uint16_t web_port_from_settings(db::Pool& pool);

// The local accounts service as the web sign-in uses it.
web_api::AccountService web_account_service();

// What the bootstrap starts and asks of other modules; the program's own by default, tests
// give their own.
struct BootstrapServices {
  core::PollerStarters pollers;
  zuv::ScanEnvironment scan;
  // The worker service's base address.
  std::function<std::string()> worker_url;
  // Registers the tenant with the worker and stores the service addresses it answers.
  std::function<runtime::awaitable<std::expected<void, std::string>>(
      std::string worker_url, std::string tenant, std::shared_ptr<db::Pool> pool,
      std::expected<config::Key32, std::string> signing_key)>
      provision_tenant;
  // Each screen-code request to the worker gives up after this long, so a worker that accepts
  // and never answers cannot hold up the start.
  std::chrono::milliseconds worker_request_timeout{15000};
  // The long-running tasks of the end of the start (update check, recovery); tests of the
  // sequence leave them out.
  bool periodic_tasks = true;
  // Where the web server listens; unset: the settings row's web_port.
  std::optional<std::uint16_t> web_port;
  // The screens' producer tasks; unset ones start nothing.
  screens::ProducerStarters screen_producers;
  // A program with a window turns start at logon on at its first run. One without a window
  // changes nothing outside its data folder and keys: an entry would open a window at the next
  // login, on whatever folder this run was given.
  bool autostart_on_first_run = true;
  // Without a window nobody could use a program whose web server cannot listen: it ends (1).
  bool exit_without_web_server = false;
  // Told once everything this start must serve listens: the web server, or in client mode (which
  // serves none) once the client runtime is in place. Not told when the start fails first.
  std::function<void()> on_serving;
};
BootstrapServices default_bootstrap_services();

// The whole sequence; an error text for the failures that end it.
runtime::awaitable<std::expected<void, std::string>> bootstrap_inner(core::AppHandle app, BootstrapServices services);

// The task: runs the sequence and logs "bootstrap failed: <text>" when it ends early. Without a
// window to show that, `exit_on_failure` ends the program then with status 1, as it does when
// the web server cannot listen; it also leaves start at logon alone. `on_serving` as in
// BootstrapServices.
runtime::awaitable<void> bootstrap(core::AppHandle app, bool exit_on_failure, std::function<void()> on_serving = {});

// The line the program prints when one of its servers cannot listen: "quorel: the SERVER cannot
// listen on ADDRESS:PORT (OPTION): why; THEN", the address and why taken from the transport's
// error ("ADDRESS:PORT: why"); an error that names no address is given whole. OPTION is the
// command-line option that moves the server to another port.
std::string cannot_listen_line(std::string_view server, std::string_view error, std::string_view option,
                               std::string_view then);

// ---- steps shared with their tests ------------------------------------------------------------

// The database file and its -wal and -shm beside it that are readable or writable by anyone but
// their owner (as an older version could leave them) become their owner's alone (0600); links and
// anything else than a plain file are left as they are. Answers the files changed.
std::vector<std::filesystem::path> restrict_database_files(const std::filesystem::path& database);

// The Zuv client of the stored credentials after a sign-in at the stored address, or at the
// address a LAN scan finds when that one is unreachable; nothing without usable credentials.
// The error is the one failure that ends the bootstrap: the credentials cannot be read.
runtime::awaitable<std::expected<std::shared_ptr<zuv::ApiClient>, std::string>> bootstrap_zuv_sign_in(
    core::AppHandle app, std::shared_ptr<db::Pool> pool, config::Key32 master_key, zuv::ScanEnvironment scan);

// Turns start at logon on once, at the first run.
runtime::awaitable<void> enable_autostart_on_first_run(core::AppHandle app, std::shared_ptr<db::Pool> pool);

// Fills a missing relay or presence address from the worker's answers for the enabled screens'
// codes; answers the settings (reloaded when they were written).
runtime::awaitable<std::expected<accounts::TenantConfig, std::string>> sync_tenant_transport_urls(
    std::shared_ptr<db::Pool> pool, std::string worker_url, accounts::TenantConfig settings,
    std::chrono::milliseconds request_timeout);

// "<worker without trailing slashes>/codes/<percent-encoded code>".
std::string screen_code_url(std::string_view worker_url, std::string_view access_code);

}  // namespace quorel::app
