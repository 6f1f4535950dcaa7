#include "zuv/records.hpp"

#include "wire/json.hpp"

#include <gtest/gtest.h>

using namespace quorel;

namespace {

const std::string kActivity =
    R"("uuid":"a1","individual_uuid":"p1","activity_type":"entry","activity_time":"2025-03-04T09:05:00+03:00","created_at":"c","updated_at":"u")";

std::string activity(const std::string& extra = "") { return "{" + kActivity + extra + "}"; }
std::string activity_page(const std::string& item) {
  return R"({"count":1,"next":null,"previous":null,"results":[)" + item + "]}";
}

template <class T>
std::string refusal(const std::string& text) {
  auto r = wire::read_text<T>(text);
  return r ? std::string("<read>") : r.error().message;
}

}  // namespace

TEST(ZuvRecords, ActivityFields) {
  auto plain = wire::read_text<zuv::Activity>(activity());
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ(plain->activity_type, zuv::ActivityType::entry);
  EXPECT_FALSE(plain->is_matched_manually);
  EXPECT_FALSE(plain->manual_match_time);
  EXPECT_FALSE(plain->local_inserted_at);

  auto second_spelling = wire::read_text<zuv::Activity>(activity(R"(,"manual_match_time":"t2","is_matched_manually":true)"));
  ASSERT_TRUE(second_spelling);
  EXPECT_EQ(second_spelling->manual_match_time, "t2");
  EXPECT_TRUE(second_spelling->is_matched_manually);
  // Written back under its own key.
  EXPECT_NE(wire::write(*second_spelling).find(R"("manuel_match_time":"t2")"), std::string::npos);

  auto score = wire::read_text<zuv::Activity>(activity(R"(,"manual_match_similarity_score":1)"));
  ASSERT_TRUE(score);
  EXPECT_EQ(score->manual_match_similarity_score, 1.0);

  auto map_form = wire::read_text<zuv::Activity>(
      R"({"uuid":"a1","individual_uuid":"p1","activity_type":{"exit":null},"activity_time":"t","created_at":"c","updated_at":"u"})");
  ASSERT_TRUE(map_form) << map_form.error().text();
  EXPECT_EQ(map_form->activity_type, zuv::ActivityType::exit);

  auto extra = wire::read_text<zuv::Activity>(activity(R"(,"camera":{"id":[1,{"x":null}]},"tags":[[]])"));
  EXPECT_TRUE(extra);
}

TEST(ZuvRecords, ActivityRefusals) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {activity(R"(,"manuel_match_time":"a","manual_match_time":"b")"), "duplicate field `manuel_match_time`"},
      {R"({"uuid":"a1","uuid":"a2"})", "duplicate field `uuid`"},
      {R"({"uuid":"a1","individual_uuid":"p1","activity_type":"Entry","activity_time":"t","created_at":"c","updated_at":"u"})",
       "unknown variant `Entry`, expected `entry` or `exit`"},
      {R"({"uuid":"a1","individual_uuid":"p1","activity_type":null,"activity_time":"t","created_at":"c","updated_at":"u"})",
       "expected value"},
      {R"({"uuid":"a1","individual_uuid":"p1","activity_type":{"entry":1},"activity_time":"t","created_at":"c","updated_at":"u"})",
       "invalid type: integer `1`, expected unit"},
      {activity(R"(,"is_matched_manually":null)"), "invalid type: null, expected a boolean"},
      {activity(R"(,"manual_match_similarity_score":"0.9")"), "invalid type: string \"0.9\", expected f64"},
      {R"({"uuid":"a1","individual_uuid":"p1","activity_type":"exit","activity_time":"t","updated_at":"u"})",
       "missing field `created_at`"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal<zuv::Activity>(c.text), c.message) << c.text;

  // One bad activity loses the whole page.
  auto page = wire::read_text<zuv::Paginated<zuv::Activity>>(
      R"({"count":2,"results":[)" + activity() + R"(,{"uuid":"a2","individual_uuid":"p1","activity_type":"exit","activity_time":"t","updated_at":"u"}]})");
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message, "missing field `created_at`");
}

