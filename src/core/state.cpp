#include "core/state.hpp"
#include "attendance/auto_compute.hpp"
#include "audit/entry.hpp"
#include "client_runtime/runtime.hpp"
#include "mobile/shared.hpp"
#include "screens/registry.hpp"

#include "runtime/runtime.hpp"

namespace quorel::core {

AppState::AppState()
    : pool(runtime::make_slot<std::shared_ptr<db::Pool>>()),
      api_client(runtime::make_slot<std::shared_ptr<zuv::ApiClient>>()),
      poller(runtime::make_slot<PollerHandle>()),
      manual_match_poller(runtime::make_slot<PollerHandle>()),
      setup_lock(std::make_shared<runtime::AsyncMutex>()),
      master_key(runtime::make_slot<config::Key32>()),
      screen_registry(runtime::make_slot<std::shared_ptr<screens::ScreenRegistry>>()),
      mebbis_job(runtime::make_slot<JobHandle>()),
      wecos_login(runtime::make_slot<WecosLogin>()),
      auto_compute(runtime::make_slot<attendance::AutoComputeSender>()),
      local_session(runtime::make_slot<LocalSession>()),
      audit_sender(runtime::make_slot<runtime::Sender<audit::AuditEntry>>()),
      recovery_limiter(std::make_shared<runtime::Slot<RecoveryLimiter>>(RecoveryLimiter{})),
      login_limiter(std::make_shared<accounts::LoginRateLimiter>(accounts::kLoginMaxAttempts, accounts::kLoginWindow)),
      mobile_watcher_stop(runtime::make_slot<std::shared_ptr<runtime::StopSignal>>()),
      mobile_runtime_lock(std::make_shared<runtime::AsyncMutex>()),
      mobile_producer_stop(runtime::make_slot<std::shared_ptr<runtime::StopSignal>>()),
      mobile_stop(runtime::make_slot<std::shared_ptr<runtime::StopSignal>>()),
      mobile_task(runtime::make_slot<runtime::TaskHandle>()),
      mobile_link_changes(std::make_shared<runtime::WatchSender<std::uint64_t>>(0)),
      lan_ip(runtime::make_slot<std::shared_ptr<net::LanIpWatch>>()),
      mobile_shared(std::make_shared<runtime::Slot<std::shared_ptr<mobile::MobileShared>>>(
          std::make_shared<mobile::MobileShared>())),
      events(kEventCapacity),
      client_runtime(runtime::make_slot<std::shared_ptr<client_runtime::ClientRuntime>>()) {}

std::expected<std::shared_ptr<db::Pool>, std::string> held_pool(const AppState& state) {
  return held_pointer(*state.pool, "pool_unavailable");
}

std::expected<std::shared_ptr<zuv::ApiClient>, std::string> held_api_client(const AppState& state) {
  return held_pointer(*state.api_client, "client_unavailable");
}

std::expected<std::pair<std::shared_ptr<db::Pool>, config::Key32>, std::string> pool_and_master_key(
    const AppState& state) {
  auto pool = held_pool(state);
  if (!pool) return std::unexpected(pool.error());
  auto key = state.master_key->get();
  if (!key) return std::unexpected(std::string("no_master_key"));
  return std::pair{std::move(*pool), *key};
}

void stop_mobile_publishers(AppState& state) {
  if (auto stop = state.mobile_stop->take(); stop && *stop) (*stop)->signal();
  if (auto task = state.mobile_task->take()) task->abort();
}

std::uint64_t unix_secs(std::chrono::system_clock::time_point t) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::uint64_t unix_now_secs() { return unix_secs(std::chrono::system_clock::now()); }

std::string store_reset_ticket(std::optional<ResetTicket>& pending, std::string ticket,
                               std::chrono::steady_clock::time_point now) {
  pending = ResetTicket{ticket, now + std::chrono::seconds(300)};
  return ticket;
}

std::string_view startup_state_text(StartupState s) {
  switch (s) {
    case StartupState::loading: return "loading";
    case StartupState::needs_setup: return "needs_setup";
    case StartupState::needs_local_user: return "needs_local_user";
    case StartupState::locked: return "locked";
    case StartupState::ready: return "ready";
  }
  return "loading";
}

runtime::awaitable<std::expected<StartupState, std::string>> compute_startup_state(const AppState& state,
                                                                                   const StartupQueries& q) {
  // A slot that holds nothing is client mode without a usable client.json.
  if (auto rt = state.client_runtime->get()) {
    if (!*rt || !(*rt)->has_hub_link()) co_return StartupState::needs_setup;
    co_return (*rt)->has_hub_session() ? StartupState::ready : StartupState::locked;
  }
  auto pool = state.pool->get();
  if (!pool || !*pool) co_return StartupState::loading;
  auto p = *pool;

  auto creds = co_await runtime::spawn_blocking([&] { return q.has_zuv_credentials(*p); });
  if (!creds) co_return std::unexpected(creds.error());
  if (!*creds) co_return StartupState::needs_setup;

  auto tenant = co_await runtime::spawn_blocking([&] { return q.tenant_ok(*p); });
  if (!tenant) co_return std::unexpected(tenant.error());
  if (!*tenant) co_return StartupState::needs_setup;

  auto users = co_await runtime::spawn_blocking([&] { return q.count_users(*p); });
  if (!users) co_return std::unexpected(users.error());
  if (*users == 0) co_return StartupState::needs_local_user;

  co_return state.local_session->has_value() ? StartupState::ready : StartupState::locked;
}

}  // namespace quorel::core
