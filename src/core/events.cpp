#include "core/events.hpp"

#include "core/app.hpp"
#include "audit/writer.hpp"
#include "log/log.hpp"
#include "util/calendar.hpp"
#include "screens/registry.hpp"

#include <fmt/chrono.h>

namespace quorel::core {

namespace {
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
}  // namespace

std::string_view event_name(const AppEvent& e) {
  static constexpr std::string_view names[] = {
      "activity_new",          "status_tick",           "plans_updated",
      "tenant_config_updated", "individuals_synced",    "person_merge_candidates_changed",
      "notification_raised",   "external_session_changed", "bkds_compare_progress",
      "bkds_individuals_progress", "plan_check_progress", "auto_sync_finished"};
  return names[e.index()];
}

nlohmann::ordered_json to_json(const StatusTick& t) {
  nlohmann::ordered_json j;
  j["last_poll"] = t.last_poll;
  j["duration_ms"] = t.duration_ms;
  j["new_count"] = t.new_count;
  j["pages_fetched"] = t.pages_fetched;
  j["status"] = t.status;
  j["error"] = t.error ? nlohmann::ordered_json(*t.error) : nlohmann::ordered_json(nullptr);
  return j;
}

nlohmann::ordered_json to_json(const LessonNotification& n) {
  nlohmann::ordered_json j;
  j["plan_id"] = n.plan_id;
  j["kind"] = n.kind;
  j["educator_display"] = n.educator_display;
  j["lesson_start"] = n.lesson_start;
  j["lesson_end"] = n.lesson_end;
  return j;
}

nlohmann::ordered_json event_payload(const AppEvent& e) {
  using J = nlohmann::ordered_json;
  return std::visit(
      Overloaded{
          [](const event::ActivityNew& v) {
            J arr = J::array();
            for (const auto& a : v.activities) arr.push_back(db::to_json(a));
            return arr;
          },
          [](const event::StatusTickEvent& v) { return to_json(v.tick); },
          [](const event::PlansUpdated&) { return J(nullptr); },
          [](const event::TenantConfigUpdated&) { return J(nullptr); },
          [](const event::IndividualsSynced& v) { return J(v.count); },
          [](const event::PersonMergeCandidatesChanged& v) { return J(v.count); },
          [](const event::NotificationRaised& v) { return to_json(v.notification); },
          [](const event::ExternalSessionChanged& v) {
            J j;
            j["system"] = v.system;
            return j;
          },
          [](const event::BkdsCompareProgress& v) { return J(v.value); },
          [](const event::BkdsIndividualsProgress& v) { return J(v.value); },
          [](const event::PlanCheckProgress& v) { return J(v.value); },
          [](const event::AutoSyncFinished& v) {
            J j;
            j["job"] = v.job;
            j["status"] = v.status;
            j["summary"] = J(v.summary);
            return j;
          },
      },
      e);
}

nlohmann::ordered_json bkds_individuals_phase(std::string_view phase) {
  nlohmann::ordered_json j;
  j["phase"] = phase;
  return j;
}

nlohmann::ordered_json bkds_individuals_retrying(std::uint32_t attempt) {
  nlohmann::ordered_json j;
  j["attempt"] = attempt;
  j["max_attempts"] = 3;
  j["phase"] = "retrying";
  return j;
}

void emit_app_event(const AppHandle& app, AppEvent event) {
  if (app.shell) {
    try {
      app.shell->emit(event_name(event), event_payload(event).dump());
    } catch (...) {
      // the shell's errors are dropped
    }
  }
  if (!app.state) return;
  app.state->events.send(std::move(event));
}

void emit_via_event_hub(const EventHub& hub, AppEvent event) {
  if (hub.app) {
    emit_app_event(*hub.app, std::move(event));
    return;
  }
  hub.events.send(std::move(event));
}

AppPort app_port(const AppHandle& app) {
  return AppPort{app.executor, app.clock, [app](AppEvent event) { emit_app_event(app, std::move(event)); }};
}

void emit_status_tick(const AppHandle& app, StatusTick tick) {
  emit_app_event(app, event::StatusTickEvent{std::move(tick)});
}

void emit_activity_new(const AppHandle& app, std::vector<db::Activity> activities) {
  emit_app_event(app, event::ActivityNew{std::move(activities)});
}

void emit_auto_sync_finished(const AppHandle& app, std::string job, std::string status, nlohmann::json summary) {
  emit_app_event(app, event::AutoSyncFinished{std::move(job), std::move(status), std::move(summary)});
}

runtime::awaitable<void> notify_plans_changed(AppHandle app) {
  emit_app_event(app, event::PlansUpdated{});
  if (!app.state) co_return;
  auto registry = app.state->screen_registry->get();
  if (registry && *registry) screens::screen_registry_notify_all(**registry);
}

namespace {
void emit_desktop_progress(const AppHandle& app, std::string_view name, std::string_view phase,
                           std::string_view message) {
  if (!app.shell) return;
  try {
    nlohmann::ordered_json j;
    j["message"] = message;
    j["phase"] = phase;
    app.shell->emit(name, j.dump());
  } catch (...) {
  }
}
}  // namespace

void emit_wecos_login_progress(const AppHandle& app, std::string_view phase, std::string_view message) {
  emit_desktop_progress(app, "wecos_login_progress", phase, message);
}

void emit_mebbis_scrape_progress(const AppHandle& app, std::string_view phase, std::string_view message) {
  emit_desktop_progress(app, "mebbis_scrape_progress", phase, message);
}

std::function<void(nlohmann::json)> bkds_individuals_progress_callback(AppHandle app) {
  return [app = std::move(app)](nlohmann::json value) {
    emit_app_event(app, event::BkdsIndividualsProgress{std::move(value)});
  };
}

std::string join_error_message(std::string_view error) { return fmt::format("join_error: {}", error); }

std::string utc_now_rfc3339() { return util::rfc3339_utc(std::chrono::system_clock::now()); }

void send_audit_entry(const runtime::Sender<audit::AuditEntry>& sender, std::optional<std::int64_t> actor_id,
                      std::optional<std::string> actor_username, std::string_view action, nlohmann::json details) {
  sender.send(audit::AuditEntry{audit::audit_timestamp(std::chrono::system_clock::now()), actor_id, std::move(actor_username), std::string(action),
                                std::move(details)});
}

void record_audit(const std::optional<runtime::Sender<audit::AuditEntry>>& sender, std::int64_t user_id,
                  bool via_client, std::string_view action, nlohmann::json details) {
  if (!sender) return;
  if (via_client && details.is_object()) details["via"] = "client";
  send_audit_entry(*sender, user_id, std::nullopt, action, std::move(details));
}

void record_local_audit(const AppState& state, std::string_view action, nlohmann::json details) {
  // Both reads are short slot reads and the channel never waits, so this runs in the caller
  // without holding it up.
  auto session = state.local_session->get();
  auto sender = state.audit_sender->get();
  if (!sender) return;
  send_audit_entry(*sender, session ? std::optional(session->user_id) : std::nullopt,
                   session ? std::optional(session->username) : std::nullopt, action, std::move(details));
}

}  // namespace quorel::core
