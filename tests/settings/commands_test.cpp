// The settings-row commands of the desktop: calendar, tolerances and the small preferences.
#include "fakes/http_server.hpp"
#include "settings/bridge.hpp"
#include "support/test_support.hpp"

namespace quorel::test {
namespace {

class SettingsCommands : public BridgeDb {};

TEST_F(SettingsCommands, WithoutADatabaseEachAnswersItsOwnWording) {
  for (const char* c : {"get_tenant_config", "set_planning_config", "set_attendance_correction",
                        "get_notification_prefs", "set_notification_prefs"}) {
    EXPECT_EQ(error(c), "pool not ready") << c;
  }
  for (const char* c : {"get_plan_filter_prefs", "set_plan_filter_prefs", "get_keep_awake", "set_keep_awake",
                        "get_polling_interval", "set_polling_interval"}) {
    EXPECT_EQ(error(c), "pool_unavailable") << c;
  }
}

TEST_F(SettingsCommands, CalendarAndTolerancesAnswerTheStoredRowRaiseOneEventAndAudit) {
  open_database();
  auto config = nlohmann::json::parse(ok("get_tenant_config"));
  EXPECT_EQ(config.size(), 19u);
  EXPECT_EQ(config["working_hours_start"], "08:00");
  EXPECT_EQ(config["working_weekdays"], 127);

  auto saved = nlohmann::json::parse(ok("set_planning_config", {{"workingHoursStart", "8:00"},
                                                                {"workingHoursEnd", "08:40"},
                                                                {"workingWeekdays", 255},
                                                                {"gridMinutes", 30}}));
  EXPECT_EQ(saved["working_hours_start"], "08:00");
  EXPECT_EQ(saved["working_weekdays"], 255);
  EXPECT_EQ(audits(), std::vector<std::string>{R"(settings.planning_config_update={"grid_minutes":30,)"
                                               R"("working_hours_end":"08:40","working_hours_start":"8:00",)"
                                               R"("working_weekdays":255})"});
  EXPECT_EQ(event_names(), std::vector<std::string>{"tenant_config_updated"});

  EXPECT_EQ(error("set_planning_config", {{"workingHoursStart", "09:00"},
                                          {"workingHoursEnd", "09:00"},
                                          {"workingWeekdays", 31},
                                          {"gridMinutes", 30}}),
            "end must be greater than start");
  EXPECT_NE(error("set_attendance_correction", {{"lateStartEnabled", true}, {"lateStartMaxMinutes", 256}})
                .find("lateStartMaxMinutes"),
            std::string::npos);
  nlohmann::json tolerances{{"lateStartEnabled", false},      {"lateStartMaxMinutes", 200},
                            {"earlyFinishEnabled", true},     {"earlyFinishMaxMinutes", 20},
                            {"earlyFinishIgnoreEducatorExit", true}, {"earlyStartEnabled", false},
                            {"earlyStartMaxMinutes", 15}};
  EXPECT_EQ(error("set_attendance_correction", tolerances), "invalid tenant format");
  EXPECT_TRUE(audits().empty());
  EXPECT_TRUE(event_names().empty());
  tolerances["lateStartMaxMinutes"] = 45;
  EXPECT_EQ(nlohmann::json::parse(ok("set_attendance_correction", tolerances))["late_start_max_minutes"], 45);
  EXPECT_EQ(event_names(), std::vector<std::string>{"tenant_config_updated"});
  EXPECT_EQ(audits().size(), 1u);
}

TEST_F(SettingsCommands, PreferencesReadBackWhatWasStored) {
  open_database();
  exec("DELETE FROM app_settings");
  EXPECT_EQ(ok("get_plan_filter_prefs"), R"({"only_entry":false,"only_planned":false})");
  // On a missing row the write still lands: the row is made first.
  EXPECT_EQ(ok("set_plan_filter_prefs", {{"onlyEntry", true}, {"onlyPlanned", false}}), "null");
  EXPECT_EQ(ok("get_plan_filter_prefs"), R"({"only_entry":true,"only_planned":false})");
  EXPECT_NE(error("set_plan_filter_prefs", {{"onlyEntry", true}}).find("onlyPlanned"), std::string::npos);

  exec("DELETE FROM app_settings");
  EXPECT_EQ(ok("set_polling_interval", {{"seconds", 0}}), "null");
  EXPECT_EQ(ok("get_polling_interval"), "1");
  EXPECT_EQ(ok("set_polling_interval", {{"seconds", 3600}}), "null");
  EXPECT_EQ(ok("get_polling_interval"), "60");
  EXPECT_NE(error("set_polling_interval", {{"seconds", 2.5}}).find("seconds"), std::string::npos);
  EXPECT_EQ(audits(), (std::vector<std::string>{R"(settings.polling_interval_update={"after":1,"before":null})",
                                                R"(settings.polling_interval_update={"after":60,"before":1})"}));

  EXPECT_EQ(ok("get_keep_awake"), "true");
  EXPECT_EQ(ok("set_keep_awake", {{"enabled", false}}), "null");
  EXPECT_EQ(ok("get_keep_awake"), "false");
  EXPECT_EQ(audits(), std::vector<std::string>{R"(settings.keep_awake_update={"enabled":false})"});

  EXPECT_EQ(ok("get_notification_prefs"), R"({"mode":"when_closed"})");
  for (const char* bad : {"ALWAYS", "Always", "", "off "}) {
    EXPECT_EQ(error("set_notification_prefs", {{"prefs", {{"mode", bad}}}}), "invalid value for mode") << bad;
  }
  EXPECT_EQ(ok("set_notification_prefs", {{"prefs", {{"mode", "off"}}}}), R"({"mode":"off"})");
  EXPECT_EQ(ok("get_notification_prefs"), R"({"mode":"off"})");
  EXPECT_EQ(audits(), std::vector<std::string>{R"(settings.notification_prefs_update={"mode":"off"})"});
}

}  // namespace
}  // namespace quorel::test

namespace quorel::test {
namespace {

TEST_F(SettingsCommands, UpdateCheckAnswersTheOfferOrNull) {
  {
    ScopedEnv none("QUOREL_UPDATE_URL", std::nullopt);
    EXPECT_TRUE(error("check_for_update").starts_with("updater builder: "));
    EXPECT_EQ(error("download_and_install_update"), "updater builder: no update feed configured (QUOREL_UPDATE_URL)");
  }
  fakes::FakeHttpServer feed;
  ScopedEnv url("QUOREL_UPDATE_URL", feed.base_url());
  ScopedEnv key("QUOREL_UPDATE_PUBKEY", "test-key");
  feed.on("GET", "/win-x64/latest.json", [](const fakes::FakeRequest&) {
    return fakes::FakeResponse::json(R"({"version":"99.0.0","minimum_version":"v98.0.0","pub_date":"2025-01-31T09:05:00+03:00"})");
  });
  EXPECT_EQ(ok("check_for_update"),
            R"({"version":"99.0.0","current_version":")" + std::string(QUOREL_VERSION) +
                R"(","notes":"","pub_date":"2025-01-31 9:05:00.0 +03:00:00","mandatory":true})");
  feed.on("GET", "/win-x64/latest.json", [](const fakes::FakeRequest&) {
    return fakes::FakeResponse::json(R"({"version":"0.0.1"})");
  });
  EXPECT_EQ(ok("check_for_update"), "null");
}

}  // namespace
}  // namespace quorel::test
