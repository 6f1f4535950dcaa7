// The catalogue commands through the loopback command bridge, over a real migrated database.
#include "audit/entry.hpp"
#include "comparison/bridge_fixture.hpp"
#include "core/app.hpp"
#include "db/queries/catalog.hpp"
#include "desktop/ipc_bridge.hpp"
#include "fakes/fake_shell.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"
#include "screens/registry.hpp"

#include <nlohmann/json.hpp>

namespace quorel::test {
namespace {

using namespace std::chrono_literals;

class CatalogueCommands : public BridgeDayDb {
 protected:
  void SetUp() override {
    BridgeDayDb::SetUp();
    // 20:59 UTC is still the 10th at +03:00.
    clock->set_system_now(std::chrono::sys_days{kDay} + 20h + 59min);
    state->auto_compute->set(queue.first);
    seed_lesson_kinds(*pool_);
  }
  std::vector<std::chrono::year_month_day> queued() {
    std::vector<std::chrono::year_month_day> out;
    while (auto d = queue.second.try_recv()) out.push_back(*d);
    return out;
  }

  std::pair<runtime::Sender<std::chrono::year_month_day>, runtime::Receiver<std::chrono::year_month_day>> queue =
      runtime::unbounded_channel<std::chrono::year_month_day>();
};

TEST_F(CatalogueCommands, WithoutADatabaseEveryCommandAnswersPoolUnavailableWhateverItsArguments) {
  for (const char* command : {"list_services", "create_service", "update_service", "delete_service",
                              "list_lesson_kinds", "create_lesson_kind", "update_lesson_kind", "delete_lesson_kind"}) {
    EXPECT_EQ(error(command, {{"name", 5}}), "pool_unavailable") << command;
  }
}

// The service-tracking screens show the services: a change wakes them, as from the web.
TEST_F(CatalogueCommands, ServiceWritesAuditTheRequestAsSentRaisePlansUpdatedAndWakeTheScreens) {
  open_database();
  auto registry = std::make_shared<screens::ScreenRegistry>(pool_, "kurum", config::Key32{});
  state->screen_registry->set(registry);
  EXPECT_EQ(ok("create_service", {{"name", "Kuzey Hattı"}, {"note", "   "}}), "1");
  EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM services WHERE note IS NULL"), 1);
  EXPECT_EQ(ok("create_service", {{"name", "  Güney  "}, {"color", "sky"}}), "2");
  auto logged = audits();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[1].event, "service.create");
  EXPECT_EQ(logged[1].data.dump(), R"({"color":"sky","id":2,"name":"  Güney  "})");
  EXPECT_EQ(plans_updated(), 2u);
  EXPECT_EQ(registry->notifications.load(), 2u);

  EXPECT_EQ(error("update_service", {{"id", 1}, {"name", "Kuzey Hattı"}, {"color", "Teal"}, {"active", true}}),
            "invalid_color");
  EXPECT_EQ(error("update_service", {{"id", 1}, {"name", "Güney"}, {"active", true}}), "name_taken");
  EXPECT_EQ(error("update_service", {{"id", 9}, {"name", "Yok"}, {"active", true}}), "not found: service 9 not found");
  EXPECT_TRUE(audits().empty());
  EXPECT_EQ(plans_updated(), 0u);
  EXPECT_EQ(registry->notifications.load(), 2u);

  EXPECT_EQ(ok("update_service", {{"id", 1}, {"name", "Kuzey"}, {"active", false}}), "null");
  EXPECT_EQ(audits().at(0).data.dump(), R"({"active":false,"color":null,"id":1,"name":"Kuzey"})");
  EXPECT_EQ(ok("list_services", nlohmann::json::object()),
            R"([{"id":1,"name":"Kuzey","color":null,"note":null,"active":false},)"
            R"({"id":2,"name":"Güney","color":"sky","note":null,"active":true}])");

  person("e1", 2);
  person("s1", 1);
  auto lesson = plan("10:00", "e1", {"s1"});
  exec("UPDATE plan_students SET service_id = 2 WHERE plan_id = ?1", lesson);
  EXPECT_EQ(error("delete_service", {{"id", 2}}), "service_in_use");
  EXPECT_EQ(ok("delete_service", {{"id", 1}}), "null");
  EXPECT_EQ(audits().at(0).data.dump(), R"({"id":1})");
  EXPECT_EQ(plans_updated(), 2u);
  EXPECT_EQ(registry->notifications.load(), 4u);
}

TEST_F(CatalogueCommands, AKindsFlagChangeQueuesTodayAndALooksChangeQueuesNothing) {
  open_database();
  EXPECT_EQ(ok("create_lesson_kind", {{"name", " Yüzme"}, {"cameraCheck", true}, {"flexible", false}}), "5");
  auto created = audits();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].data.dump(),
            R"({"break_minutes":null,"camera_check":true,"color":null,"color_absent":null,"color_incomplete":null,)"
            R"("color_on_time":null,"flexible":false,"id":5,"name":" Yüzme"})");

  nlohmann::json update{{"id", 5}, {"name", "Yüzme"}, {"cameraCheck", true}, {"flexible", false},
                        {"colorAbsent", "#FF0000"}, {"active", true}};
  EXPECT_EQ(ok("update_lesson_kind", update), "null");
  EXPECT_TRUE(queued().empty());

  update["cameraCheck"] = false;
  EXPECT_EQ(ok("update_lesson_kind", update), "null");
  auto days = queued();
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(days[0], kDay);
  EXPECT_EQ(audits().back().data.dump(),
            R"({"active":true,"break_minutes":null,"camera_check":false,"color":null,"color_absent":"#FF0000",)"
            R"("color_incomplete":null,"color_on_time":null,"flexible":false,"id":5,"name":"Yüzme"})");
  EXPECT_EQ(value<std::string>("SELECT color_absent FROM lesson_kinds WHERE id = 5"), "#ff0000");
  EXPECT_EQ(plans_updated(), 3u);

  EXPECT_EQ(error("update_lesson_kind", {{"id", 1}, {"name", "BKDS"}, {"cameraCheck", true}, {"flexible", false},
                                         {"active", false}}),
            "default_kind_locked");
  EXPECT_EQ(error("update_lesson_kind", {{"id", 5}, {"name", "BKDS"}, {"cameraCheck", true}, {"flexible", false},
                                         {"active", true}})
                .get<std::string>()
                .rfind("UNIQUE constraint failed", 0),
            0u);
  EXPECT_EQ(error("delete_lesson_kind", {{"id", 4}}), "builtin_delete_locked");
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(plans_updated(), 0u);
  EXPECT_EQ(ok("delete_lesson_kind", {{"id", 5}}), "null");
  EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM lesson_kinds"), 4);
}

}  // namespace
}  // namespace quorel::test
