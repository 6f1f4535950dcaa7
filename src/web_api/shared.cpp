#include "web_api/shared.hpp"

#include "screens/registry.hpp"
#include "web_api/state.hpp"

namespace quorel::web_api {

void record_web_audit(const WebServerState& state, const WebSession& session, std::string_view action,
                      nlohmann::json data) {
  core::record_audit(state.audit_sender->get(), session.user_id, session.via_client, action, std::move(data));
}

void emit_web_event(const WebServerState& state, core::AppEvent event) {
  core::emit_via_event_hub(state.event_hub, std::move(event));
}

std::optional<std::int64_t> common_default_lesson_kind(std::span<const std::optional<std::int64_t>> defaults,
                                                       const std::set<std::int64_t>& existing_kinds) {
  if (defaults.empty() || existing_kinds.empty()) return std::nullopt;
  std::optional<std::int64_t> candidate;
  for (const auto& d : defaults) {
    if (!d || !existing_kinds.contains(*d)) continue;
    if (!candidate) {
      candidate = *d;
    } else if (*candidate != *d) {
      return std::nullopt;
    }
  }
  return candidate;
}

void notify_services_changed(const WebServerState& state) {
  emit_web_event(state, core::event::PlansUpdated{});
  auto registry = state.screen_registry->get();
  if (registry && *registry) screens::screen_registry_notify_all(**registry);
}

void emit_bkds_compare_progress(const WebServerState& state, nlohmann::json value) {
  emit_web_event(state, core::event::BkdsCompareProgress{std::move(value)});
}

void emit_bkds_individuals_progress(const WebServerState& state, nlohmann::json value) {
  emit_web_event(state, core::event::BkdsIndividualsProgress{std::move(value)});
}

}  // namespace quorel::web_api