TEST(ZuvRecords, IndividualDefaultsAndRefusals) {
  auto person = wire::read_text<zuv::Individual>(R"({"uuid":"p1","full_name":"A*** B***"})");
  ASSERT_TRUE(person);
  EXPECT_EQ(person->source, zuv::IndividualSource::zuv);
  EXPECT_EQ(person->visible_weekdays, 127);
  EXPECT_TRUE(person->show_in_planning);
  EXPECT_EQ(person->return_service_mode, zuv::ReturnServiceMode::same);
  EXPECT_FALSE(person->identity_number);
  EXPECT_FALSE(person->individual_type);
  EXPECT_FALSE(person->sort_order);
  EXPECT_FALSE(person->return_note);

  auto typed = wire::read_text<zuv::Individual>(
      R"({"uuid":"p1","full_name":"x","individual_type":3,"source":{"local":null},"return_service_mode":"other","sort_order":-4})");
  ASSERT_TRUE(typed) << typed.error().text();
  EXPECT_EQ(typed->individual_type, 3);
  EXPECT_EQ(typed->source, zuv::IndividualSource::local);
  EXPECT_EQ(typed->return_service_mode, zuv::ReturnServiceMode::other);
  EXPECT_EQ(typed->sort_order, -4);

  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {R"({"uuid":"p1","full_name":"x","source":null})", "expected value"},
      {R"({"uuid":"p1","full_name":"x","source":"ZUV"})", "unknown variant `ZUV`, expected `zuv` or `local`"},
      {R"({"uuid":"p1","full_name":"x","individual_type":2147483648})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"uuid":"p1","full_name":"x","individual_type":1.0})", "invalid type: floating point `1.0`, expected i32"},
      {R"({"uuid":"p1","full_name":"x","visible_weekdays":null})", "invalid type: null, expected i32"},
      {R"({"uuid":"p1","full_name":"x","show_in_planning":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"uuid":"p1"})", "missing field `full_name`"},
      {R"({"uuid":"p1","full_name":"x","return_service_mode":"None"})",
       "unknown variant `None`, expected one of `same`, `none`, `other`"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal<zuv::Individual>(c.text), c.message) << c.text;
}

TEST(ZuvRecords, ArrayForms) {
  auto eight = wire::read_text<zuv::Individual>(R"(["p1","x",null,null,"123",null,null,1])");
  ASSERT_TRUE(eight) << eight.error().text();
  EXPECT_EQ(eight->identity_number, "123");
  EXPECT_EQ(eight->individual_type, 1);
  EXPECT_EQ(eight->visible_weekdays, 127);

  EXPECT_EQ(refusal<zuv::Individual>(R"(["p1","x",null,null,"123",null,null])"),
            "invalid length 7, expected struct Individual with 21 elements");
  EXPECT_EQ(refusal<zuv::Individual>(R"(["p1","x",null])"),
            "invalid length 4, expected struct Individual with 21 elements");

  auto ten = wire::read_text<zuv::Activity>(R"(["a1","p1","exit","t",false,null,null,null,"c","u"])");
  ASSERT_TRUE(ten) << ten.error().text();
  EXPECT_EQ(ten->updated_at, "u");
  EXPECT_EQ(refusal<zuv::Activity>(R"(["a1","p1","exit","t",false,null,null,null,"c"])"),
            "invalid length 9, expected struct Activity with 11 elements");

  auto page = wire::read_text<zuv::Paginated<zuv::Individual>>(R"([0,null,null,[]])");
  ASSERT_TRUE(page);
  EXPECT_EQ(refusal<zuv::Paginated<zuv::Individual>>(R"([0,null,[]])"),
            "invalid type: sequence, expected a string");
  EXPECT_EQ(refusal<zuv::Paginated<zuv::Individual>>(R"([0,null,null])"),
            "invalid length 3, expected struct Paginated with 4 elements");
  EXPECT_NE(refusal<zuv::Paginated<zuv::Individual>>(R"([0,null,null,[],1])"), "<read>");
}

TEST(ZuvRecords, PageRules) {
  auto last = wire::read_text<zuv::Paginated<zuv::Activity>>(R"({"count":0,"results":[]})");
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->results.empty());
  EXPECT_FALSE(last->next);

  auto one = wire::read_text<zuv::Paginated<zuv::Activity>>(activity_page(activity()));
  ASSERT_TRUE(one);
  ASSERT_EQ(one->results.size(), 1u);
  EXPECT_EQ(one->count, 1u);

  using Page = zuv::Paginated<zuv::Individual>;
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {R"({"count":-1,"results":[]})", "invalid value: integer `-1`, expected u64"},
      {R"({"count":3.0,"results":[]})", "invalid type: floating point `3.0`, expected u64"},
      {R"({"count":"3","results":[]})", "invalid type: string \"3\", expected u64"},
      {R"({"results":[]})", "missing field `count`"},
      {R"({"count":1,"results":null})", "invalid type: null, expected a sequence"},
      {R"({"count":1,"results":[]} {})", "trailing characters"},
      {R"("page")", "invalid type: string \"page\", expected struct Paginated"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal<Page>(c.text), c.message) << c.text;
}
