// The one shared, process-wide state: slots the bootstrap and the commands fill, each behind its
// own short lock, so every reader copes with an absent value until it is installed.
#pragma once

#include "core/events.hpp"
#include "accounts/login_limiter.hpp"
#include "audit/fwd.hpp"
#include "client_runtime/fwd.hpp"
#include "config/keys.hpp"
#include "db/fwd.hpp"
#include "mobile/fwd.hpp"
#include "net/fwd.hpp"
#include "runtime/slot.hpp"
#include "runtime/sync.hpp"
#include "runtime/task.hpp"
#include "screens/fwd.hpp"
#include "attendance/fwd.hpp"
#include "zuv/fwd.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::platform {
class Browser;
}

namespace quorel::core {

struct LocalSession {
  std::string username;
  std::int64_t user_id = 0;
};

// A running job of the headless browser (MEBBİS scrape).
using JobHandle = runtime::TaskHandle;

// The WEÇOS sign-in under way. Held from the start of its task to its end, so a second start is
// refused for the whole sign-in and a cancel reaches a window that still waits for the user.
struct WecosLogin {
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  // The signed-in browser while the session is being stored; empty while the user signs in.
  std::shared_ptr<platform::Browser> browser;
  std::chrono::system_clock::time_point since = std::chrono::system_clock::now();
};

// A poller's stop signal and task handle, shared so a slot can hand out what it holds.
using PollerHandle = std::shared_ptr<runtime::StoppableTask>;

struct ResetTicket {
  std::string ticket;
  std::chrono::steady_clock::time_point expires_at;
};

struct RecoveryLimiter {
  std::optional<ResetTicket> pending_ticket;
  std::optional<std::chrono::steady_clock::time_point> lockout_until;
  std::uint32_t failed_attempts = 0;
  // The time step of the last recovery code accepted: a code is good for one grant only, so a
  // code of this step or an earlier one is refused.
  std::optional<std::int64_t> last_accepted_step;
};

inline constexpr std::size_t kEventCapacity = 256;

struct AppState {
  AppState();

  std::shared_ptr<runtime::Slot<std::shared_ptr<db::Pool>>> pool;
  std::shared_ptr<runtime::Slot<std::shared_ptr<zuv::ApiClient>>> api_client;
  std::shared_ptr<runtime::Slot<PollerHandle>> poller;
  std::shared_ptr<runtime::Slot<PollerHandle>> manual_match_poller;
  std::shared_ptr<runtime::AsyncMutex> setup_lock;
  std::shared_ptr<runtime::Slot<config::Key32>> master_key;
  std::shared_ptr<runtime::Slot<std::shared_ptr<screens::ScreenRegistry>>> screen_registry;
  std::shared_ptr<runtime::Slot<JobHandle>> mebbis_job;
  std::shared_ptr<runtime::Slot<WecosLogin>> wecos_login;
  std::shared_ptr<runtime::Slot<attendance::AutoComputeSender>> auto_compute;
  std::shared_ptr<runtime::Slot<LocalSession>> local_session;
  std::shared_ptr<runtime::Slot<runtime::Sender<audit::AuditEntry>>> audit_sender;
  std::shared_ptr<runtime::Slot<RecoveryLimiter>> recovery_limiter;  // always holds a value
  // Failed desktop sign-ins per user name (the LAN server keeps its own).
  std::shared_ptr<accounts::LoginRateLimiter> login_limiter;
  std::shared_ptr<runtime::Slot<std::shared_ptr<runtime::StopSignal>>> mobile_watcher_stop;
  // The phone link's runtime: the relay producer, the mDNS advertiser (`mobile_stop`) and the
  // presence publisher (`mobile_task`). Starts and stops take `mobile_runtime_lock` for their
  // whole run, so two of them never interleave and leave a task nothing can stop.
  std::shared_ptr<runtime::AsyncMutex> mobile_runtime_lock;
  std::shared_ptr<runtime::Slot<std::shared_ptr<runtime::StopSignal>>> mobile_producer_stop;
  std::shared_ptr<runtime::Slot<std::shared_ptr<runtime::StopSignal>>> mobile_stop;
  std::shared_ptr<runtime::Slot<runtime::TaskHandle>> mobile_task;
  // Sent each time the stored mobile link is deleted or replaced (the value is not read): the
  // phones on the LAN then check their access code against the link again.
  std::shared_ptr<runtime::WatchSender<std::uint64_t>> mobile_link_changes;
  std::shared_ptr<runtime::Slot<std::shared_ptr<net::LanIpWatch>>> lan_ip;
  std::shared_ptr<runtime::Slot<std::shared_ptr<mobile::MobileShared>>> mobile_shared;
  runtime::BroadcastSender<AppEvent> events;
  std::shared_ptr<runtime::Slot<std::shared_ptr<client_runtime::ClientRuntime>>> client_runtime;
};

// What a slot holds when it holds a usable pointer, else the error text.
template <class T>
std::expected<std::shared_ptr<T>, std::string> held_pointer(const runtime::Slot<std::shared_ptr<T>>& slot,
                                                            std::string_view error) {
  auto value = slot.get();
  if (!value || !*value) return std::unexpected(std::string(error));
  return std::move(*value);
}

// The pool, or "pool_unavailable"; the Zuv client, or "client_unavailable".
std::expected<std::shared_ptr<db::Pool>, std::string> held_pool(const AppState& state);
std::expected<std::shared_ptr<zuv::ApiClient>, std::string> held_api_client(const AppState& state);

// The pool and a copy of the master key, or "pool_unavailable" / "no_master_key".
std::expected<std::pair<std::shared_ptr<db::Pool>, config::Key32>, std::string> pool_and_master_key(
    const AppState& state);

// Signals stop on the mDNS advertiser and aborts the presence publisher, if they run.
void stop_mobile_publishers(AppState& state);

// Whole seconds since 1970-01-01 UTC; 0 for a clock set before then.
std::uint64_t unix_now_secs();
std::uint64_t unix_secs(std::chrono::system_clock::time_point t);

// Stores the ticket, replacing any earlier one, to expire 300 s after `now`; answers a copy.
std::string store_reset_ticket(std::optional<ResetTicket>& pending, std::string ticket,
                               std::chrono::steady_clock::time_point now);

enum class StartupState { loading, needs_setup, needs_local_user, locked, ready };
std::string_view startup_state_text(StartupState s);

// What the boot state asks of the database. Filled by the settings and users services.
struct StartupQueries {
  // Whether Zuv credentials are stored.
  std::function<std::expected<bool, std::string>(db::Pool&)> has_zuv_credentials;
  // Whether the settings row's tenant passes the tenant check; an error text when the row
  // cannot be read or the tenant cannot be checked.
  std::function<std::expected<bool, std::string>(db::Pool&)> tenant_ok;
  std::function<std::expected<std::int64_t, std::string>(db::Pool&)> count_users;
};

// Derives the boot state from the state each time it is asked. Database work runs on the
// blocking pool.
runtime::awaitable<std::expected<StartupState, std::string>> compute_startup_state(const AppState& state,
                                                                                   const StartupQueries& queries);

}  // namespace quorel::core
