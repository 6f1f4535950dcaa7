// The plan records: refusal issues in their three forms, save errors, import results and the
// request bodies of the day routes.
#include "plans/records.hpp"
#include "wire/json.hpp"

#include <gtest/gtest.h>

namespace quorel::plans {
namespace {

std::vector<PlanIssue> sample_issues() {
  return {PlanIssue{issue::EducatorConflict{41, 0, 10}}, PlanIssue{issue::InvalidStudentCount{}},
          PlanIssue{issue::OutsideWorkingHours{"07:55", "08:00", "18:00"}}, PlanIssue{issue::NotWorkingDay{6}},
          PlanIssue{issue::PersonMerged{"a", "b"}}};
}

TEST(PlanRecords, IssuesAreWrittenDirectSortedAndForTheLog) {
  EXPECT_EQ(wire::write(sample_issues()),
            R"([{"kind":"educator_conflict","other_plan_id":41,"gap_minutes":0,"min_break_minutes":10},)"
            R"({"kind":"invalid_student_count"},)"
            R"({"kind":"outside_working_hours","start_hhmm":"07:55","window_start":"08:00","window_end":"18:00"},)"
            R"({"kind":"not_working_day","iso_weekday":6},{"kind":"person_merged","person_uuid":"a","target_uuid":"b"}])");
  EXPECT_EQ(plan_issues_generic(sample_issues())[0].dump(),
            R"({"gap_minutes":0,"kind":"educator_conflict","min_break_minutes":10,"other_plan_id":41})");
  EXPECT_EQ(plan_issues_diagnostic(sample_issues()),
            R"([EducatorConflict { other_plan_id: 41, gap_minutes: 0, min_break_minutes: 10 }, InvalidStudentCount, )"
            R"(OutsideWorkingHours { start_hhmm: "07:55", window_start: "08:00", window_end: "18:00" }, )"
            R"(NotWorkingDay { iso_weekday: 6 }, PersonMerged { person_uuid: "a", target_uuid: "b" }])");
}

TEST(PlanRecords, SaveErrorsAndImportResultsCarryTheirTagFirst) {
  EXPECT_EQ(wire::write(PlanSaveError{save_error::Internal{"pool_unavailable"}}),
            R"({"kind":"internal","message":"pool_unavailable"})");
  EXPECT_EQ(wire::write(PlanSaveError{save_error::Conflicts{{PlanIssue{issue::ServiceNotFound{}}}}}),
            R"({"kind":"conflicts","issues":[{"kind":"service_not_found"}]})");
  EXPECT_EQ(wire::write(ImportPlanResult{import_result::TimeChanged{"s", "e"}}),
            R"({"status":"time_changed","stored_start":"s","stored_end":"e"})");
  EXPECT_EQ(wire::write(ImportPlanResult{import_result::SkippedUnchanged{}}), R"({"status":"skipped_unchanged"})");
  EXPECT_EQ(wire::write(ImportPlanResult{import_result::Conflict{{PlanIssue{issue::StudentConflict{"s1", 7, 3}}}}}),
            R"({"status":"conflict","issues":[{"kind":"student_conflict","student_uuid":"s1","other_plan_id":7,)"
            R"("gap_minutes":3}]})");
  auto back = wire::read_text<PlanIssue>(R"({"person_uuid":"x","kind":"person_deleted"})");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, PlanIssue{issue::PersonDeleted{"x"}});
}

TEST(PlanRecords, RequestBodiesReadObjectsAndArrays) {
  auto preview = wire::read_body<LessonPreviewBody>(R"(["2025-03-10","e",["s"],"a","b"])");
  ASSERT_TRUE(preview);
  EXPECT_FALSE(preview->lesson_kind_id);
  auto short_form = wire::read_body<RecomputeBody>(R"(["2025-03-10",1,2,true])");
  ASSERT_FALSE(short_form);
  EXPECT_NE(short_form.error().detail().find("struct RecomputeBody with 5 elements"), std::string::npos)
      << short_form.error().detail();
  auto negative = wire::read_body<RecomputeBody>(
      R"({"date":"2025-03-10","max_forward_minutes":-1,"max_backward_minutes":0,)"
      R"("early_finish_ignore_educator_exit":false,"max_early_start_minutes":0})");
  ASSERT_TRUE(negative);  // the route refuses the range, not the reader
  EXPECT_EQ(negative->max_forward_minutes, -1);
  // The date is read with the body and judged by the step after the minutes: a text that is none
  // keeps the date reader's reason for its turn.
  auto no_date = wire::read_body<RecomputeBody>(
      R"({"date":"x","max_forward_minutes":0,"max_backward_minutes":0,"early_finish_ignore_educator_exit":false,)"
      R"("max_early_start_minutes":0})");
  ASSERT_TRUE(no_date);
  ASSERT_FALSE(no_date->date.get());
  EXPECT_EQ(no_date->date.get().error(), "input contains invalid characters");
  auto text = wire::read_body<DateBody>(R"({"date":7})");
  ASSERT_FALSE(text);
  auto dup = wire::read_body<DeletePlanBody>(R"({"plan_id":null,"plan_id":3})");
  EXPECT_FALSE(dup);
}

}  // namespace
}  // namespace quorel::plans

