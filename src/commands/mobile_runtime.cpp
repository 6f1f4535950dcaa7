#include "commands/mobile_runtime.hpp"
#include "core/app.hpp"

#include "accounts/login_limiter.hpp"
#include "accounts/settings.hpp"
#include "cloud/endpoints.hpp"
#include "commands/setup.hpp"
#include "db/pool.hpp"
#include "db/queries/settings_rows.hpp"
#include "lan_server/presence.hpp"
#include "log/log.hpp"
#include "mobile/mdns.hpp"
#include "mobile/producer.hpp"
#include "mobile/server_key.hpp"
#include "mobile/shared.hpp"
#include "net/http_client.hpp"
#include "net/lan_ip.hpp"
#include "platform/paths.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"

#include <openssl/crypto.h>

namespace quorel::commands {

namespace {

const std::string& mobile_runtime_target() {
  static const std::string t = log::target("mobile::runtime");
  return t;
}

// Signals the stop and drops the signal: the producer ends at its next look at it.
void stop_mobile_producer(core::AppState& state) {
  if (auto stop = state.mobile_producer_stop->take(); stop && *stop) (*stop)->signal();
}

struct ProducerStart {
  mobile::MobileProducerArgs args;
  bool linked = false;
};

// What the producer runs with: the stored link, the desktop secret and the phones' request
// context. Blocking.
std::expected<ProducerStart, std::string> prepare_mobile_producer(const core::AppHandle& app,
                                                                  const std::shared_ptr<db::Pool>& pool,
                                                                  const config::Key32& master) {
  ProducerStart out;
  auto link = db::select_mobile_link(*pool);
  if (!link) return std::unexpected(link.error());
  if (!*link) return out;
  auto key = mobile::load_mobile_e2e_key(*pool, master);
  if (!key) return std::unexpected(key.error());
  auto service = std::make_shared<mobile::MobileServiceContext>();
  service->pool = pool;
  service->push.base_url = cloud::mobile_service_url();
  // An unreadable tenant leaves the push registrations with an empty one.
  service->push.tenant = db::load_tenant(*pool).value_or(std::string());
  if (auto signing = setup_context().signing_key) service->push.signing_key = *signing;
  try {
    service->push.http = std::make_shared<net::HttpClient>();
  } catch (const std::exception& e) {
    OPENSSL_cleanse(key->secret.data(), key->secret.size());
    return std::unexpected(std::string(e.what()));
  }
  service->login_limiter = std::make_shared<accounts::LoginRateLimiter>(5, std::chrono::seconds(900));
  if (auto shared = app.state->mobile_shared->get(); shared && *shared) service->day_cache = (*shared)->day_cache;
  service->clock = app.clock ? app.clock : runtime::system_clock();
  service->audit = app.state->audit_sender->get();
  service->auto_compute = app.state->auto_compute;
  out.args.link = std::move(**link);
  std::copy(key->secret.begin(), key->secret.end(), out.args.desktop_secret.begin());
  OPENSSL_cleanse(key->secret.data(), key->secret.size());
  out.args.events = app.state->events;
  out.args.service = std::move(service);
  out.linked = true;
  return out;
}

struct PublisherStart {
  std::string access_code;
  std::string fingerprint;
  std::uint16_t port = 0;
  std::optional<std::string> presence_url;
  bool linked = false;
};

// Blocking.
std::expected<PublisherStart, std::string> prepare_mobile_publishers(const std::shared_ptr<db::Pool>& pool,
                                                                      const config::Key32& master) {
  PublisherStart out;
  auto link = db::select_mobile_link(*pool);
  if (!link) return std::unexpected(link.error());
  if (!*link) return out;
  auto settings = accounts::load_app_settings(*pool);
  if (!settings) return std::unexpected(settings.error().to_string());
  auto key = mobile::load_mobile_e2e_key(*pool, master);
  if (!key) return std::unexpected(key.error());
  OPENSSL_cleanse(key->secret.data(), key->secret.size());
  out.access_code = (*link)->access_code;
  out.fingerprint = mobile::mobile_key_fingerprint(key->public_key);
  // --lan-port moves the LAN server, and with it what is announced.
  out.port = platform::run_overrides().lan_port.value_or(settings->desktop_port);
  out.presence_url = settings->presence_url;
  out.linked = true;
  return out;
}

}  // namespace

runtime::awaitable<void> stop_presence_publisher(core::AppState& state) {
  auto guard = co_await state.mobile_runtime_lock->lock();
  stop_mobile_producer(state);
  core::stop_mobile_publishers(state);
}

runtime::awaitable<std::expected<void, std::string>> restart_mobile_publishers(core::AppHandle app,
                                                                               const runtime::AsyncMutex::Guard&) {
  auto& state = *app.state;
  core::stop_mobile_publishers(state);
  auto pool = core::held_pool(state);
  if (!pool) co_return std::unexpected(pool.error());
  auto master = state.master_key->get();
  if (!master) co_return std::unexpected(std::string("master_key_unavailable"));
  auto prepare = [p = *pool, m = *master] { return prepare_mobile_publishers(p, m); };
  auto prepared = co_await runtime::spawn_blocking(std::move(prepare));
  if (!prepared) co_return std::unexpected(prepared.error());
  if (!prepared->linked) co_return std::expected<void, std::string>{};
  auto lan_ip = state.lan_ip->get();
  if (!lan_ip || !*lan_ip) co_return std::expected<void, std::string>{};

  // The advertiser withdraws its records by itself once its stop is signalled, so only the stop
  // is kept; the presence publisher is aborted instead.
  auto advertiser = mobile::spawn_mdns_advertiser(app.executor, prepared->fingerprint, prepared->port, *lan_ip);
  if (auto old = state.mobile_stop->replace(std::move(advertiser.stop)); old && *old) (*old)->signal();

  if (prepared->presence_url && !prepared->presence_url->empty()) {
    auto task = runtime::spawn(app.executor,
                               lan_server::run_presence_publisher(app.executor, *prepared->presence_url,
                                                                  prepared->access_code, *lan_ip, prepared->port));
    if (auto old = state.mobile_task->replace(std::move(task))) old->abort();
  }
  co_return std::expected<void, std::string>{};
}

runtime::awaitable<std::expected<void, std::string>> start_mobile_runtime(core::AppHandle app) {
  auto& state = *app.state;
  auto guard = co_await state.mobile_runtime_lock->lock();
  stop_mobile_producer(state);
  core::stop_mobile_publishers(state);
  auto pool = core::held_pool(state);
  if (!pool) co_return std::unexpected(pool.error());
  auto master = state.master_key->get();
  if (!master) co_return std::unexpected(std::string("master_key_unavailable"));
  auto prepare = [app, p = *pool, m = *master] { return prepare_mobile_producer(app, p, m); };
  auto prepared = co_await runtime::spawn_blocking(std::move(prepare));
  if (!prepared) co_return std::unexpected(prepared.error());
  if (!prepared->linked) co_return std::expected<void, std::string>{};
  auto stop = mobile::spawn_mobile_producer(app.executor, std::move(prepared->args));
  if (auto old = state.mobile_producer_stop->replace(std::move(stop)); old && *old) (*old)->signal();
  auto restarted = restart_mobile_publishers(app, guard);
  if (auto r = co_await std::move(restarted); !r) {
    // The producer runs on without the publishers; the failure must leave a trace.
    log::warn(mobile_runtime_target(), "mobile publishers restart failed: " + r.error());
  }
  co_return std::expected<void, std::string>{};
}

}  // namespace quorel::commands
