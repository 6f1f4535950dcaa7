// The people records on the wire and the people service's error in its two forms.
#include "accounts/records.hpp"
#include "mebbis/records.hpp"
#include "people/error.hpp"
#include "people/records.hpp"
#include "plans/service_records.hpp"
#include "screens/records.hpp"
#include "wire/json.hpp"

#include <gtest/gtest.h>

namespace quorel::people {
namespace {

template <class T>
std::string refusal(std::string_view body) {
  auto r = wire::read_body<T>(body);
  if (r) return "<read>";
  auto answer = wire::web_refusal(r.error());
  return std::to_string(answer.status) + " " + answer.body;
}

TEST(PeopleRecords, BodiesAreReadAsTheWebReadsThem) {
  EXPECT_TRUE(refusal<SetVisibleWeekdaysBody>(R"({"uuid":"p"})").starts_with(
      "422 Failed to deserialize the JSON body into the target type: missing field `mask`"));
  EXPECT_TRUE(refusal<SetVisibleWeekdaysBody>(R"({"uuid":"p","mask":2147483648})").find("invalid value: integer `2147483648`") !=
              std::string::npos);
  EXPECT_TRUE(refusal<SetVisibleWeekdaysBody>(R"({"uuid":"p","mask":3.5})").find("invalid type: floating point") !=
              std::string::npos);
  EXPECT_EQ(refusal<SetVisibleWeekdaysBody>(R"({"uuid":"p","mask":300})"), "<read>");
  EXPECT_EQ(refusal<SetShowInPlanningBody>(R"(["p1", true])"), "<read>");
  EXPECT_TRUE(refusal<SetShowInPlanningBody>(R"(["p1"])").find(
                  "invalid length 1, expected struct SetShowInPlanningBody with 2 elements") != std::string::npos);
  EXPECT_TRUE(refusal<SetShowInPlanningBody>(R"({"uuid":"p1","value":"true"})").find("invalid type: string") !=
              std::string::npos);
  EXPECT_TRUE(refusal<SetPersonManualBody>(R"(["p1"])").find("expected struct SetPersonManualBody with 3 elements") !=
              std::string::npos);
  EXPECT_TRUE(refusal<PersonUuidBody>(R"({"uuid":"a","uuid":"b"})").find("duplicate field `uuid`") != std::string::npos);
  EXPECT_TRUE(refusal<SetSortOrderBody>(R"({"ordered_uuids":["a",null]})").find("invalid type: null") != std::string::npos);
  EXPECT_TRUE(refusal<SetIndividualServiceBody>(R"({"uuid":"p","return_service_mode":"Other"})")
                  .find("unknown variant `Other`, expected one of `same`, `none`, `other`") != std::string::npos);

  auto service = wire::read_body<SetIndividualServiceBody>(R"(["p1"])");
  ASSERT_TRUE(service);
  EXPECT_FALSE(service->service_id);
  EXPECT_FALSE(service->return_service_mode);
  auto kind = wire::read_body<SetDefaultLessonKindBody>(R"({"uuid":"p","kindId":4})");
  ASSERT_TRUE(kind);
  EXPECT_FALSE(kind->kind_id) << "the desktop spelling is an unknown key on the web";
  auto other = wire::read_body<SetIndividualServiceBody>(
      R"({"uuid":"p1","service_id":null,"return_service_mode":"other","return_service_id":4})");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->return_service_mode, ReturnServiceMode::other);
  EXPECT_EQ(other->return_service_id, 4);
}

TEST(PeopleRecords, InputsAndTheirArrayForms) {
  auto create = wire::read_body<CreateLocalPersonInput>(R"(["X Y", null, 1])");
  ASSERT_TRUE(create);
  EXPECT_TRUE(create->show_in_planning);
  EXPECT_EQ(create->visible_weekdays, 127);
  for (auto body : {R"(["X Y", null])", R"(["X Y"])"}) {
    auto r = wire::read_body<CreateLocalPersonInput>(body);
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error().message, "invalid length 2, expected struct CreateLocalPersonInput with 6 elements") << body;
  }
  auto empty = wire::read_body<CreateLocalPersonInput>("[]");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "invalid length 0, expected struct CreateLocalPersonInput with 6 elements");
  EXPECT_TRUE(wire::read_body<UpdateLocalPersonInput>(R"(["u-1", "X Y"])"));
  auto with_type = wire::read_body<UpdateLocalPersonInput>(R"({"uuid":"u","full_name_plain":"A","individual_type":9})");
  EXPECT_TRUE(with_type) << "individual_type is not a key of the update";

  auto picked = wire::read_body<StudentServicePick>(R"({"serviceId":5,"return_note":"x"})");
  ASSERT_TRUE(picked);
  EXPECT_EQ(*picked, (StudentServicePick{5, std::nullopt, ReturnServiceMode::same, std::nullopt, "x"}));
  auto both = wire::read_body<StudentServicePick>(R"({"serviceId":5,"service_id":6})");
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message, "duplicate field `service_id`");
  EXPECT_TRUE(wire::read_body<StudentServicePick>("[]"));
  EXPECT_FALSE(wire::read_body<StudentServicePick>(R"({"return_service_mode":null})"));
  EXPECT_EQ(wire::write(StudentServicePick{}),
            R"({"service_id":null,"note":null,"return_service_mode":"same","return_service_id":null,"return_note":null})");

  auto filter = wire::read_body<ActivityQueryFilter>(R"({"activity_type":"entry","isMatchedManually":true})");
  ASSERT_TRUE(filter);
  EXPECT_FALSE(filter->activity_type) << "the snake_case key is skipped";
  EXPECT_EQ(filter->is_matched_manually, true);
  auto six = wire::read_body<ActivityQueryFilter>("[null,null,null,null,null,null]");
  ASSERT_FALSE(six);
  EXPECT_EQ(six.error().message, "invalid length 6, expected struct ActivityQueryFilter with 7 elements");
}