namespace quorel::plans {
namespace {

TEST(PlanRecords, PlanBodiesAndServicePicks) {
  auto create = wire::read_body<CreatePlanBody>(R"({"start_at":"a","end_at":"b","educator_zuv_uuid":"e",
      "student_zuv_uuids":["s1","s2"],"lesson_kind_id":null,
      "student_services":[{"serviceId":4},{"service_id":5,"serviceNote":"kapı","return_service_mode":"other",
      "returnServiceId":6}]})");
  ASSERT_TRUE(create) << create.error().detail();
  EXPECT_FALSE(create->lesson_kind_id);
  ASSERT_TRUE(create->student_services);
  EXPECT_EQ((*create->student_services)[0], (StudentServicePick{4, std::nullopt, db::ReturnServiceMode::same, std::nullopt, std::nullopt}));
  EXPECT_EQ(wire::write((*create->student_services)[1]),
            R"({"service_id":5,"note":"kapı","return_service_mode":"other","return_service_id":6,"return_note":null})");
  EXPECT_TRUE(wire::read_body<StudentServicePick>("[]"));
  EXPECT_TRUE(wire::read_body<StudentServicePick>("{}"));
  auto both = wire::read_body<StudentServicePick>(R"({"serviceId":1,"service_id":2})");
  ASSERT_FALSE(both);
  EXPECT_NE(both.error().detail().find("service_id"), std::string::npos);
  auto mode = wire::read_body<StudentServicePick>(R"({"return_service_mode":"Other"})");
  ASSERT_FALSE(mode);
  EXPECT_NE(mode.error().detail().find("unknown variant `Other`"), std::string::npos) << mode.error().detail();

  auto missing = wire::read_body<CreatePlanBody>(R"({"start_at":"a","end_at":"b","educator_zuv_uuid":"e"})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().detail().find("student_zuv_uuids"), std::string::npos);
  auto update = wire::read_body<UpdatePlanBody>(R"([7,"e",[],"a","b"])");
  ASSERT_TRUE(update);
  EXPECT_EQ(update->plan_id, 7);
  auto service = wire::read_body<SetPlanStudentServiceBody>(R"([3,"s",null,"not"])");
  ASSERT_TRUE(service);
  EXPECT_EQ(service->service_note, "not");
  EXPECT_FALSE(service->return_service_mode);
  auto long_form = wire::read_body<SetPlanStudentServiceBody>(R"([3,"s",1,"n","none",2,"r",9])");
  EXPECT_FALSE(long_form);
}

}  // namespace
}  // namespace quorel::plans
