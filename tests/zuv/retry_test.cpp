#include "fakes/zuv_server.hpp"
#include "zuv/fetch.hpp"
#include "zuv/retry.hpp"
#include "zuv_fixture.hpp"

#include <thread>

using namespace quorel;
using namespace std::chrono_literals;
using test::text;

namespace {

constexpr const char* kPeople = "/api/activities/bkmsy-individuals/";

// Records each pause and returns at once.
class RecordingClock : public runtime::Clock {
 public:
  std::chrono::steady_clock::time_point steady_now() const override { return {}; }
  std::chrono::system_clock::time_point system_now() const override { return {}; }
  boost::asio::awaitable<void> sleep(std::chrono::nanoseconds d) override {
    pauses.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d));
    co_return;
  }
  std::vector<std::chrono::milliseconds> pauses;
};

using Pauses = std::vector<std::chrono::milliseconds>;

}  // namespace

class ZuvRetry : public test::ZuvTest {
 protected:
  void SetUp() override {
    hold_credentials();
    db::Individual person;
    person.uuid = "p1";
    person.full_name = "A***";
    server.set_individuals({person});
  }

  // One people page under the policy.
  std::expected<zuv::Paginated<zuv::Individual>, zuv::ApiError> fetch(const zuv::RetryPolicy& policy = zuv::kDefaultRetryPolicy) {
    const std::string path = zuv::individuals_first_page_path(50);
    auto attempt = [&] { return zuv::fetch_zuv_individuals_with_timeout(client, path, policy.request_timeout); };
    return test::run_async(zuv::retry_with_policy(policy, clock, attempt));
  }
  std::size_t attempts() const { return server.count("GET", kPeople); }

  RecordingClock clock;
};

TEST_F(ZuvRetry, PassingStatusesAreTriedAgainWithDoublingPauses) {
  server.script(kPeople, {status(503), status(503)});
  auto page = fetch();
  ASSERT_TRUE(page) << text(page.error());
  EXPECT_EQ(page->results.size(), 1u);
  EXPECT_EQ(clock.pauses, (Pauses{1s, 2s}));
  EXPECT_EQ(attempts(), 3u);
}

TEST_F(ZuvRetry, GivesUpAfterTheLastAttemptWithItsError) {
  server.script(kPeople, {status(500, "bir"), status(500, "iki"), status(500, "uc"), status(500, "dort")});
  auto page = fetch();
  ASSERT_FALSE(page);
  EXPECT_EQ(text(page.error()), "bad status 500: uc");
  EXPECT_EQ(clock.pauses, (Pauses{1s, 2s}));
  EXPECT_EQ(attempts(), 3u);
}

TEST_F(ZuvRetry, TooManyRequestsIsPassing) {
  server.script(kPeople, {status(429)});
  ASSERT_TRUE(fetch());
  EXPECT_EQ(clock.pauses, (Pauses{1s}));
}

TEST_F(ZuvRetry, LastingFailuresEndAtOnce) {
  for (int code : {404, 400, 403}) {
    server.script(kPeople, {status(code)});
    auto page = fetch();
    ASSERT_FALSE(page);
    EXPECT_EQ(text(page.error()), "bad status " + std::to_string(code) + R"(: {"detail":"x"})");
  }
  server.script(kPeople, {status(200, R"({"count":1})")});
  auto undecodable = fetch();
  ASSERT_FALSE(undecodable);
  EXPECT_TRUE(text(undecodable.error()).starts_with("http: error decoding response body: "));
  EXPECT_TRUE(clock.pauses.empty());
  EXPECT_EQ(attempts(), 4u);
}

TEST_F(ZuvRetry, AuthFailuresAreLasting) {
  client.set_credentials(server.username(), "yanlis");
  auto refused = fetch();
  ASSERT_FALSE(refused);
  EXPECT_EQ(text(refused.error()), "auth: invalid credentials");
  EXPECT_EQ(server.login_count(), 1u);

  auto bare = make_client(server.base_url());
  const std::string path = zuv::individuals_first_page_path(50);
  auto attempt = [&] { return zuv::fetch_zuv_individuals(bare, path); };
  auto none = test::run_async(zuv::retry_with_policy(zuv::kDefaultRetryPolicy, clock, attempt));
  ASSERT_FALSE(none);
  EXPECT_EQ(text(none.error()), "not authenticated");
  EXPECT_TRUE(clock.pauses.empty());
}

