// The periodic recovery of a lost Zuv server address: every 900 s after the previous check ended,
// a sign-in at the stored address; when that finds no server (a transport failure), a LAN scan.
// By default the scan sends no credentials and a find is only reported (audit, warning, status
// tick) for the user to confirm. With `zuv_auto_repoint` on, a host where the stored credentials
// sign in becomes the stored address, a client for it is installed with the pollers restarted,
// and the change is audited.
#pragma once

#include "config/keys.hpp"
#include "db/pool.hpp"
#include "net/http_client.hpp"
#include "runtime/clock.hpp"
#include "runtime/sync.hpp"
#include "zuv/client.hpp"
#include "zuv/scan.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quorel::zuv {

inline constexpr std::chrono::seconds kRecoveryInterval{900};
// Each sign-in and request of the recovery gives up after this long, so a host that accepts and
// never answers cannot hold the task.
inline constexpr std::chrono::seconds kRecoveryRequestTimeout{30};

// What a tick works with; the application provides the real ones, tests their own.
struct RecoveryContext {
  std::shared_ptr<db::Pool> pool;
  config::Key32 master_key{};
  std::shared_ptr<const net::HttpClient> http;  // the task's own client; every sign-in and the scan use it
  ScanEnvironment scan;
  std::shared_ptr<runtime::AsyncMutex> setup_lock;
  // Installs the client and restarts the pollers with it; on failure nothing was changed.
  std::function<runtime::awaitable<std::expected<void, std::string>>(std::shared_ptr<ApiClient>)> restart_pollers;
  // Queues an audit entry (action, data).
  std::function<void(std::string_view, nlohmann::json)> audit;
  // Raises a status tick with this error text (a find that waits for the user's confirmation).
  std::function<void(std::string)> status_error;
};

// The status tick's error text while a server found on the LAN waits for the user to confirm it
// by running the credential setup with that address.
std::string candidate_confirmation_text(std::string_view url);

// Whether a LAN find may replace the stored address without the user: only with
// `zuv_auto_repoint` on, and never for a stored https address (a find is always plain http).
bool may_repoint_automatically(bool auto_repoint, std::string_view stored_url);

// The `zuv_auto_repoint` setting; off when it cannot be read (logged).
runtime::awaitable<bool> read_auto_repoint(std::shared_ptr<db::Pool> pool);

// The task's HTTP client: the defaults, with every request bounded by kRecoveryRequestTimeout.
std::shared_ptr<const net::HttpClient> recovery_http_client();

// One check; a failure carries the text the loop logs.
runtime::awaitable<std::expected<void, std::string>> recovery_tick(const RecoveryContext& context);

// Ticks for as long as the task lives, the first one interval after the start.
runtime::awaitable<void> periodic_zuv_recovery(std::shared_ptr<const RecoveryContext> context,
                                               std::shared_ptr<runtime::Clock> clock,
                                               std::chrono::nanoseconds interval = kRecoveryInterval);

}  // namespace quorel::zuv
