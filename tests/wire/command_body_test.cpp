// A desktop command's arguments read once into its record give exactly what the argument-by-
// argument reading gave: the same refusal for the same text, whatever the order of the keys.
#include "plans/records.hpp"
#include "support/command_args.hpp"
#include "wire/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quorel;
using test::CommandArgs;

namespace {

// The reading the plan handlers did by hand, one argument after the other in their order.
std::string by_argument(const std::string& text) {
  nlohmann::json args = nlohmann::json::parse(text, nullptr, false);
  if (args.is_discarded()) args = nlohmann::json::object();
  CommandArgs a("create_manual_plan", args);
  if (auto v = a.required<std::string>("startAt"); !v) return v.error();
  if (auto v = a.required<std::string>("endAt"); !v) return v.error();
  if (auto v = a.required<std::string>("educatorZuvUuid"); !v) return v.error();
  if (auto v = a.required<std::vector<std::string>>("studentZuvUuids"); !v) return v.error();
  if (auto v = a.optional<std::int64_t>("lessonKindId"); !v) return v.error();
  if (auto v = a.optional<std::vector<plans::StudentServicePick>>("studentServices"); !v) return v.error();
  return "ok";
}

std::string once(const std::string& text) {
  auto r = wire::read_command_body<plans::CreatePlanBody>("create_manual_plan", text);
  return r ? "ok" : r.error();
}

}  // namespace

TEST(CommandBody, RefusesAsTheArgumentByArgumentReadingDid) {
  const std::string full = R"("startAt":"2025-03-01T09:00:00+03:00","endAt":"2025-03-01T09:40:00+03:00","educatorZuvUuid":"e")";
  const std::vector<std::string> cases = {
      "{}",
      "{" + full + R"(,"studentZuvUuids":["s"]})",
      // a later key's fault is not the refusal while an earlier field is missing or bad
      R"({"studentZuvUuids":5,"endAt":"x"})",
      R"({"lessonKindId":"k","startAt":7,"endAt":null})",
      R"({"endAt":"x","startAt":null})",
      "{" + full + R"(,"studentZuvUuids":["s",3]})",
      "{" + full + R"(,"studentZuvUuids":[],"lessonKindId":1.5})",
      "{" + full + R"(,"studentZuvUuids":[],"lessonKindId":null,"studentServices":null})",
      // inside an object the keys count in byte order, and a repeated one once
      "{" + full + R"(,"studentZuvUuids":[],"studentServices":[{"service_id":"a","note":5}]})",
      "{" + full + R"(,"studentZuvUuids":[],"studentServices":[{"note":"a","note":"b","return_service_mode":"x"}]})",
      "{" + full + R"(,"studentZuvUuids":[],"studentServices":{}})",
      // a repeated argument counts as its last value
      "{" + full + R"(,"studentZuvUuids":7,"studentZuvUuids":["s"]})",
      "{" + full + R"(,"studentZuvUuids":["s"],"studentZuvUuids":7})",
      // arguments that are not an object, or not JSON, are none
      "[1,2]",
      "null",
      R"({"startAt":"a",)",
      "{" + full + R"(,"studentZuvUuids":["s"]} trailing)",
      R"({"startAt":"a\u00e7","endAt":"\"","educatorZuvUuid":"e","studentZuvUuids":["s"],"unknown":{"deep":[1,{"x":null}]}})",
  };
  for (const auto& text : cases) EXPECT_EQ(once(text), by_argument(text)) << text;
  EXPECT_EQ(once("{}"), "invalid args `startAt` for command `create_manual_plan`: command create_manual_plan missing "
                        "required key startAt");
  EXPECT_EQ(once(R"({"lessonKindId":"k","startAt":7,"endAt":null})"),
            "invalid args `startAt` for command `create_manual_plan`: invalid type: integer `7`, expected a string");
}

TEST(CommandBody, ReadsEveryFieldUnderItsCamelCaseKey) {
  auto r = wire::read_command_body<plans::SetPlanStudentServiceBody>(
      "set_plan_student_service",
      R"({"returnNote":"geri","planId":12,"studentZuvUuid":"s1","serviceId":3,"serviceNote":null,"returnServiceMode":"other","returnServiceId":4,"plan_id":99})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->plan_id, 12);
  EXPECT_EQ(r->student_zuv_uuid, "s1");
  EXPECT_EQ(r->service_id, 3);
  EXPECT_FALSE(r->service_note);
  EXPECT_EQ(r->return_service_mode, db::ReturnServiceMode::other);
  EXPECT_EQ(r->return_service_id, 4);
  EXPECT_EQ(r->return_note, "geri");

  auto plan = wire::read_command_body<plans::CreatePlanBody>(
      "create_manual_plan",
      R"({"studentServices":[{"serviceNote":"n","service_id":2}],"studentZuvUuids":["a","b"],"educatorZuvUuid":"e","endAt":"t2","startAt":"t1"})");
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->start_at.text(), "t1");
  EXPECT_EQ(plan->student_zuv_uuids, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(plan->lesson_kind_id);
  ASSERT_TRUE(plan->student_services);
  ASSERT_EQ(plan->student_services->size(), 1u);
  EXPECT_EQ((*plan->student_services)[0].note, "n");
  EXPECT_EQ((*plan->student_services)[0].service_id, 2);
  // the web's snake_case keys are not the desktop's
  EXPECT_EQ(wire::read_command_body<plans::DeletePlanBody>("delete_manual_plan", R"({"plan_id":4})").error(),
            "invalid args `planId` for command `delete_manual_plan`: command delete_manual_plan missing required key planId");
}
