#include "web_api/mebbis.hpp"

#include "commands/mebbis.hpp"
#include "core/events.hpp"
#include "mebbis/people.hpp"
#include "mebbis/records.hpp"
#include "web_api/responses.hpp"
#include "web_api/state.hpp"
#include "web_api/web_form.hpp"
#include "zuv/person_services.hpp"

namespace quorel::web_api {

void register_mebbis_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  // The answer is a generic value: both lists under their names, keys sorted in every object.
  register_shaped_pool_step_route<commands::MebbisMatchPersons, &mebbis::load_match_persons>(
      router, state, &mebbis::write_match_persons, &internal_read_error);
  // Its own handler: the apply writes its records and raises its events through hooks that are
  // each side's (the session's audit, the hub's events).
  register_route_of<commands::MebbisApplyMatches, mebbis::ApplyBody>(
      router, state,
      [](const WebServerState& s, const WebSession& session, mebbis::ApplyBody body) {
        mebbis::MebbisApplyHooks hooks;
        hooks.audit = [&](std::string_view action, nlohmann::json data) {
          core::record_audit(s.audit_sender->get(), session.user_id, session.via_client, action, std::move(data));
        };
        hooks.emit = [&](core::AppEvent event) { core::emit_via_event_hub(s.event_hub, std::move(event)); };
        hooks.refresh_merge_candidates = zuv::default_person_services().refresh_merge_candidates;
        return json_or_internal_error(mebbis::apply_mebbis_matches(*s.pool, body, hooks));
      });
}

}  // namespace quorel::web_api
