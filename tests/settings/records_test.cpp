// The input records of person links, plan checks, lesson hours and the automatic jobs.
#include "lesson_hours/records.hpp"
#include "plan_check/records.hpp"
#include "plan_import/records.hpp"
#include "plans/pairing.hpp"
#include "sync_jobs/records.hpp"
#include "wire/json.hpp"

#include <gtest/gtest.h>

namespace quorel {
namespace {

template <class T>
std::string read_or_error(std::string_view text) {
  auto r = wire::read_body<T>(text);
  return r ? wire::write(*r) : "error: " + r.error().message;
}

TEST(InputRecords, ReadTheirFormsWithTheirDefaultsAndRefusals) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {read_or_error<plan_import::PersonLinkDecision>(R"({"kind":"student","external_id":"42","zuv_uuid":null,"ignored":true})"),
       R"({"kind":"student","external_id":"42","zuv_uuid":null,"ignored":true})"},
      {read_or_error<plan_import::PersonLinkDecision>(R"({"kind":"student","external_id":"42"})"),
       "error: missing field `ignored`"},
      {read_or_error<plan_check::CheckSelection>("{}"),
       R"({"source":false,"saat":false,"completion":false,"coverage":false})"},
      {read_or_error<plan_check::CheckSelection>("[true]"),
       R"({"source":true,"saat":false,"completion":false,"coverage":false})"},
      {read_or_error<plan_check::CheckSelection>("[true,true,true,true,true]").substr(0, 6), "error:"},
      {read_or_error<plans::ConfirmedRow>(R"(["2025-03-10","r1","09:00-09:40"])"),
       R"({"tarih":"2025-03-10","id":"r1","proposed":"09:00-09:40"})"},
      {read_or_error<lesson_hours::ApplyItemView>(R"({"id":"1","save_ref":"s","tarih":"t"})"),
       "error: missing field `proposed`"},
      {read_or_error<sync_jobs::AutoSyncJob>(R"(["import"])"),
       R"({"job":"import","enabled":false,"triggers":[],"weekdays":127,"create_local_unmatched":false,)"
       R"("update_on_time_change":false,"last_run_at":null,"last_run_status":"","last_run_summary":null})"},
      {read_or_error<sync_jobs::AutoSyncJob>(
           R"({"job":"saat","triggers":[{"time":"08:00","span_days":1},["18:00",0]],"last_run_summary":{"a":1}})"),
       R"({"job":"saat","enabled":false,"triggers":[{"time":"08:00","span_days":1},{"time":"18:00","span_days":0}],)"
       R"("weekdays":127,"create_local_unmatched":false,"update_on_time_change":false,"last_run_at":null,)"
       R"("last_run_status":"","last_run_summary":{"a":1}})"},
      {read_or_error<sync_jobs::AutoSyncJob>(R"({"job":"saat","last_run_status":null})").substr(0, 6), "error:"},
      {read_or_error<sync_jobs::AutoSyncTrigger>(R"({"time":"08:00","span_days":300})"),
       "error: invalid value: integer `300`, expected u8"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace quorel
