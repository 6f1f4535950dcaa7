#include "db/log_capture.hpp"
#include "zuv/auth.hpp"
#include "zuv/fetch.hpp"
#include "zuv_fixture.hpp"

using namespace quorel;
using namespace std::chrono_literals;
using test::text;

namespace {
constexpr const char* kMe = "/api/users/get-data/";
}

class ZuvClient : public test::ZuvTest {};

TEST_F(ZuvClient, UrlDropsEveryTrailingSlashOfTheBase) {
  EXPECT_EQ(make_client("http://zuv.local:8000//").url(kMe), "http://zuv.local:8000/api/users/get-data/");
  EXPECT_EQ(make_client("http://zuv.local:8000").url(kMe), "http://zuv.local:8000/api/users/get-data/");
  EXPECT_EQ(zuv::server_url("http://h///", "/api/users/login/"), "http://h/api/users/login/");

  auto slashed = make_client(server.base_url() + "//");
  hold_credentials(slashed);
  auto me = test::run_async(zuv::fetch_me(slashed));
  ASSERT_TRUE(me) << text(me.error());
  for (const auto& r : server.http().requests()) EXPECT_TRUE(r.target == "/api/users/login/" || r.target == kMe) << r.target;
}

TEST_F(ZuvClient, SignsInOnceAndReusesTheToken) {
  hold_credentials();
  auto first = test::run_async(zuv::fetch_me(client));
  ASSERT_TRUE(first) << text(first.error());
  EXPECT_EQ(first->username, "kurum");
  EXPECT_EQ(first->rem_name, "Deneme Kurumu");
  auto tokens = client.tokens();
  ASSERT_TRUE(tokens.access && tokens.refresh);

  ASSERT_TRUE(test::run_async(zuv::fetch_me(client)));
  EXPECT_EQ(server.login_count(), 1u);
  EXPECT_EQ(server.count("GET", kMe), 2u);
  auto requests = server.http().requests();
  EXPECT_EQ(requests.back().headers["authorization"], "Bearer " + *tokens.access);
  // The sign-in body holds exactly the two members, in order.
  EXPECT_EQ(requests.front().body, R"({"username":"kurum","password":"gizli-parola"})");
  EXPECT_EQ(requests.front().headers["content-type"], "application/json");
}

TEST_F(ZuvClient, CopiesShareTokens) {
  hold_credentials();
  auto copy = client;
  ASSERT_TRUE(test::run_async(zuv::fetch_me(copy)));
  ASSERT_TRUE(test::run_async(zuv::fetch_me(client)));
  EXPECT_EQ(server.login_count(), 1u);
}

TEST_F(ZuvClient, NothingIsSentWithoutTokenOrCredentials) {
  test::LogCapture logs;
  auto me = test::run_async(zuv::fetch_me(client));
  ASSERT_FALSE(me);
  EXPECT_EQ(text(me.error()), "not authenticated");
  EXPECT_EQ(server.http().request_count(), 0u);
  EXPECT_EQ(logs.count("ZUV API GET failed"), 1u);
  EXPECT_EQ(logs.count("detail=\"not authenticated\""), 1u) << logs.lines().front();
}

TEST_F(ZuvClient, A401IsRenewedWithOneRefreshThenASecondRequest) {
  ASSERT_TRUE(test::run_async(client.sign_in(server.username(), server.password())));
  auto before = client.tokens();
  server.expire_access_tokens();

  auto me = test::run_async(zuv::fetch_me(client));
  ASSERT_TRUE(me) << text(me.error());
  EXPECT_EQ(server.refresh_count(), 1u);
  EXPECT_EQ(server.login_count(), 1u);  // the sign_in above only
  EXPECT_EQ(server.count("GET", kMe), 2u);
  auto after = client.tokens();
  EXPECT_NE(after.access, before.access);
  EXPECT_EQ(after.refresh, before.refresh);
  auto refresh_body = server.http().requests()[2].body;
  EXPECT_EQ(refresh_body, R"({"refresh":")" + *before.refresh + R"("})");
}

TEST_F(ZuvClient, ARefusedRefreshSignsInAgain) {
  hold_credentials();
  ASSERT_TRUE(test::run_async(zuv::fetch_me(client)));
  auto before = client.tokens();
  server.expire_access_tokens();
  server.expire_refresh_tokens();

  auto me = test::run_async(zuv::fetch_me(client));
  ASSERT_TRUE(me) << text(me.error());
  EXPECT_EQ(server.refresh_count(), 1u);
  EXPECT_EQ(server.login_count(), 2u);
  EXPECT_EQ(server.count("GET", kMe), 3u);
  auto after = client.tokens();
  EXPECT_NE(after.access, before.access);
  EXPECT_NE(after.refresh, before.refresh);
}