TEST(PeopleRecords, ResultsKeepTheirDeclaredOrder) {
  EXPECT_EQ(wire::write(DbStats{3, 2}), R"({"activities":3,"people":2})");
  EXPECT_EQ(wire::write(EducatorListItem{"e1", "Ali", "local"}), R"({"uuid":"e1","display_name":"Ali","source":"local"})");
  DuplicateIdentityCandidate c{"z", PersonSource::zuv, std::nullopt, "y", CanonicalPersonState{"y", true, 2}};
  EXPECT_EQ(wire::write(c),
            R"({"uuid":"z","source":"zuv","deleted_at":null,"merged_into_uuid":"y","canonical":{"uuid":"y","deleted":true,"individual_type":2}})");
  PersonDeletePreview p;
  p.uuid = "l";
  p.source = PersonSource::local;
  EXPECT_EQ(wire::write(p),
            R"({"uuid":"l","source":"local","deleted_at":null,"merged_into_uuid":null,"references":{"activities":0,"educator_plans":0,"shifted_plans":0,"student_plans":0,"mobile_scopes":0,"external_person_links":0,"educator_session_screens":0,"merge_aliases":0,"merge_history":0},"hard_delete_eligible":false,"lineage_exists":false,"may_reappear_after_sync":false})");
  EXPECT_EQ(wire::write(PersonDayActivity{ActivityType::exit, "t"}), R"({"activity_type":"exit","activity_time":"t"})");
}

TEST(PeopleErrors, KindsCodesAndStatuses) {
  const unsigned statuses[] = {400, 400, 400, 400, 400, 400, 409, 409, 404, 409, 409, 409, 409, 409, 409, 409, 409, 500};
  for (std::size_t i = 0; i < kPeopleErrorKinds; ++i) {
    auto kind = static_cast<PeopleErrorKind>(i);
    EXPECT_EQ(people_error_status(kind), statuses[i]) << people_error_code_of(kind);
    EXPECT_EQ(people_error_kind_from_code(people_error_code_of(kind)), kind);
  }
  EXPECT_EQ(people_error_code_of(PeopleErrorKind::hard_delete_lineage_exists), "hard_delete_lineage_exists");
  EXPECT_FALSE(people_error_kind_from_code("Person_not_found"));
}

