// The application events pushed to the user interfaces, and the one way to raise them.
#pragma once

#include "audit/entry.hpp"
#include "db/activity.hpp"
#include "runtime/sync.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorel::core {

struct AppHandle;
struct AppState;

// The status of one activity poll.
struct StatusTick {
  std::string last_poll;
  std::int64_t duration_ms = 0;
  std::uint64_t new_count = 0;
  std::uint32_t pages_fetched = 0;
  std::string status;
  std::optional<std::string> error;
};

// A lesson notification of the mobile watcher.
struct LessonNotification {
  std::int64_t plan_id = 0;
  std::string kind;  // "educator_absent" or "no_checkout"
  std::string educator_display;
  std::string lesson_start;
  std::string lesson_end;
};

namespace event {
struct ActivityNew { std::vector<db::Activity> activities; };
struct StatusTickEvent { StatusTick tick; };
struct PlansUpdated {};
struct TenantConfigUpdated {};
struct IndividualsSynced { std::uint64_t count = 0; };
struct PersonMergeCandidatesChanged { std::uint64_t count = 0; };
struct NotificationRaised { LessonNotification notification; };
struct ExternalSessionChanged { std::string system; };  // "wecos" or "bkds"
struct BkdsCompareProgress { nlohmann::json value; };
struct BkdsIndividualsProgress { nlohmann::json value; };
struct PlanCheckProgress { nlohmann::json value; };
struct AutoSyncFinished {
  std::string job;
  std::string status;
  nlohmann::json summary;
};
}  // namespace event

using AppEvent = std::variant<event::ActivityNew, event::StatusTickEvent, event::PlansUpdated,
                              event::TenantConfigUpdated, event::IndividualsSynced,
                              event::PersonMergeCandidatesChanged, event::NotificationRaised,
                              event::ExternalSessionChanged, event::BkdsCompareProgress,
                              event::BkdsIndividualsProgress, event::PlanCheckProgress,
                              event::AutoSyncFinished>;

// The name under which the interfaces receive the event.
std::string_view event_name(const AppEvent& e);
// The payload the interfaces receive as the event's data.
nlohmann::ordered_json event_payload(const AppEvent& e);
nlohmann::ordered_json to_json(const StatusTick& t);
nlohmann::ordered_json to_json(const LessonNotification& n);

// The "bkds_individuals_progress" payload: members in the order of their names.
nlohmann::ordered_json bkds_individuals_phase(std::string_view phase);
nlohmann::ordered_json bkds_individuals_retrying(std::uint32_t attempt);

// Delivers the event to the webviews first, then onto AppState.events. Never fails.
void emit_app_event(const AppHandle& app, AppEvent event);
void emit_status_tick(const AppHandle& app, StatusTick tick);
void emit_activity_new(const AppHandle& app, std::vector<db::Activity> activities);
void emit_auto_sync_finished(const AppHandle& app, std::string job, std::string status, nlohmann::json summary);
// Raises "plans_updated", then asks every running screen to recompute.
runtime::awaitable<void> notify_plans_changed(AppHandle app);

// Desktop-only progress events of the browser-driven jobs (never on the broadcast).
void emit_wecos_login_progress(const AppHandle& app, std::string_view phase, std::string_view message);
void emit_mebbis_scrape_progress(const AppHandle& app, std::string_view phase, std::string_view message);

// The progress callback of the BKDS individuals fetch: each call raises
// "bkds_individuals_progress" with the value unchanged.
std::function<void(nlohmann::json)> bkds_individuals_progress_callback(AppHandle app);

// "join_error: " + the error's text.
std::string join_error_message(std::string_view error);

// Queues one audit entry with the signed-in local user as actor; never waits, never fails.
void record_local_audit(const AppState& state, std::string_view action, nlohmann::json details);

// Builds one audit entry from the values given (time stamp taken now) and queues it; a closed
// channel drops it.
void send_audit_entry(const runtime::Sender<audit::AuditEntry>& sender, std::optional<std::int64_t> actor_id,
                      std::optional<std::string> actor_username, std::string_view action, nlohmann::json details);

// The web API's recorder: the web user's id as actor, no name; details of a request relayed by a
// client-mode copy gain "via": "client" when they are an object. Nothing without a sender.
void record_audit(const std::optional<runtime::Sender<audit::AuditEntry>>& sender, std::int64_t user_id,
                  bool via_client, std::string_view action, nlohmann::json details);

// The current UTC time as a status tick's last_poll writes it (util::rfc3339_utc: "+00:00", a
// fraction of 3, 6 or 9 digits only when there is one).
std::string utc_now_rfc3339();

}  // namespace quorel::core
