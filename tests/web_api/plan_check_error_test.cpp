// The plan-check apply routes' answer: the fourteen known codes as 400 without a log line, every
// other outcome as the common responder gives it.
#include "db/log_capture.hpp"
#include "web_api/plan_check_error.hpp"

#include <gtest/gtest.h>

namespace quorel::web_api {
namespace {

using Outcome = std::expected<std::int64_t, std::string>;

TEST(PlanCheckError, KnownCodesAreClientErrorsWithoutALogLine) {
  test::LogCapture logs("error");
  for (const char* code : {"busy", "no_checks", "no_provider", "login_failed", "report_stale", "future_range",
                           "range_invalid", "no_credentials", "provider_error", "range_too_long", "unknown_provider",
                           "provider_changed", "credentials_error", "person_unavailable"}) {
    auto r = plan_check_error_response(Outcome(std::unexpected(std::string(code))));
    EXPECT_EQ(r.status, 400u) << code;
    EXPECT_EQ(r.body, std::string(R"({"error":")") + code + R"("})");
  }
  EXPECT_TRUE(logs.lines().empty());
}

TEST(PlanCheckError, AnythingElseIsTheLoggedInternalError) {
  for (const char* text : {"Busy", "busy ", "no_check", "no_checks_left", "", "database is locked"}) {
    test::LogCapture logs("error");
    auto r = plan_check_error_response(Outcome(std::unexpected(std::string(text))));
    EXPECT_EQ(r.status, 500u) << text;
    EXPECT_EQ(r.body, R"({"error":"internal_error"})");
    EXPECT_EQ(logs.count(std::string("api iç hata: ") + text), 1u) << text;
  }
  auto ok = plan_check_error_response(Outcome(42));
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(ok.body, "42");
}

}  // namespace
}  // namespace quorel::web_api
