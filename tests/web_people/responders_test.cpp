// The responders and shared operations of the web API's handlers.
#include "db/log_capture.hpp"
#include "web_api/fixture.hpp"
#include "web_api/responses.hpp"
#include "web_api/shared.hpp"

namespace quorel::test {
namespace {

std::string answer(const http::Response& r) { return std::to_string(r.status) + " " + r.body; }

TEST(WebResponders, PeopleErrorResponse) {
  LogCapture logs("error");
  EXPECT_EQ(answer(web_api::people_error_response({})), R"(200 {"ok":true})");
  struct Case {
    const char* code;
    const char* answer;
  } cases[] = {
      {"invalid_note", R"(400 {"kind":"invalid_note"})"},
      {"service_not_found", R"(400 {"kind":"service_not_found"})"},
      {"lesson_kind_not_found", R"(400 {"kind":"lesson_kind_not_found"})"},
      {"visible_weekdays_invalid", R"(400 {"kind":"visible_weekdays_invalid"})"},
      {"person_not_found", R"(404 {"kind":"person_not_found"})"},
      {"person_merged", R"(409 {"kind":"person_merged"})"},
      {"person_deleted", R"(409 {"kind":"person_deleted"})"},
      {"person_not_local", R"(409 {"kind":"person_not_local"})"},
      {"educator_role_invalid", R"(409 {"kind":"educator_role_invalid"})"},
      {"person_local_requires_update", R"(409 {"kind":"person_local_requires_update"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(web_api::people_error_response(std::unexpected(std::string(c.code)))), c.answer);
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_EQ(answer(web_api::people_error_response(std::unexpected(std::string("disk I/O error")))),
            R"(500 {"kind":"internal_error"})");
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_NE(logs.lines()[0].find("web_server::api_people: people legacy write failed error=\"disk I/O error\""),
            std::string::npos)
      << logs.lines()[0];
}

TEST(WebResponders, MergeAndServiceErrorResponses) {
  LogCapture logs("error");
  EXPECT_EQ(answer(web_api::merge_error_response("identity_invalid")), R"(400 {"kind":"identity_invalid"})");
  EXPECT_EQ(answer(web_api::merge_error_response("person_not_found")), R"(404 {"kind":"person_not_found"})");
  EXPECT_EQ(answer(web_api::merge_error_response("merge_candidate_stale")), R"(409 {"kind":"merge_candidate_stale"})");
  EXPECT_EQ(answer(web_api::merge_error_response("merge_two_zuv_not_allowed")),
            R"(500 {"kind":"merge_two_zuv_not_allowed"})");
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_EQ(answer(web_api::merge_error_response("no such table: x")), R"(500 {"kind":"internal_error"})");
  EXPECT_EQ(logs.count("person merge web request failed error=\"no such table: x\""), 1u);

  EXPECT_EQ(answer(web_api::service_error_response("name_taken")), R"(400 {"error":"name_taken"})");
  EXPECT_EQ(answer(web_api::service_error_response("not found: service 4")), R"(404 {"error":"not_found"})");
  EXPECT_EQ(answer(web_api::service_error_response("Not found")), R"(500 {"error":"internal_error"})");
  EXPECT_EQ(logs.count("web_server::api_services: servis api hatası: Not found"), 1u);
}

TEST(WebResponders, ThePeopleServiceErrorCarriesItsStatusAndWebForm) {
  EXPECT_EQ(answer(web_api::people_service_error_response(people::PeopleError::person_merged("t"))),
            R"(409 {"kind":"person_merged","target_uuid":"t"})");
  EXPECT_EQ(answer(web_api::people_service_error_response(people::PeopleErrorKind::role_invalid)),
            R"(400 {"kind":"role_invalid"})");
  EXPECT_EQ(answer(web_api::people_service_error_response(people::PeopleErrorKind::internal_error)),
            R"(500 {"kind":"internal_error"})");
}

TEST(WebShared, CommonDefaultLessonKind) {
  using Ids = std::vector<std::optional<std::int64_t>>;
  EXPECT_EQ(web_api::common_default_lesson_kind(Ids{std::nullopt, 3, 3}, {3, 4}), 3);
  EXPECT_EQ(web_api::common_default_lesson_kind(Ids{3, 4}, {3, 4}), std::nullopt);
  EXPECT_EQ(web_api::common_default_lesson_kind(Ids{9, 3}, {3}), 3);
  EXPECT_EQ(web_api::common_default_lesson_kind(Ids{3}, {}), std::nullopt);
  EXPECT_EQ(web_api::common_default_lesson_kind(Ids{}, {3}), std::nullopt);
}

class WebSharedState : public WebServerTest {};

TEST_F(WebSharedState, ServiceChangesRaisePlansUpdatedEvenWithoutScreens) {
  auto rx = events_.subscribe();
  web_api::notify_services_changed(*state_);
  web_api::emit_bkds_compare_progress(*state_, nlohmann::json{{"step", 1}});
  web_api::emit_bkds_individuals_progress(*state_, nlohmann::json{{"phase", "x"}});
  std::vector<std::string> seen;
  while (auto e = rx.try_recv()) seen.push_back(std::string(core::event_name(*e)) + "=" + core::event_payload(*e).dump());
  EXPECT_EQ(seen, (std::vector<std::string>{"plans_updated=null", R"(bkds_compare_progress={"step":1})",
                                            R"(bkds_individuals_progress={"phase":"x"})"}));
}

}  // namespace
}  // namespace quorel::test
