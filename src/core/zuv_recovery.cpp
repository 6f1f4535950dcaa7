#include "core/zuv_recovery.hpp"

#include "core/events.hpp"
#include "core/state.hpp"

namespace quorel::core {

zuv::RecoveryContext zuv_recovery_context(const AppHandle& app, std::shared_ptr<db::Pool> pool, config::Key32 master_key,
                                          PollerStarters starters, zuv::ScanEnvironment scan) {
  zuv::RecoveryContext c;
  c.pool = pool;
  c.master_key = master_key;
  c.http = zuv::recovery_http_client();
  c.scan = std::move(scan);
  c.setup_lock = app.state->setup_lock;
  auto shared_starters = std::make_shared<const PollerStarters>(std::move(starters));
  c.restart_pollers = [app, pool, shared_starters](std::shared_ptr<zuv::ApiClient> client) {
    return restart_pollers(std::move(client), app, pool, *shared_starters);
  };
  c.audit = [state = app.state](std::string_view action, nlohmann::json data) {
    record_local_audit(*state, action, std::move(data));
  };
  c.status_error = [app](std::string text) {
    StatusTick tick;
    tick.last_poll = utc_now_rfc3339();
    tick.status = "error";
    tick.error = std::move(text);
    emit_status_tick(app, std::move(tick));
  };
  return c;
}

runtime::TaskHandle start_zuv_recovery(const AppHandle& app, std::shared_ptr<db::Pool> pool, config::Key32 master_key,
                                       PollerStarters starters) {
  auto context =
      std::make_shared<const zuv::RecoveryContext>(zuv_recovery_context(app, std::move(pool), master_key, std::move(starters)));
  return runtime::spawn(app.executor, zuv::periodic_zuv_recovery(std::move(context), app.clock));
}

}  // namespace quorel::core
