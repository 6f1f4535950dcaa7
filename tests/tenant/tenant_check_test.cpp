#include "cloud/tenant_check.hpp"
#include "tenant/tenant_fixture.hpp"

#include <gtest/gtest.h>

using namespace quorel;
using namespace std::chrono_literals;
using fakes::FakeResponse;
using fakes::FakeTenantCheckServer;
using cloud::TenantCheckError;

namespace {

class TenantCheck : public ::testing::Test {
 protected:
  FakeTenantCheckServer server;
  test::ScopedEnv env{"QUOREL_TENANT_CHECK_URL", server.url()};
  std::shared_ptr<test::RecordingClock> clock = std::make_shared<test::RecordingClock>();

  std::expected<cloud::TenantCheckResponse, TenantCheckError> check(std::string tenant = "Okul",
                                                                     std::optional<std::string> code = {}) {
    return test::run_async(cloud::check_tenant(std::move(tenant), std::move(code), clock));
  }
};

std::string describe(const std::expected<cloud::TenantCheckResponse, TenantCheckError>& r) {
  if (r) {
    switch (r->kind.index()) {
      case 0: return "no_match";
      case 1: return "single " + std::get<1>(r->kind).kurum_adi + " " + std::get<1>(r->kind).mernis_kodu;
      case 2: return "kurum_kodu_match " + std::get<2>(r->kind).kurum_adi + " " + std::get<2>(r->kind).mernis_kodu;
      default: return "ambiguous " + std::to_string(std::get<3>(r->kind).candidates.size());
    }
  }
  if (std::holds_alternative<TenantCheckError::Unreachable>(r.error().kind)) return "unreachable";
  if (const auto* s = std::get_if<TenantCheckError::Status>(&r.error().kind)) return "status " + std::to_string(s->code);
  return "invalid";
}

FakeResponse status(int code) { return FakeResponse::json(R"({"detail":"x"})", code); }

}  // namespace

TEST_F(TenantCheck, AnswersAndRetriesByKind) {
  struct Case {
    const char* name;
    std::vector<FakeResponse> script;
    std::string outcome;
    std::size_t attempts;
    std::vector<std::chrono::milliseconds> pauses;
  };
  const std::vector<Case> cases = {
      {"503 twice then no_match", {status(503), status(503), FakeTenantCheckServer::no_match()}, "no_match", 3, {1s, 2s}},
      {"404 is final", {status(404)}, "status 404", 1, {}},
      {"429 three times", {status(429), status(429), status(429)}, "status 429", 3, {1s, 2s}},
      {"500 then single",
       {status(500), FakeResponse::json(R"({"status":"single","kurum_adi":"Okul","mernis_kodu":"123","il":"x"})")},
       "single Okul 123", 2, {1s}},
      {"kurum_kodu_match", {FakeTenantCheckServer::kurum_kodu_match("Okul", "99912345")},
       "kurum_kodu_match Okul 99912345", 1, {}},
      {"ambiguous, no candidates", {FakeTenantCheckServer::ambiguous("[]")}, "ambiguous 0", 1, {}},
      {"ambiguous, two", {FakeTenantCheckServer::ambiguous(R"([{"kurum_adi":"A","mernis_kodu":"1","adres":"x"},
                                                               {"kurum_adi":"B","mernis_kodu":"2","adres":"y"}])")},
       "ambiguous 2", 1, {}},
      {"single without mernis_kodu", {FakeResponse::json(R"({"status":"single","kurum_adi":"Okul"})")}, "invalid", 1, {}},
      {"unknown status", {FakeResponse::json(R"({"status":"maybe"})")}, "invalid", 1, {}},
      {"empty body", {FakeResponse::json("")}, "invalid", 1, {}},
      {"candidate without adres",
       {FakeTenantCheckServer::ambiguous(R"([{"kurum_adi":"A","mernis_kodu":"1"}])")}, "invalid", 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.http().clear_requests();
    server.script(c.script);
    clock = std::make_shared<test::RecordingClock>();
    EXPECT_EQ(describe(check()), c.outcome);
    EXPECT_EQ(server.count(), c.attempts);
    EXPECT_EQ(clock->pauses(), c.pauses);
  }
}

// A refused reply quoted by the reader is kept only as a short head in the error.
TEST_F(TenantCheck, AnInvalidReplyIsQuotedOnlyAsAShortHead) {
  server.script({FakeResponse::json(R"({"status":")" + std::string(200 * 1024, 'x') + "\"}")});
  auto r = check();
  ASSERT_FALSE(r);
  const auto* invalid = std::get_if<TenantCheckError::Invalid>(&r.error().kind);
  ASSERT_NE(invalid, nullptr);
  EXPECT_LE(invalid->message.size(), 520u);
  EXPECT_TRUE(invalid->message.ends_with("…"));
}

TEST_F(TenantCheck, UnreachableServiceIsTriedThreeTimes) {
  test::ScopedEnv gone("QUOREL_TENANT_CHECK_URL", test::closed_url() + "/check");
  EXPECT_EQ(describe(check()), "unreachable");
  EXPECT_EQ(clock->pauses(), (std::vector<std::chrono::milliseconds>{1s, 2s}));
}

TEST_F(TenantCheck, QueryIsFormEncodedAndCarriesTheCodeOnlyWhenGiven) {
  ASSERT_TRUE(check("  Özel Şişli Okulu & Kurs+", std::string("99912345")));
  ASSERT_TRUE(check("Okul"));
  auto queries = server.queries();
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[0], (fakes::QueryPairs{{"tenant", "  Özel Şişli Okulu & Kurs+"}, {"kurum_kodu", "99912345"}}));
  EXPECT_EQ(queries[1], (fakes::QueryPairs{{"tenant", "Okul"}}));
  auto raw = server.http().requests();
  EXPECT_EQ(raw[0].query, "tenant=++%C3%96zel+%C5%9Ei%C5%9Fli+Okulu+%26+Kurs%2B&kurum_kodu=99912345");
}

TEST(TenantCheckUrl, PairsAreAppendedToAnExistingQuery) {
  struct Case {
    std::string base, expected;
  } cases[] = {
      {"https://t.example/check", "https://t.example/check?tenant=A+B"},
      {"https://t.example/check?v=2", "https://t.example/check?v=2&tenant=A+B"},
      {"https://t.example/check?", "https://t.example/check?tenant=A+B"},
      {"https://t.example/check?v=2&", "https://t.example/check?v=2&tenant=A+B"},
      {"https://t.example/", "https://t.example/?tenant=A+B"},
  };
  for (const auto& c : cases) EXPECT_EQ(cloud::tenant_check_url(c.base, "A B", std::nullopt), c.expected) << c.base;
}