// Three sends and two sign-ins at most, the last reply returned whatever it is.
TEST_F(ZuvClient, RequestLimit) {
  test::LogCapture logs;
  hold_credentials();
  server.refuse_every_token(true);
  auto me = test::run_async(zuv::fetch_me(client));
  ASSERT_FALSE(me);
  EXPECT_EQ(text(me.error()), R"(bad status 401: {"detail":"Given token not valid for any token type"})");
  EXPECT_EQ(server.count("GET", kMe), 3u);
  EXPECT_EQ(server.login_count(), 2u);
  EXPECT_EQ(server.refresh_count(), 1u);
  EXPECT_EQ(logs.count("detail=\"status 401\""), 1u);

  // With tokens already held: one sign-in, and still three sends.
  server.http().clear_requests();
  ASSERT_FALSE(test::run_async(zuv::fetch_me(client)));
  EXPECT_EQ(server.count("GET", kMe), 3u);
  EXPECT_EQ(server.login_count(), 1u);
  EXPECT_EQ(server.refresh_count(), 1u);
}

TEST_F(ZuvClient, RenewalFailuresAreNotAuthenticated) {
  // A refused refresh and no credentials: one send only.
  ASSERT_TRUE(test::run_async(client.sign_in(server.username(), server.password())));
  server.expire_access_tokens();
  server.expire_refresh_tokens();
  server.http().clear_requests();
  auto me = test::run_async(zuv::fetch_me(client));
  ASSERT_FALSE(me);
  EXPECT_EQ(text(me.error()), "not authenticated");
  EXPECT_EQ(server.count("GET", kMe), 1u);

  // A renewed sign-in that the server refuses hides its own error.
  client.set_credentials(server.username(), "yanlis");
  me = test::run_async(zuv::fetch_me(client));
  ASSERT_FALSE(me);
  EXPECT_EQ(text(me.error()), "not authenticated");
}

TEST_F(ZuvClient, AFirstSignInThatFailsIsAnAuthError) {
  client.set_credentials(server.username(), "yanlis");
  auto me = test::run_async(zuv::fetch_me(client));
  ASSERT_FALSE(me);
  EXPECT_EQ(text(me.error()), "auth: invalid credentials");
  EXPECT_EQ(server.count("GET", kMe), 0u);

  auto signed_in = test::run_async(client.sign_in(server.username(), "yanlis"));
  ASSERT_FALSE(signed_in);
  EXPECT_EQ(text(signed_in.error()), "auth: invalid credentials");
  EXPECT_FALSE(client.tokens().access);
  EXPECT_EQ(client.credentials()->password, "yanlis");
}

