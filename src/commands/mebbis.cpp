#include "commands/mebbis.hpp"

#include "core/app.hpp"
#include "core/events.hpp"
#include "core/state.hpp"
#include "mebbis/people.hpp"
#include "runtime/runtime.hpp"
#include "wire/json.hpp"
#include "zuv/person_services.hpp"

namespace quorel::commands {

runtime::awaitable<CommandReply> mebbis_apply_matches_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("mebbis_apply_matches", args);
  auto matches = a.required<std::vector<mebbis::MebbisApplyItem>>("matches");
  if (!matches) co_return std::unexpected(matches.error());
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(pool.error());
  auto job = [app, p = *pool, body = mebbis::ApplyBody{std::move(*matches)}] {
    mebbis::MebbisApplyHooks hooks;
    hooks.audit = [&](std::string_view action, nlohmann::json data) {
      core::record_local_audit(*app.state, action, std::move(data));
    };
    hooks.emit = [&](core::AppEvent event) { core::emit_app_event(app, std::move(event)); };
    hooks.refresh_merge_candidates = zuv::default_person_services().refresh_merge_candidates;
    return mebbis::apply_mebbis_matches(*p, body, hooks);
  };
  auto applied = co_await runtime::spawn_blocking(std::move(job));
  if (!applied) co_return std::unexpected(applied.error());  // "internal_error", the cause logged
  co_return std::to_string(*applied);
}

}  // namespace quorel::commands
