#include "commands/follow_up.hpp"

#include "commands/declare.hpp"
#include "core/app.hpp"
#include "core/events.hpp"
#include "plans/recompute.hpp"
#include "runtime/runtime.hpp"
#include "screens/registry.hpp"

namespace quorel::commands::detail {

runtime::awaitable<void> run_follow_up(core::AppHandle app, FollowUp steps,
                                       std::vector<std::chrono::year_month_day> days, std::optional<AuditNote> audit) {
  if (steps.recompute_days && !days.empty()) {
    // No pool yet: nothing is stored that could be computed.
    if (auto pool = app.state->pool->get(); pool && *pool) {
      auto now = (app.clock ? app.clock : runtime::system_clock())->system_now();
      auto job = [p = *pool, days = std::move(days), now] {
        for (const auto& day : days) plans::recompute_after_manual_plan(p, day, now);
      };
      co_await runtime::spawn_blocking(std::move(job));
    }
  }
  if (audit) core::record_local_audit(*app.state, audit->action, std::move(audit->data));
  if (steps.plans_updated) core::emit_app_event(app, core::event::PlansUpdated{});
  if (steps.tenant_config_updated) core::emit_app_event(app, core::event::TenantConfigUpdated{});
  if (steps.reload_screens) {
    auto registry = app.state->screen_registry->get();
    if (registry && *registry) screens::screen_registry_notify_all(**registry);
  }
}

}  // namespace quorel::commands::detail