TEST_F(ZuvClient, SignInAndRefreshOutcomes) {
  auto http = client.http();
  auto login = [&](std::string base, std::string password) {
    return test::run_async(zuv::zuv_login(http, std::move(base), server.username(), std::move(password)));
  };
  auto auth_text = [](const zuv::AuthError& e) { return zuv::to_string(e); };

  EXPECT_TRUE(login(server.base_url() + "///", server.password()));
  server.http().clear_requests();
  for (std::string base : {"", "127.0.0.1:1/zuv", "zuv.local"}) {
    auto r = login(base, server.password());
    ASSERT_FALSE(r);
    EXPECT_TRUE(auth_text(r.error()).starts_with("http: ")) << auth_text(r.error());
  }
  EXPECT_EQ(server.http().request_count(), 0u);

  struct Case {
    fakes::FakeResponse answer;
    std::string text;
  };
  const Case cases[] = {
      {fakes::FakeResponse::json(R"({"access":"a","refresh":"r"})", 201), "server error: status 201"},
      {fakes::FakeResponse::json("", 500), "server error: status 500"},
      {fakes::FakeResponse::json("", 400), "invalid credentials"},
      {fakes::FakeResponse::json("<html></html>", 200), ""},
      {fakes::FakeResponse::json(R"({"access":"a"})", 200), ""},
  };
  for (const auto& c : cases) {
    server.script("/api/users/login/", {c.answer});
    auto r = login(server.base_url(), server.password());
    ASSERT_FALSE(r);
    if (c.text.empty())
      EXPECT_TRUE(auth_text(r.error()).starts_with("http: error decoding response body: ")) << auth_text(r.error());
    else
      EXPECT_EQ(auth_text(r.error()), c.text);
  }

  // An empty password is still sent.
  server.http().clear_requests();
  EXPECT_FALSE(login(server.base_url(), ""));
  EXPECT_EQ(server.http().requests().at(0).body, R"({"username":"kurum","password":""})");

  auto refused = test::run_async(zuv::zuv_refresh_token(http, server.base_url(), "bilinmeyen"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(auth_text(refused.error()), "invalid refresh token");
  EXPECT_EQ(text(zuv::ApiError{zuv::ApiError::Auth{refused.error()}}), "auth: invalid refresh token");
}

TEST_F(ZuvClient, TimeoutOfTheCallReplacesTheClientsOwn) {
  auto quick = make_client(server.base_url(), 300ms);
  hold_credentials(quick);
  ASSERT_TRUE(test::run_async(quick.sign_in(server.username(), server.password())));
  server.script(kMe, {slow(900ms), slow(900ms)});

  auto timed_out = test::run_async(quick.get(kMe));
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(text(timed_out.error()).starts_with("http: ")) << text(timed_out.error());
  auto& http_error = std::get<zuv::ApiError::Http>(timed_out.error().kind).error;
  EXPECT_EQ(http_error.kind, net::HttpErrorKind::timeout);

  auto waited = test::run_async(quick.get_with_timeout(kMe, 5s));
  ASSERT_TRUE(waited) << text(waited.error());
  EXPECT_EQ(waited->status, 200);
}

TEST_F(ZuvClient, ReadJsonFailures) {
  test::LogCapture logs;
  hold_credentials();
  server.script(kMe, {fakes::FakeResponse{204, {}, ""}, status(500, "bozuk \xff\xfe gövde"), status(200, "[]")});

  auto empty = test::run_async(zuv::fetch_me(client));
  ASSERT_FALSE(empty);
  EXPECT_EQ(text(empty.error()), "bad status 204: ");

  auto broken = test::run_async(zuv::fetch_me(client));
  ASSERT_FALSE(broken);
  EXPECT_EQ(text(broken.error()), "bad status 500: bozuk \xEF\xBF\xBD\xEF\xBF\xBD gövde");

  auto wrong_shape = test::run_async(zuv::fetch_me(client));
  ASSERT_FALSE(wrong_shape);
  EXPECT_TRUE(std::holds_alternative<zuv::ApiError::Http>(wrong_shape.error().kind));
  EXPECT_TRUE(text(wrong_shape.error()).starts_with("http: error decoding response body: ")) << text(wrong_shape.error());

  EXPECT_EQ(logs.count("ZUV API GET failed"), 3u);
  EXPECT_EQ(logs.count("detail=\"status 204\""), 1u);
  EXPECT_EQ(logs.count("detail=\"status 500\""), 1u);
  EXPECT_EQ(logs.count("detail=\"json: error decoding response body: "), 1u);
}

TEST_F(ZuvClient, TheLoggedCommandLineNamesNoToken) {
  test::LogCapture logs;
  hold_credentials();
  server.script(kMe, {status(503)});
  ASSERT_FALSE(test::run_async(zuv::fetch_me(client)));
  ASSERT_TRUE(client.tokens().access);
  auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string expected_curl =
      R"(curl="curl -sS -H \"Authorization: Bearer $ZUV_TOKEN\" \")" + server.base_url() + kMe + R"(\"" detail="status 503")";
  EXPECT_NE(lines[0].find(expected_curl), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("quorel_desktop_lib::api::client"), std::string::npos);
  EXPECT_EQ(lines[0].find(*client.tokens().access), std::string::npos);

  // A user name and password written into the address stay out of the line too.
  auto with_userinfo = make_client("http://kurum:gizli@127.0.0.1:9/");
  with_userinfo.log_get_failure(kMe, "x");
  EXPECT_EQ(logs.lines().back().find("gizli"), std::string::npos) << logs.lines().back();
  EXPECT_NE(logs.lines().back().find("http://127.0.0.1:9/api/users/get-data/"), std::string::npos);
}

// Across sign-in, renewal after 401s, refusals and failures, no log line and no error text
// carries a token or the password.
TEST_F(ZuvClient, NoLogLineOrErrorCarriesASecret) {
  test::LogCapture logs("trace");
  std::vector<std::string> errors;
  auto note = [&](const auto& r) {
    if (!r) errors.push_back(text(r.error()));
  };
  hold_credentials();
  note(test::run_async(zuv::fetch_me(client)));
  server.expire_access_tokens();
  note(test::run_async(zuv::fetch_me(client)));
  server.expire_access_tokens();
  server.expire_refresh_tokens();
  note(test::run_async(zuv::fetch_me(client)));
  server.refuse_every_token(true);
  note(test::run_async(zuv::fetch_me(client)));
  server.refuse_every_token(false);
  server.script(kMe, {status(500), status(200, "{}"), hang()});
  note(test::run_async(zuv::fetch_me(client)));
  note(test::run_async(zuv::fetch_me(client)));
  note(test::run_async(zuv::fetch_me(client, 200ms)));
  client.set_credentials(server.username(), "baska-parola");
  server.expire_access_tokens();
  server.expire_refresh_tokens();
  note(test::run_async(zuv::fetch_me(client)));

  auto secrets = server.issued_tokens();
  ASSERT_GE(secrets.size(), 8u);
  secrets.push_back(server.password());
  secrets.push_back("baska-parola");
  auto lines = logs.lines();
  EXPECT_GE(lines.size(), 5u);
  EXPECT_EQ(errors.size(), 5u);
  for (const auto& secret : secrets) {
    for (const auto& l : lines) EXPECT_EQ(l.find(secret), std::string::npos) << l;
    for (const auto& e : errors) EXPECT_EQ(e.find(secret), std::string::npos) << e;
  }
}
