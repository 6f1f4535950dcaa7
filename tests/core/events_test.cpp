#include "core/app.hpp"
#include "core/events.hpp"
#include "platform/shell.hpp"

#include <gtest/gtest.h>

using namespace quorel;
using namespace quorel::core;

namespace {

db::Activity sample_activity() {
  db::Activity a;
  a.uuid = "a-1";
  a.individual_uuid = "p-1";
  a.activity_type = db::ActivityType::exit;
  a.activity_time = "2026-12-15T09:00:00+03:00";
  a.is_matched_manually = true;
  a.manual_match_time = "2026-12-15T09:01:00+03:00";
  a.manual_match_similarity_score = 0.875;
  a.roi_url = std::nullopt;
  a.created_at = "2026-12-15T06:00:00Z";
  a.updated_at = "2026-12-15T06:00:01Z";
  a.local_inserted_at = "2026-12-15 06:00:02";
  return a;
}

}  // namespace

TEST(AppEvent, NamesAndPayloadsAreExact) {
  StatusTick tick{"2026-12-15T09:00:00+03:00", 42, 3, 1, "ok", std::nullopt};
  StatusTick failed{"t", -1, 0, 0, "error", "bağlantı kurulamadı"};
  LessonNotification note{7, "educator_absent", "Ayşe Y.", "2026-12-15T10:00:00+03:00", "2026-12-15T10:40:00+03:00"};
  struct Case {
    AppEvent event;
    std::string name;
    std::string payload;
  };
  std::vector<Case> cases = {
      {event::ActivityNew{{sample_activity()}}, "activity_new",
       R"([{"uuid":"a-1","individual_uuid":"p-1","activity_type":"exit","activity_time":"2026-12-15T09:00:00+03:00",)"
       R"("is_matched_manually":true,"manuel_match_time":"2026-12-15T09:01:00+03:00","manual_match_similarity_score":0.875,)"
       R"("roi_url":null,"created_at":"2026-12-15T06:00:00Z","updated_at":"2026-12-15T06:00:01Z","local_inserted_at":"2026-12-15 06:00:02"}])"},
      {event::StatusTickEvent{tick}, "status_tick",
       R"({"last_poll":"2026-12-15T09:00:00+03:00","duration_ms":42,"new_count":3,"pages_fetched":1,"status":"ok","error":null})"},
      {event::StatusTickEvent{failed}, "status_tick",
       R"({"last_poll":"t","duration_ms":-1,"new_count":0,"pages_fetched":0,"status":"error","error":"bağlantı kurulamadı"})"},
      {event::PlansUpdated{}, "plans_updated", "null"},
      {event::TenantConfigUpdated{}, "tenant_config_updated", "null"},
      {event::IndividualsSynced{12}, "individuals_synced", "12"},
      {event::PersonMergeCandidatesChanged{0}, "person_merge_candidates_changed", "0"},
      {event::NotificationRaised{note}, "notification_raised",
       R"({"plan_id":7,"kind":"educator_absent","educator_display":"Ayşe Y.","lesson_start":"2026-12-15T10:00:00+03:00","lesson_end":"2026-12-15T10:40:00+03:00"})"},
      {event::ExternalSessionChanged{"wecos"}, "external_session_changed", R"({"system":"wecos"})"},
      {event::BkdsCompareProgress{nlohmann::json{{"step", 2}, {"a", true}}}, "bkds_compare_progress",
       R"({"a":true,"step":2})"},
      {event::BkdsIndividualsProgress{bkds_individuals_retrying(2)}, "bkds_individuals_progress",
       R"({"attempt":2,"max_attempts":3,"phase":"retrying"})"},
      {event::BkdsIndividualsProgress{bkds_individuals_phase("zuv_list")}, "bkds_individuals_progress",
       R"({"phase":"zuv_list"})"},
      {event::PlanCheckProgress{nlohmann::json{{"phase", "source"}, {"index", 1}}}, "plan_check_progress",
       R"({"index":1,"phase":"source"})"},
      {event::AutoSyncFinished{"lila_import", "ok", nlohmann::json{{"imported", 4}}}, "auto_sync_finished",
       R"({"job":"lila_import","status":"ok","summary":{"imported":4}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(event_name(c.event), c.name);
    EXPECT_EQ(event_payload(c.event).dump(), c.payload) << c.name;
  }
}

TEST(EmitAppEvent, WindowFirstThenBroadcastAndNeverFails) {
  auto state = std::make_shared<AppState>();
  auto shell = platform::make_headless_shell();
  AppHandle app{state, shell, {}, nullptr};

  // Nobody subscribes yet: the window still gets it, the broadcast drops it.
  emit_app_event(app, event::PlansUpdated{});
  auto rx = state->events.subscribe();
  emit_app_event(app, event::IndividualsSynced{5});

  const auto* rec = platform::headless_record(*shell);
  ASSERT_NE(rec, nullptr);
  ASSERT_EQ(rec->emitted.size(), 2u);
  EXPECT_EQ(rec->emitted[0], (std::pair<std::string, std::string>{"plans_updated", "null"}));
  EXPECT_EQ(rec->emitted[1], (std::pair<std::string, std::string>{"individuals_synced", "5"}));

  auto got = rx.try_recv();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(event_name(*got), "individuals_synced");
  EXPECT_EQ(rx.try_recv().error().kind, runtime::RecvError::Kind::empty) << "the early event must not linger";
}

TEST(EmitAppEvent, DesktopOnlyProgressNeverReachesTheBroadcast) {
  auto state = std::make_shared<AppState>();
  auto shell = platform::make_headless_shell();
  AppHandle app{state, shell, {}, nullptr};
  auto rx = state->events.subscribe();
  emit_wecos_login_progress(app, "login", "giriş yapılıyor");
  emit_mebbis_scrape_progress(app, "page", "sayfa 2");
  const auto* rec = platform::headless_record(*shell);
  ASSERT_EQ(rec->emitted.size(), 2u);
  EXPECT_EQ(rec->emitted[0].first, "wecos_login_progress");
  EXPECT_EQ(rec->emitted[0].second, R"({"message":"giriş yapılıyor","phase":"login"})");
  EXPECT_EQ(rec->emitted[1].first, "mebbis_scrape_progress");
  EXPECT_EQ(rx.try_recv().error().kind, runtime::RecvError::Kind::empty);

  auto progress = bkds_individuals_progress_callback(app);
  progress(bkds_individuals_phase("checking"));
  auto got = rx.try_recv();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(event_payload(*got).dump(), R"({"phase":"checking"})");
}

TEST(EventHub, WithoutWindowGoesStraightToTheBroadcast) {
  auto state = std::make_shared<AppState>();
  EventHub hub{std::nullopt, state->events};
  emit_via_event_hub(hub, event::TenantConfigUpdated{});  // nobody listens: dropped silently
  auto rx = state->events.subscribe();
  emit_via_event_hub(hub, event::PersonMergeCandidatesChanged{3});
  auto got = rx.try_recv();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(event_name(*got), "person_merge_candidates_changed");
}

TEST(Audit, LocalAuditCarriesTheSignedInUserOrNone) {
  AppState state;
  record_local_audit(state, "plan.create", nlohmann::json{{"id", 1}});  // no writer yet: dropped

  auto [tx, rx] = runtime::unbounded_channel<audit::AuditEntry>();
  state.audit_sender->set(tx);
  record_local_audit(state, "plan.create", nlohmann::json{{"id", 1}});
  state.local_session->set(LocalSession{"ayse", 4});
  record_local_audit(state, "plan.delete", nlohmann::json{{"id", 2}});

  auto first = rx.try_recv();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->actor_id);
  EXPECT_FALSE(first->actor_username);
  EXPECT_EQ(first->event, "plan.create");
  auto second = rx.try_recv();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->actor_id, 4);
  EXPECT_EQ(second->actor_username, "ayse");
  EXPECT_EQ(second->data, (nlohmann::json{{"id", 2}}));
  EXPECT_TRUE(second->ts.ends_with("+00:00")) << second->ts;
  EXPECT_FALSE(rx.try_recv()) << "the entry recorded before the writer existed must be dropped";
}

TEST(Events, JoinErrorMessage) { EXPECT_EQ(join_error_message("task 3 panicked"), "join_error: task 3 panicked"); }
