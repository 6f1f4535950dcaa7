// The request bodies of the report and activity routes: required keys, defaults and array forms.
#include "reports/records.hpp"
#include "wire/json.hpp"

#include <gtest/gtest.h>

namespace quorel::test {
namespace {

template <class T>
std::string refusal(std::string_view text) {
  auto r = wire::read_body<T>(text);
  return r ? std::string("read") : r.error().message;
}

TEST(ReportBodies, RequiredKeysDefaultsAndArrays) {
  EXPECT_NE(refusal<reports::RangeBody>(R"({"start_date":"2025-03-10"})").find("end_date"), std::string::npos);
  EXPECT_NE(refusal<reports::RangeBody>(R"({"startDate":"a","endDate":"b"})").find("start_date"), std::string::npos);
  auto range = wire::read_body<reports::RangeBody>(R"(["2025-3-4","2025-03-05"])");
  ASSERT_TRUE(range) << range.error().message;
  EXPECT_EQ(range->start_date.text(), "2025-3-4");
  // A range's day that is none is its reader's refusal, in its reason.
  auto none = wire::read_body<reports::RangeBody>(R"(["2025-13-45","x"])");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().refusal);
  EXPECT_EQ(none.error().message, "input is out of range");
  EXPECT_NE(refusal<reports::PersonDetailBody>(R"(["student","s1"])").find("struct PersonDetailBody with 4 elements"),
            std::string::npos);

  auto failure = wire::read_body<reports::ReportCommandFailureBody>(R"({"command":"x","kind":null})");
  ASSERT_TRUE(failure);
  EXPECT_FALSE(failure->kind);
  EXPECT_TRUE(wire::read_body<reports::ReportCommandFailureBody>(R"(["x",null,null])"));
  EXPECT_NE(refusal<reports::ReportCommandFailureBody>(R"(["x"])").find("with 3 elements"), std::string::npos);

  EXPECT_EQ(wire::read_body<reports::VerifyZuvDataBody>(R"({"days":7})")->days, 7u);
  for (const char* bad : {R"({"days":-1})", R"({"days":4294967296})", R"({"days":7.0})", R"({"days":"7"})", "{}"}) {
    EXPECT_FALSE(wire::read_body<reports::VerifyZuvDataBody>(bad)) << bad;
  }

  for (const char* empty : {"{}", "[]"}) {
    auto body = wire::read_body<reports::ExportXlsxBody>(empty);
    ASSERT_TRUE(body) << empty << ": " << body.error().message;
    EXPECT_FALSE(body->filter.individual_type);
  }
  EXPECT_FALSE(wire::read_body<reports::ExportXlsxBody>(R"({"filter":null})"));
  auto filtered = wire::read_body<reports::ExportXlsxBody>(R"({"filter":{"individualType":1}})");
  ASSERT_TRUE(filtered);
  EXPECT_EQ(filtered->filter.individual_type, 1);

  EXPECT_TRUE(wire::read_body<reports::QueryActivitiesBody>(R"({"page":0,"page_size":50})"));
  EXPECT_NE(refusal<reports::QueryActivitiesBody>(R"({"filter":{}})").find("page"), std::string::npos);
  EXPECT_NE(refusal<reports::QueryActivitiesBody>(R"({"filter":{},"page":1})").find("page_size"), std::string::npos);
  EXPECT_TRUE(wire::read_body<reports::BkdsStoreSessionBody>(R"({"refresh_token":""})"));
  EXPECT_NE(refusal<reports::DailyCountsBody>("[]").find("struct DailyCountsBody with 1 element"), std::string::npos);
}

}  // namespace
}  // namespace quorel::test