TEST_F(ZuvRetry, TimeoutsAndBrokenConnectionsArePassing) {
  zuv::RetryPolicy policy;
  policy.request_timeout = 300ms;
  ASSERT_TRUE(test::run_async(client.sign_in(server.username(), server.password())));
  server.script(kPeople, {hang(), drop()});
  auto page = fetch(policy);
  ASSERT_TRUE(page) << text(page.error());
  EXPECT_EQ(clock.pauses, (Pauses{1s, 2s}));
  EXPECT_EQ(attempts(), 3u);
}

TEST_F(ZuvRetry, ARefusedConnectionIsPassing) {
  std::string gone_base;
  {
    fakes::FakeZuvServer gone;
    gone_base = gone.base_url();
  }
  auto down = make_client(gone_base);
  down.set_tokens("erisim", "yenileme");
  const std::string path = zuv::individuals_first_page_path(50);
  auto attempt = [&] { return zuv::fetch_zuv_individuals(down, path); };
  auto page = test::run_async(zuv::retry_with_policy(zuv::kDefaultRetryPolicy, clock, attempt));
  ASSERT_FALSE(page);
  EXPECT_EQ(std::get<zuv::ApiError::Http>(page.error().kind).error.kind, net::HttpErrorKind::connect);
  EXPECT_EQ(clock.pauses, (Pauses{1s, 2s}));
}

TEST(ZuvRetryRule, ByErrorClass) {
  using K = net::HttpErrorKind;
  auto http = [](K kind, bool started = false) {
    return zuv::ApiError{zuv::ApiError::Http{net::HttpError{kind, "x", started}}};
  };
  auto bad = [](std::uint16_t s) { return zuv::ApiError{zuv::ApiError::BadStatus{s, ""}}; };
  EXPECT_TRUE(zuv::is_retryable(http(K::timeout, true)));
  EXPECT_TRUE(zuv::is_retryable(http(K::connect)));
  EXPECT_TRUE(zuv::is_retryable(http(K::send)));
  EXPECT_TRUE(zuv::is_retryable(http(K::receive, false)));
  EXPECT_FALSE(zuv::is_retryable(http(K::receive, true)));  // the body broke off
  EXPECT_FALSE(zuv::is_retryable(http(K::decode, true)));
  EXPECT_FALSE(zuv::is_retryable(http(K::invalid_url)));
  EXPECT_TRUE(zuv::is_retryable(bad(429)));
  EXPECT_TRUE(zuv::is_retryable(bad(500)));
  EXPECT_TRUE(zuv::is_retryable(bad(599)));
  EXPECT_FALSE(zuv::is_retryable(bad(401)));
  EXPECT_FALSE(zuv::is_retryable(bad(499)));
  EXPECT_FALSE(zuv::is_retryable(zuv::ApiError{zuv::ApiError::NotAuthenticated{}}));
  EXPECT_FALSE(zuv::is_retryable(
      zuv::ApiError{zuv::ApiError::Auth{zuv::AuthError{zuv::AuthError::Http{net::HttpError{K::timeout, "x"}}}}}));
  EXPECT_EQ(zuv::retry_pause(zuv::kDefaultRetryPolicy, 3), 4s);
}

// The pause is a sleep on the clock: the next attempt waits for it.
TEST_F(ZuvRetry, TheNextAttemptWaitsForThePause) {
  runtime::ManualClock manual;
  server.script(kPeople, {status(502)});
  const std::string path = zuv::individuals_first_page_path(50);
  auto attempt = [&] { return zuv::fetch_zuv_individuals(client, path); };
  std::optional<std::expected<zuv::Paginated<zuv::Individual>, zuv::ApiError>> result;
  std::thread runner([&] { result = test::run_async(zuv::retry_with_policy(zuv::kDefaultRetryPolicy, manual, attempt)); });
  EXPECT_TRUE(test::eventually([&] { return manual.sleepers() == 1; }));
  EXPECT_EQ(attempts(), 1u);
  manual.advance(999ms);
  EXPECT_EQ(manual.until_next_wake(), std::chrono::nanoseconds(1ms)) << "the pause has not run out";
  EXPECT_EQ(attempts(), 1u);
  manual.advance(1ms);
  runner.join();
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(attempts(), 2u);
}