TEST(PeopleErrors, TheWebFormKeepsOrderTheDesktopFormSortsEveryObject) {
  EXPECT_EQ(PeopleError(PeopleErrorKind::person_not_found).web_json(), R"({"kind":"person_not_found"})");
  auto merged = PeopleError::person_merged("t-1");
  EXPECT_EQ(merged.web_json(), R"({"kind":"person_merged","target_uuid":"t-1"})");
  EXPECT_EQ(merged.desktop_json().dump(), R"({"kind":"person_merged","target_uuid":"t-1"})");

  DuplicateIdentityCandidate c{"z", PersonSource::local, "d", std::nullopt, CanonicalPersonState{"z", false, std::nullopt}};
  auto dup = PeopleError::identity_duplicate({c});
  EXPECT_EQ(dup.web_json(),
            R"({"kind":"identity_duplicate","candidates":[{"uuid":"z","source":"local","deleted_at":"d","merged_into_uuid":null,"canonical":{"uuid":"z","deleted":false,"individual_type":null}}]})");
  EXPECT_EQ(dup.desktop_json().dump(),
            R"({"candidates":[{"canonical":{"deleted":false,"individual_type":null,"uuid":"z"},"deleted_at":"d","merged_into_uuid":null,"source":"local","uuid":"z"}],"kind":"identity_duplicate"})");
  PersonReferenceCounts refs;
  refs.activities = 1;
  auto lineage = PeopleError::hard_delete_lineage_exists(refs);
  EXPECT_EQ(lineage.desktop_json().dump(),
            R"({"kind":"hard_delete_lineage_exists","references":{"activities":1,"educator_plans":0,"educator_session_screens":0,"external_person_links":0,"merge_aliases":0,"merge_history":0,"mobile_scopes":0,"shifted_plans":0,"student_plans":0}})");
}

TEST(PeopleErrors, TextsReduceToTheirStaticCode) {
  EXPECT_EQ(people_error_code("merge_candidate_stale"), "merge_candidate_stale");
  EXPECT_EQ(people_error_code("merge_two_zuv_not_allowed"), "merge_two_zuv_not_allowed");
  EXPECT_EQ(people_error_code("error returned from database: disk I/O error"), "internal_error");
  EXPECT_EQ(people_error_code("person_deleted"), "internal_error") << "not a merge code";
}

// The request records the other areas' routes read, declared with those areas.
TEST(PeopleRecords, RequestRecordsOfTheOtherAreas) {
  const std::string screen =
      R"({"name":"Giriş","kind":"live_feed","mode":"local","password":"p","role_filter":"all","name_display":"plain",)"
      R"("enabled":true,"config_json":"{}"})";
  auto input = wire::read_body<screens::ScreenInput>(screen);
  ASSERT_TRUE(input);
  EXPECT_FALSE(input->relay_url);
  EXPECT_EQ(input->name_display, screens::NameDisplay::plain);
  auto object_config = wire::read_body<screens::CreateScreenBody>(
      R"({"input":{"name":"a","kind":"pending","mode":"server","password":"p","role_filter":"all",)"
      R"("name_display":"masked","enabled":false,"config_json":{}}})");
  ASSERT_FALSE(object_config);
  EXPECT_NE(object_config.error().message.find("invalid type: map"), std::string::npos);
  EXPECT_EQ(object_config.error().path, "input.config_json");
  auto no_filter = wire::read_body<screens::ScreenInput>(
      R"({"name":"a","kind":"pending","mode":"server","password":"p","name_display":"masked","enabled":false,"config_json":"{}"})");
  ASSERT_FALSE(no_filter);
  EXPECT_EQ(no_filter.error().message, "missing field `role_filter`");
  auto kind = wire::read_body<screens::ScreenInput>(R"({"kind":"tv"})");
  ASSERT_FALSE(kind);
  EXPECT_EQ(kind.error().message,
            "unknown variant `tv`, expected one of `live_feed`, `pending`, `educator_session_tracking`, "
            "`daily_attendance`, `plan_control`, `service_tracking`");

  auto perms = wire::read_body<accounts::MobileUserPermissionsBody>(
      R"({"user_id":3,"role":"viewer","flow_scope":"all","name_display":"masked"})");
  ASSERT_FALSE(perms);
  EXPECT_EQ(perms.error().message, "missing field `can_start_early`");
  auto prefs = wire::read_body<accounts::NotificationPrefs>(R"({"mode":"always","extra":1})");
  ASSERT_TRUE(prefs);
  EXPECT_EQ(wire::write(*prefs), R"({"mode":"always"})");

  auto service = wire::read_body<plans::CreateServiceBody>(R"(["Sarı"])");
  ASSERT_TRUE(service);
  EXPECT_FALSE(service->color);
  EXPECT_FALSE(wire::read_body<plans::UpdateServiceBody>(R"([1, "Sarı"])"));
  auto apply = wire::read_body<mebbis::ApplyBody>(R"({"matches":[{"uuid":"z","plain_tc":"1"},["y",null,null]]})");
  ASSERT_TRUE(apply);
  ASSERT_EQ(apply->matches.size(), 2u);
  EXPECT_EQ(apply->matches[0].plain_tc, "1");
  EXPECT_FALSE(apply->matches[1].plain_name);
}

}  // namespace
}  // namespace quorel::people
