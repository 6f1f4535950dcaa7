// Small operations the web API's handlers share: the audit recorder and event sink of a
// request, the uuid of a person created through the web, the common default lesson kind of a
// plan's students, and the follow-ups of service-catalogue changes and BKDS progress.
#pragma once

#include "core/events.hpp"
#include "people/person.hpp"
#include "web_api/sessions.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace quorel::web_api {

struct WebServerState;

// Queues the audit entry of a request: the session's user as actor; object data gains
// "via": "client" when a client-mode desktop made the call. Never fails.
void record_web_audit(const WebServerState& state, const WebSession& session, std::string_view action,
                      nlohmann::json data);

// Raises the event through the desktop when the server runs inside it, else onto the broadcast.
void emit_web_event(const WebServerState& state, core::AppEvent event);

using people::local_person_uuid;

// The lesson kind a plan takes from its students' default lesson kinds: the one id that every
// student who has an existing default agrees on; none when they differ, when no student has one,
// or when nothing exists.
std::optional<std::int64_t> common_default_lesson_kind(std::span<const std::optional<std::int64_t>> defaults,
                                                       const std::set<std::int64_t>& existing_kinds);

// After a change of the service catalogue: "plans_updated", then every running screen producer
// is woken to recompute (none without a registry).
void notify_services_changed(const WebServerState& state);

// The progress callbacks of the BKDS comparison and people fetch: the value as the payload of
// "bkds_compare_progress" or "bkds_individuals_progress".
void emit_bkds_compare_progress(const WebServerState& state, nlohmann::json value);
void emit_bkds_individuals_progress(const WebServerState& state, nlohmann::json value);

}  // namespace quorel::web_api
