// The text of each application event as a browser reads it from /api/events and as the desktop's
// page reads it from the IPC bridge's /__ipc/events, and the client copy's reading of the former.
#include "util/calendar.hpp"
#include "client_runtime/bridge.hpp"
#include "core/events.hpp"
#include "desktop/ipc_bridge.hpp"
#include "fakes/fake_shell.hpp"
#include "web_api/fixture.hpp"

#include <cmath>
#include <limits>

namespace quorel::test {
namespace {

using namespace std::chrono;

struct EventCase {
  core::AppEvent event;
  std::string web;  // the WebEvent message
};

std::vector<EventCase> event_cases() {
  std::vector<EventCase> out;
  out.push_back({core::event::PlansUpdated{}, R"({"type":"plans_updated"})"});
  out.push_back({core::event::TenantConfigUpdated{}, R"({"type":"tenant_config_updated"})"});
  out.push_back({core::event::IndividualsSynced{3}, R"({"type":"individuals_synced","data":3})"});
  out.push_back({core::event::PersonMergeCandidatesChanged{2}, R"({"type":"person_merge_candidates_changed","data":2})"});
  out.push_back({core::event::ExternalSessionChanged{"bkds"}, R"({"type":"external_session_changed","data":{"system":"bkds"}})"});

  // Progress values built in another order come out with their keys sorted, nested ones too.
  nlohmann::ordered_json progress;
  progress["phase"] = "saat";
  progress["day"] = "2026-01-05";
  progress["index"] = 1;
  progress["total"] = 5;
  out.push_back({core::event::PlanCheckProgress{nlohmann::json::parse(progress.dump())},
                 R"({"type":"plan_check_progress","data":{"day":"2026-01-05","index":1,"phase":"saat","total":5}})"});
  out.push_back({core::event::BkdsCompareProgress{nlohmann::json::parse(R"({"step":"x","counts":{"z":1,"a":2}})")},
                 R"({"type":"bkds_compare_progress","data":{"counts":{"a":2,"z":1},"step":"x"}})"});
  out.push_back({core::event::BkdsIndividualsProgress{nlohmann::json::parse(core::bkds_individuals_retrying(2).dump())},
                 R"({"type":"bkds_individuals_progress","data":{"attempt":2,"max_attempts":3,"phase":"retrying"}})"});
  out.push_back({core::event::AutoSyncFinished{"import", "error", nlohmann::json::parse(R"({"reason":"no_provider"})")},
                 R"({"type":"auto_sync_finished","data":{"job":"import","status":"error","summary":{"reason":"no_provider"}}})"});
  out.push_back({core::event::AutoSyncFinished{"saat", "ok",
                                               nlohmann::json::parse(R"({"days":[{"z":0,"date":"d"}],"day_errors":[],"applied":4})")},
                 R"({"type":"auto_sync_finished","data":{"job":"saat","status":"ok","summary":)"
                 R"({"applied":4,"day_errors":[],"days":[{"date":"d","z":0}]}}})"});

  core::StatusTick tick;
  tick.last_poll = util::rfc3339_utc(sys_days(year(2026) / 1 / 5) + hours(9) + minutes(30) + milliseconds(250));
  tick.duration_ms = 12;
  tick.status = "ok";
  out.push_back({core::event::StatusTickEvent{tick},
                 R"({"type":"status_tick","data":{"last_poll":"2026-01-05T09:30:00.250+00:00","duration_ms":12,)"
                 R"("new_count":0,"pages_fetched":0,"status":"ok","error":null}})"});

  db::Activity a;
  a.uuid = "a1";
  a.individual_uuid = "p1";
  a.activity_type = db::ActivityType::entry;
  a.activity_time = "2026-01-05T08:00:00+03:00";
  a.manual_match_similarity_score = std::numeric_limits<double>::quiet_NaN();
  a.created_at = "c";
  a.updated_at = "u";
  out.push_back({core::event::ActivityNew{{a}},
                 R"({"type":"activity_new","data":[{"uuid":"a1","individual_uuid":"p1","activity_type":"entry",)"
                 R"("activity_time":"2026-01-05T08:00:00+03:00","is_matched_manually":false,"manuel_match_time":null,)"
                 R"("manual_match_similarity_score":null,"roi_url":null,"created_at":"c","updated_at":"u",)"
                 R"("local_inserted_at":null}]})"});
  return out;
}

TEST(StatusTickTime, TheFractionOnlyWhenThereIsOne) {
  const auto t = sys_days(year(2026) / 1 / 5) + hours(9) + minutes(30);
  EXPECT_EQ(util::rfc3339_utc(t), "2026-01-05T09:30:00+00:00");
  EXPECT_EQ(util::rfc3339_utc(t + milliseconds(250)), "2026-01-05T09:30:00.250+00:00");
  EXPECT_EQ(util::rfc3339_utc(t + microseconds(1)), "2026-01-05T09:30:00.000001+00:00");
  EXPECT_EQ(util::rfc3339_utc(t + nanoseconds(7)), "2026-01-05T09:30:00.000000007+00:00");
  // The start-up's ticks take the same form.
  auto now = core::utc_now_rfc3339();
  EXPECT_TRUE(now.ends_with("+00:00")) << now;
  EXPECT_EQ(now.find('Z'), std::string::npos) << now;
}

class EventTexts : public WebServerTest {
 protected:
  void SetUp() override {
    WebServerTest::SetUp();
    add_user("ayse", "Ayşe", "secret");
    token_ = sign_in("ayse", "secret");
  }
  std::string token_;
};

TEST_F(EventTexts, EachEventAsTheBrowserAndTheClientCopyReadIt) {
  WsClient ws;
  ASSERT_EQ(ws.connect(port_, token_), 101);
  for (const auto& c : event_cases()) {
    core::emit_via_event_hub(state_->event_hub, c.event);
    const std::string text = ws.read().value_or("<nothing>");
    EXPECT_EQ(text, c.web);
    // The client copy reads the name and the payload back (null for the unit events).
    auto read = client_runtime::parse_hub_event(text);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(read->type, core::event_name(c.event));
    EXPECT_EQ(read->data.dump(), nlohmann::json::parse(core::event_payload(c.event).dump()).dump());
  }
  // An event that cannot be written is skipped for this browser; the next one comes through.
  core::emit_via_event_hub(state_->event_hub, core::event::ExternalSessionChanged{"\xff"});
  core::emit_via_event_hub(state_->event_hub, core::event::IndividualsSynced{7});
  EXPECT_EQ(ws.read(), R"({"type":"individuals_synced","data":7})");

  EXPECT_FALSE(client_runtime::parse_hub_event(R"({"data":1})"));
  EXPECT_FALSE(client_runtime::parse_hub_event("{not json"));
}

TEST(EventTextsOnTheDesktop, ThePayloadIsTheDataAndNullForUnitEvents) {
  runtime::Runtime rt{2};
  auto state = std::make_shared<core::AppState>();
  auto shell = std::make_shared<FakeShell>();
  core::AppHandle app{state, shell, rt.executor(), runtime::system_clock()};
  TempDir dir;
  {
    auto bridge = desktop::IpcBridge::start(app, 0, dir / "data");
    ASSERT_TRUE(bridge) << bridge.error();
    const auto token = read_file((*bridge)->token_file());
    fakes::WsClient client;
    ASSERT_EQ(client.connect((*bridge)->port(), "/__ipc/events?token=" + token), 101);
    for (const auto& c : event_cases()) {
      core::emit_app_event(app, c.event);
      auto web = nlohmann::ordered_json::parse(c.web);
      nlohmann::ordered_json want;
      want["event"] = web["type"];
      want["payload"] = web.contains("data") ? web["data"] : nlohmann::ordered_json(nullptr);
      EXPECT_EQ(client.read(), want.dump());
    }
  }
  rt.shutdown();
}

}  // namespace
}  // namespace quorel::test
