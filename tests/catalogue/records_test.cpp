// The lesson-kind and service request records: object and array forms and their refusals.
#include "plans/lesson_kind_records.hpp"
#include "plans/service_records.hpp"
#include "wire/json.hpp"

#include <gtest/gtest.h>

namespace quorel::plans {
namespace {

template <class T>
std::string refusal(std::string_view body) {
  auto r = wire::read_body<T>(body);
  return r ? std::string("read") : r.error().message;
}

TEST(CatalogueRecords, LessonKindBodiesReadTheirFormsAndRefuseWhatTheyMust) {
  auto create = wire::read_body<CreateLessonKindBody>(
      R"({"name":"Yüzme","camera_check":true,"flexible":false,"color":null,"break_minutes":null,"sort_order":{"a":[1]}})");
  ASSERT_TRUE(create);
  EXPECT_FALSE(create->color);
  EXPECT_FALSE(create->break_minutes);
  auto short_array = wire::read_body<CreateLessonKindBody>(R"(["Yüzme", false, true])");
  ASSERT_TRUE(short_array);
  EXPECT_TRUE(short_array->flexible);
  auto nine = wire::read_body<UpdateLessonKindBody>(R"([5, "Yüzme", true, false, null, null, null, null, false])");
  ASSERT_TRUE(nine);
  EXPECT_FALSE(nine->active);
  EXPECT_FALSE(nine->break_minutes);
  auto odd_break = wire::read_body<CreateLessonKindBody>(R"({"name":"X","camera_check":true,"flexible":false,"break_minutes":1000})");
  ASSERT_TRUE(odd_break);  // the range is the write's to judge
  EXPECT_EQ(odd_break->break_minutes, 1000);

  struct Case {
    std::string got;
    std::string want;
  } cases[] = {
      {refusal<CreateLessonKindBody>(R"({"name":"X","flexible":false})"), "missing field `camera_check`"},
      {refusal<CreateLessonKindBody>(R"({"camera_check":true})"), "missing field `name`"},
      {refusal<UpdateLessonKindBody>(R"({"id":1,"name":"X","camera_check":true,"flexible":false})"),
       "missing field `active`"},
      {refusal<CreateLessonKindBody>(R"({"name":"X","name":"X","camera_check":true,"flexible":false})"),
       "duplicate field `name`"},
      {refusal<UpdateLessonKindBody>(R"([5, "Yüzme", true, false, null, null, null, null])"),
       "invalid length 8, expected struct UpdateLessonKindBody with 10 elements"},
      {refusal<DeleteLessonKindBody>("[]"), "invalid length 0, expected struct DeleteLessonKindBody with 1 element"},
      {refusal<CreateLessonKindBody>("[\"X\", true]"),
       "invalid length 2, expected struct CreateLessonKindBody with 8 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  for (const char* bad : {R"({"name":"X","camera_check":1,"flexible":false})",
                          R"({"name":"X","camera_check":true,"flexible":false,"break_minutes":10.5})",
                          R"("X")"}) {
    EXPECT_FALSE(wire::read_body<CreateLessonKindBody>(bad)) << bad;
  }
}

TEST(CatalogueRecords, ServiceBodiesNeedActiveOnUpdateAndSkipUnknownKeys) {
  auto update = wire::read_body<UpdateServiceBody>(R"({"id":-3,"name":"A","active":false,"created_at":[1,{}]})");
  ASSERT_TRUE(update);
  EXPECT_EQ(update->id, -3);
  EXPECT_FALSE(update->color);
  EXPECT_EQ(refusal<UpdateServiceBody>(R"({"name":"A"})"), "missing field `id`");
  EXPECT_EQ(refusal<UpdateServiceBody>(R"({"id":1,"name":"A"})"), "missing field `active`");
  EXPECT_EQ(refusal<CreateServiceBody>(R"({"Name":"A"})"), "missing field `name`");
  EXPECT_FALSE(wire::read_body<CreateServiceBody>(R"({"name":null})"));
  EXPECT_FALSE(wire::read_body<DeleteServiceBody>(R"({"id":9223372036854775808})"));
  EXPECT_TRUE(wire::read_body<UpdateServiceBody>(R"([1, "A", null, null, false])"));
}

}  // namespace
}  // namespace quorel::plans
