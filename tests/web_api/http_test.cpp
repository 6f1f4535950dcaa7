// The API's fixed routes over real HTTP: health, the web shell fallback, sign-in and sign-out,
// the session check of protected routes and the body reading.
#include "app/bootstrap.hpp"
#include "db/log_capture.hpp"
#include "accounts/users.hpp"
#include "web_api/auth.hpp"
#include "web_api/fixture.hpp"
#include "web_api/routes.hpp"
#include "web_api/sessions.hpp"
#include "util/file_tree.hpp"
#include "wire/record.hpp"

#include "wire/define.hpp"

#include <cctype>
#include <functional>
#include <future>
#include <map>
#include <thread>

namespace quorel::web_api {
struct EchoBody {
  std::string text;
};
QUOREL_WIRE_RECORD(EchoBody);
QUOREL_WIRE_DEFINE(EchoBody, "EchoBody", wire::field<&EchoBody::text>("text"))
}  // namespace quorel::web_api

namespace quorel::test {
namespace {

using http::Response;
using web_api::WebServerState;
using web_api::WebSession;

class ApiTest : public WebServerTest {
 protected:
  void add_routes(http::Router& router) override {
    // Protected routes as the areas register them.
    web_api::register_command_route(router, state_, "test_whoami",
                                    [](const WebServerState&, const WebSession& s, const http::Request&) {
                                      return Response::json(200, fmt::format(R"({{"user_id":{},"via_client":{}}})",
                                                                             s.user_id, s.via_client));
                                    });
    web_api::register_command_route<web_api::EchoBody>(
        router, state_, "test_echo", [](const WebServerState&, const WebSession&, web_api::EchoBody body) {
          return Response::json(200, wire::write(body.text));
        });
  }

  std::string cookie(const std::string& token) { return "quorel_session=" + token; }
  // A change made to the tables behind the server's back: a remembered session sees it after
  // web_api::kRememberedSessionRecheck, here at once.
  template <class... A>
  void behind_the_servers_back(std::string_view sql, const A&... args) {
    exec(sql, args...);
    state_->sessions->forget_all();
  }
};

TEST_F(ApiTest, HealthAnswersWithoutSession) {
  auto r = send("GET", "/api/health");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"status":"ok","version":"1.5.0"})");
  EXPECT_EQ(r.header("content-type"), "application/json");
}

TEST_F(ApiTest, FallbackServesTheShellAndRefusesUnknownApiNames) {
  for (std::string method : {"GET", "POST"}) {
    auto page = send(method, "/people", {}, {{"Content-Type", "application/json"}});
    EXPECT_EQ(page.status, 200) << method;
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.header("cache-control"), "no-cache, must-revalidate");
    auto miss = send(method, "/api/no_such_command", {}, {{"Content-Type", "application/json"}});
    EXPECT_EQ(miss.status, 404) << method;
    EXPECT_EQ(miss.body, "not found");
    EXPECT_EQ(miss.header("content-type"), "text/plain; charset=utf-8");
  }
  EXPECT_EQ(send("GET", "/?x=1").status, 200);
  // A registered path asked with the other method.
  auto wrong = send("GET", "/api/login");
  EXPECT_EQ(wrong.status, 405);
  EXPECT_EQ(wrong.header("allow"), "POST");
}

TEST_F(ApiTest, ShellFilesGoInTheStoredFormTheClientAccepts) {
  // The largest script and style sheet of the build: each coding sends the stored bytes
  // themselves, and no coding the plain ones.
  const util::TreeEntry* assets = util::find_tree_entry(util::web_shell_bundle(), "assets");
  ASSERT_NE(assets, nullptr);
  std::vector<const util::TreeEntry*> largest(2, nullptr);
  for (const auto& e : assets->entries) {
    const std::size_t k = e.path.ends_with(".js") ? 0 : e.path.ends_with(".css") ? 1 : 2;
    if (k < 2 && (!largest[k] || e.contents.size() > largest[k]->contents.size())) largest[k] = &e;
  }
  for (const util::TreeEntry* file : largest) {
    ASSERT_NE(file, nullptr);
    struct Want {
      const char* accept;
      std::string_view body;
      const char* coding;
    };
    for (const Want& w : {Want{"gzip, deflate, br, zstd", file->br, "br"}, Want{"gzip", file->gzip, "gzip"},
                          Want{nullptr, file->contents, nullptr}}) {
      RawConnection raw(port_);
      raw.send("GET /" + std::string(file->path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
               (w.accept ? std::string("Accept-Encoding: ") + w.accept + "\r\n" : std::string()) + "\r\n");
      const std::string got = raw.read_until("\r\n\r\n\r\n\r\n");  // until the server closes
      const auto split = got.find("\r\n\r\n");
      ASSERT_NE(split, std::string::npos) << got;
      std::string head = got.substr(0, split + 2);  // each line with its end
      for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_TRUE(got.substr(split + 4) == w.body) << file->path << " with " << (w.accept ? w.accept : "none");
      EXPECT_NE(head.find("content-length: " + std::to_string(w.body.size()) + "\r\n"), std::string::npos) << head;
      EXPECT_EQ(head.find("content-encoding"), w.coding ? head.find(std::string("content-encoding: ") + w.coding)
                                                        : std::string::npos) << head;
      EXPECT_NE(head.find("vary: accept-encoding"), std::string::npos) << head;
      EXPECT_NE(head.find("cache-control: public, max-age=31536000, immutable"), std::string::npos) << head;
    }
  }
}

TEST_F(ApiTest, SignInSetsTheCookieAndStoresOnlyTheTokenHash) {
  auto id = add_user("ayse", "Ayşe Yılmaz", "secret");
  auto r = post_json("/api/login", R"({"username":"  AYSE ","password":"secret"})", {{"User-Agent", "probe/1.0"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, fmt::format(R"({{"user_id":{},"username":"Ayşe Yılmaz"}})", id));
  auto set = r.header("set-cookie").value_or("");
  auto token = session_token_of(set);
  ASSERT_TRUE(token) << set;
  EXPECT_EQ(set, web_api::session_set_cookie(*token, 1));

  EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM web_sessions WHERE token_hash = ?1",
                                web_api::sha256_hex(*token)),
            1);
  EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM web_sessions WHERE token_hash = ?1", *token), 0);
  EXPECT_EQ(value<std::string>("SELECT user_agent FROM web_sessions"), "probe/1.0");
  // One day ahead, in SQLite's own text form.
  EXPECT_EQ(value<std::int64_t>("SELECT abs(strftime('%s', expires_at) - strftime('%s', 'now', '+1 day')) < 5 "
                                "FROM web_sessions"),
            1);

  auto info = send("GET", "/api/session", {}, {{"Cookie", cookie(*token)}});
  EXPECT_EQ(info.status, 200);
  EXPECT_EQ(info.body, fmt::format(R"({{"authenticated":true,"user_id":{},"username":"Ayşe Yılmaz"}})", id));

  auto remembered = sign_in("ayse", "secret", true);
  EXPECT_EQ(value<std::int64_t>("SELECT abs(strftime('%s', expires_at) - strftime('%s', 'now', '+30 days')) < 5 "
                                "FROM web_sessions WHERE token_hash = ?1",
                                web_api::sha256_hex(remembered)),
            1);
}

TEST_F(ApiTest, SignOutForgetsTheSession) {
  add_user("ayse", "Ayşe", "secret");
  auto token = sign_in("ayse", "secret");
  auto out = post_json("/api/logout", "", {{"Cookie", cookie(token)}});
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body, R"({"ok":true})");
  EXPECT_EQ(out.header("set-cookie"), "quorel_session=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0");
  EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM web_sessions"), 0);
  EXPECT_EQ(post_json("/api/test_whoami", "", {{"Cookie", cookie(token)}}).status, 401);
  EXPECT_EQ(send("GET", "/api/session", {}, {{"Cookie", cookie(token)}}).body, R"({"authenticated":false})");
  // Without a cookie it still succeeds.
  auto bare = post_json("/api/logout", "");
  EXPECT_EQ(bare.status, 200);
  EXPECT_EQ(bare.header("set-cookie"), "quorel_session=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0");
}

TEST_F(ApiTest, SignInRefusalsAndTheLimiter) {
  add_user("ayse", "Ayşe", "secret");
  add_user("mert", "Mert", "phone", "mobile");
  add_user("bozuk", "Bozuk", "x");
  exec("UPDATE users SET password_hash = 'garbage' WHERE username = 'bozuk'");
  auto login = [&](std::string_view user, std::string_view password) {
    return post_json("/api/login", fmt::format(R"({{"username":"{}","password":"{}"}})", user, password));
  };
  const std::string invalid = R"({"error":"invalid_credentials"})";

  for (int i = 0; i < 5; ++i) {
    auto r = login("ayse", "wrong");
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, invalid);
    EXPECT_FALSE(r.header("set-cookie"));
  }
  auto limited = login("ayse", "secret");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.body, R"({"error":"rate_limited"})");
  EXPECT_EQ(login(" AYSE", "secret").status, 429);  // the same key after normalizing
  EXPECT_EQ(login("mert", "phone").body, invalid);    // mobile accounts never sign in here
  EXPECT_EQ(login("nobody", "x").body, invalid);

  // 900 s after the failures the right password goes through and clears the list.
  clock_->advance(std::chrono::seconds(900));
  EXPECT_EQ(login("ayse", "secret").status, 200);
  for (int i = 0; i < 4; ++i) login("ayse", "wrong");
  EXPECT_EQ(login("ayse", "secret").status, 200);

  // Mobile accounts count as failures of their key (the earlier one has aged out).
  for (int i = 0; i < 5; ++i) login("mert", "phone");
  EXPECT_EQ(login("mert", "phone").status, 429);

  LogCapture log("error");
  auto broken = login("bozuk", "x");
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.body, R"({"error":"db_error"})");
  EXPECT_EQ(log.count("parola hash'i bozuk: unknown hash format"), 1u);
  EXPECT_EQ(log.count("kullanıcı "), 1u);
}

// A password check that takes as long as a real one, so that parallel sign-ins overlap.
class SlowAccountsTest : public WebServerTest {
 protected:
  web_api::AccountService accounts() override {
    auto service = fake_accounts();
    service.verify_password = [verify = service.verify_password](std::string_view password, std::string_view hash) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      return verify(password, hash);
    };
    return service;
  }
};

TEST_F(SlowAccountsTest, ParallelWrongPasswordsCheckAtMostFive) {
  add_user("ayse", "Ayşe", "secret");
  std::vector<std::future<long>> tries;
  for (int i = 0; i < 50; ++i) {
    tries.push_back(std::async(std::launch::async, [this] {
      return post_json("/api/login", R"({"username":"ayse","password":"wrong"})").status;
    }));
  }
  std::map<long, int> statuses;
  for (auto& t : tries) ++statuses[t.get()];
  EXPECT_EQ(statuses[401], 5);
  EXPECT_EQ(statuses[401] + statuses[429], 50);
  EXPECT_EQ(post_json("/api/login", R"({"username":"ayse","password":"secret"})").status, 429);
}

TEST_F(ApiTest, LoginBodyRefusals) {
  auto no_type = send("POST", "/api/login", R"({"username":"a","password":"b"})");
  EXPECT_EQ(no_type.status, 415);
  EXPECT_EQ(no_type.body, "Expected request with `Content-Type: application/json`");
  auto not_json = post_json("/api/login", "{nope");
  EXPECT_EQ(not_json.status, 400);
  EXPECT_TRUE(not_json.body.starts_with("Failed to parse the request body as JSON: ")) << not_json.body;
  auto missing = post_json("/api/login", R"({"username":"a"})");
  EXPECT_EQ(missing.status, 422);
  EXPECT_TRUE(missing.body.starts_with("Failed to deserialize the JSON body into the target type: ")) << missing.body;
  EXPECT_EQ(missing.header("content-type"), "text/plain; charset=utf-8");
}

TEST_F(ApiTest, ProtectedRoutesCheckTheSessionBeforeTheBody) {
  auto id = add_user("ayse", "Ayşe", "secret");
  auto token = sign_in("ayse", "secret");

  auto anonymous = post_json("/api/test_echo", "{not json");
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(anonymous.body, "unauthorized");
  EXPECT_EQ(anonymous.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(post_json("/api/test_echo", "{}", {{"Cookie", cookie((token[0] == '0' ? "1" : "0") + token.substr(1))}}).status, 401);

  auto echoed = post_json("/api/test_echo", R"({"text":"merhaba"})", {{"Cookie", "a=b; " + cookie(token)}});
  EXPECT_EQ(echoed.status, 200);
  EXPECT_EQ(echoed.body, R"("merhaba")");
  EXPECT_EQ(post_json("/api/test_echo", "{not json", {{"Cookie", cookie(token)}}).status, 400);

  auto who = post_json("/api/test_whoami", "", {{"Cookie", cookie(token)}});
  EXPECT_EQ(who.body, fmt::format(R"({{"user_id":{},"via_client":false}})", id));
  // The header counts even with an empty value (curl would leave such a header out).
  RawConnection raw(port_);
  raw.send("POST /api/test_whoami HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie(token) +
           "\r\nx-quorel-client:\r\nContent-Type: application/json\r\nContent-Length: 0\r\n\r\n");
  EXPECT_NE(raw.read_until("}").find(fmt::format(R"({{"user_id":{},"via_client":true}})", id)), std::string::npos);
}

TEST_F(ApiTest, SessionsSlideExpireAndExcludeMobileAccounts) {
  add_user("ayse", "Ayşe", "secret");
  auto token = sign_in("ayse", "secret");
  auto hash = web_api::sha256_hex(token);
  auto whoami = [&](const std::string& t) { return post_json("/api/test_whoami", "", {{"Cookie", cookie(t)}}); };

  // A use moves a shorter expiry to one day from now and last_seen_at to now.
  behind_the_servers_back(
      "UPDATE web_sessions SET expires_at = datetime('now', '+1 hour'), last_seen_at = '2000-01-01 00:00:00'");
  EXPECT_EQ(whoami(token).status, 200);
  EXPECT_EQ(value<std::int64_t>("SELECT expires_at >= datetime('now', '+1 day', '-5 seconds') AND "
                                "last_seen_at >= datetime('now', '-5 seconds') FROM web_sessions"),
            1);
  // A later expiry is kept.
  behind_the_servers_back("UPDATE web_sessions SET expires_at = '2999-01-01 00:00:00'");
  EXPECT_EQ(whoami(token).status, 200);
  EXPECT_EQ(value<std::string>("SELECT expires_at FROM web_sessions"), "2999-01-01 00:00:00");
  // An expired row is refused though it still exists.
  behind_the_servers_back("UPDATE web_sessions SET expires_at = datetime('now', '-1 second')");
  EXPECT_EQ(whoami(token).status, 401);
  EXPECT_EQ(send("GET", "/api/session", {}, {{"Cookie", cookie(token)}}).body, R"({"authenticated":false})");

  // A valid session of a mobile account is refused and not renewed.
  auto mobile = add_user("mert", "Mert", "x", "mobile");
  exec("INSERT INTO web_sessions (token_hash, user_id, expires_at) VALUES (?1, ?2, datetime('now', '+1 hour'))",
       web_api::sha256_hex("mobiletoken"), mobile);
  auto before = value<std::string>("SELECT expires_at FROM web_sessions WHERE user_id = ?1", mobile);
  EXPECT_EQ(whoami("mobiletoken").status, 401);
  EXPECT_EQ(value<std::string>("SELECT expires_at FROM web_sessions WHERE user_id = ?1", mobile), before);
}

TEST_F(ApiTest, RenewalWritesOnlyWhenItChangesTheRow) {
  add_user("ayse", "Ayşe", "secret");
  auto token = sign_in("ayse", "secret");
  exec("CREATE TABLE renewals (n INTEGER NOT NULL)");
  exec("INSERT INTO renewals VALUES (0)");
  exec("CREATE TRIGGER count_renewals AFTER UPDATE ON web_sessions BEGIN UPDATE renewals SET n = n + 1; END");
  auto whoami = [&] { return post_json("/api/test_whoami", "", {{"Cookie", cookie(token)}}).status; };
  auto renewals = [&] { return value<std::int64_t>("SELECT n FROM renewals"); };

  // Set within the current second, the request falls in the same second unless the clock ticks
  // in between: such a try is made again.
  struct Case {
    const char* expiry;  // SQL
    std::int64_t writes;
  };
  for (const Case& c : {Case{"'2999-01-01 00:00:00'", 0}, Case{"datetime('now', '+1 day')", 0},
                        Case{"datetime('now', '+1 hour')", 1}}) {
    bool same_second = false;
    for (int attempt = 0; attempt < 5 && !same_second; ++attempt) {
      auto before = value<std::string>("SELECT datetime('now')");
      behind_the_servers_back(
          fmt::format("UPDATE web_sessions SET last_seen_at = datetime('now'), expires_at = {}", c.expiry));
      exec("UPDATE renewals SET n = 0");
      ASSERT_EQ(whoami(), 200);
      same_second = value<std::string>("SELECT datetime('now')") == before;
      if (same_second) {
        EXPECT_EQ(renewals(), c.writes) << c.expiry;
      }
    }
    EXPECT_TRUE(same_second) << "the clock ticked in every try";
  }
  // A later second writes, and the row holds the values of the check's moment.
  behind_the_servers_back(
      "UPDATE web_sessions SET last_seen_at = '2000-01-01 00:00:00', expires_at = '2999-01-01 00:00:00'");
  exec("UPDATE renewals SET n = 0");
  EXPECT_EQ(whoami(), 200);
  EXPECT_EQ(renewals(), 1);
  EXPECT_EQ(value<std::int64_t>("SELECT last_seen_at >= datetime('now', '-5 seconds') AND "
                                "expires_at = '2999-01-01 00:00:00' FROM web_sessions"),
            1);
}

TEST_F(ApiTest, SessionInfoNamesTheUserOrNull) {
  auto id = add_user("ayse", "Ayşe", "secret");
  auto token = sign_in("ayse", "secret");
  // A user row that cannot be read as a name answers null but stays signed in.
  behind_the_servers_back("UPDATE users SET display_name = CAST(x'00ff' AS BLOB) WHERE id = ?1", id);
  EXPECT_EQ(send("GET", "/api/session", {}, {{"Cookie", cookie(token)}}).body,
            fmt::format(R"({{"authenticated":true,"user_id":{},"username":null}})", id));
}

// A remembered session is found by its token's whole digest: tokens that share most of a signed-in
// one, or differ only in letter case, are refused from memory as by the table.
TEST_F(ApiTest, ATokenNearASignedInOneIsRefused) {
  auto id = add_user("ayse", "Ayşe", "secret");
  auto token = sign_in("ayse", "secret");
  const auto signed_in = fmt::format(R"({{"authenticated":true,"user_id":{},"username":"Ayşe"}})", id);
  ASSERT_EQ(send("GET", "/api/session", {}, {{"Cookie", cookie(token)}}).body, signed_in);
  ASSERT_EQ(state_->sessions->size(), 1u);
  std::string upper = token;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string last = token, first = token;
  last.back() = last.back() == '0' ? '1' : '0';
  first.front() = first.front() == '0' ? '1' : '0';
  for (const std::string& wrong : {last, first, token + "0", token.substr(0, 63), upper}) {
    if (wrong == token) continue;  // a token without letters has no other case
    EXPECT_EQ(send("GET", "/api/session", {}, {{"Cookie", cookie(wrong)}}).body, R"({"authenticated":false})") << wrong;
    EXPECT_EQ(post_json("/api/test_whoami", "", {{"Cookie", cookie(wrong)}}).status, 401) << wrong;
  }
  EXPECT_EQ(send("GET", "/api/session", {}, {{"Cookie", cookie(token)}}).body, signed_in);
  EXPECT_EQ(state_->sessions->size(), 1u);
}

TEST_F(ApiTest, ARememberedSessionNeedsNoConnectionAndWritesItsRenewalBehind) {
  auto id = add_user("ayse", "Ayşe", "secret");
  auto token = sign_in("ayse", "secret");
  const auto signed_in = fmt::format(R"({{"authenticated":true,"user_id":{},"username":"Ayşe"}})", id);
  const auto who = fmt::format(R"({{"user_id":{},"via_client":false}})", id);
  // The sign-in remembered its session: with every connection of the pool taken, the checks of
  // /api/session and of a protected route still answer, from memory.
  {
    std::vector<db::PooledConnection> held;
    for (std::size_t i = 0; i < pool_->limits().max_connections; ++i) held.push_back(value_or_fail(pool_->acquire()));
    EXPECT_EQ(send("GET", "/api/session", {}, {{"Cookie", cookie(token)}}).body, signed_in);
    EXPECT_EQ(post_json("/api/test_whoami", "", {{"Cookie", cookie(token)}}).body, who);
    EXPECT_EQ(state_->sessions->size(), 1u);
  }
  // The row is renewed behind the requests of a later second.
  exec("UPDATE web_sessions SET last_seen_at = '2000-01-01 00:00:00'");
  auto renewed = [&] {
    return value<std::int64_t>("SELECT last_seen_at >= datetime('now', '-5 seconds') AND "
                               "expires_at >= datetime('now', '+1 day', '-5 seconds') FROM web_sessions") == 1;
  };
  EXPECT_TRUE(eventually([&] {
    EXPECT_EQ(send("GET", "/api/session", {}, {{"Cookie", cookie(token)}}).body, signed_in);
    return renewed();
  }));
  // A sign-out is seen by the very next request, from memory as from the table.
  EXPECT_EQ(post_json("/api/logout", "", {{"Cookie", cookie(token)}}).status, 200);
  EXPECT_EQ(send("GET", "/api/session", {}, {{"Cookie", cookie(token)}}).body, R"({"authenticated":false})");
  EXPECT_EQ(state_->sessions->size(), 0u);
}

// A session ended in the table behind the program's back while its browser keeps using it: the
// renewal written behind the requests does not bring the row back, and the browser is refused
// within the time a remembered session is trusted without a read.
TEST_F(ApiTest, AnExpiryBehindTheProgramEndsASessionInUse) {
  add_user("ayse", "Ayşe", "secret");
  auto token = sign_in("ayse", "secret");
  auto whoami = [&] { return post_json("/api/test_whoami", "", {{"Cookie", cookie(token)}}).status; };
  ASSERT_EQ(whoami(), 200);
  exec("UPDATE web_sessions SET expires_at = '2000-01-01 00:00:00'");  // the server still remembers it
  EXPECT_TRUE(eventually([&] { return whoami() == 401; },
                         web_api::kRememberedSessionRecheck + std::chrono::seconds(1)));
  EXPECT_EQ(value<std::string>("SELECT expires_at FROM web_sessions"), "2000-01-01 00:00:00");
  EXPECT_EQ(send("GET", "/api/session", {}, {{"Cookie", cookie(token)}}).body, R"({"authenticated":false})");
}

// A sign-out while another connection holds the write lock: the row cannot be deleted yet, but the
// session ends with the answer all the same (requests and the event stream), and the row goes
// once the lock is free.
TEST_F(ApiTest, ASignOutThatCannotDeleteItsRowStillEndsTheSession) {
  add_user("ayse", "Ayşe", "secret");
  auto token = sign_in("ayse", "secret");
  const auto hash = web_api::sha256_hex(token);
  auto whoami = [&] { return post_json("/api/test_whoami", "", {{"Cookie", cookie(token)}}).status; };
  auto rows = [&] { return value<std::int64_t>("SELECT count(*) FROM web_sessions WHERE token_hash = ?1", hash); };
  ASSERT_EQ(whoami(), 200);
  WsClient ws;
  ASSERT_EQ(ws.connect(port_, token), 101);

  auto other = value_or_fail(db::Connection::open(db::sqlite_connect_options(dir_ / "quorel.db", kTestDbKey)));
  value_or_fail(other.execute("BEGIN IMMEDIATE"));
  auto out = post_json("/api/logout", "", {{"Cookie", cookie(token)}});
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body, R"({"ok":true})");
  EXPECT_EQ(out.header("set-cookie"), web_api::session_clear_cookie());
  ASSERT_EQ(rows(), 1) << "the lock kept the row";
  EXPECT_EQ(whoami(), 401);
  EXPECT_EQ(send("GET", "/api/session", {}, {{"Cookie", cookie(token)}}).body, R"({"authenticated":false})");
  core::emit_via_event_hub(state_->event_hub, core::event::PlansUpdated{});
  EXPECT_EQ(ws.read(), std::nullopt);
  EXPECT_TRUE(ws.ended());

  value_or_fail(other.execute("COMMIT"));
  EXPECT_TRUE(eventually([&] {
    clock_->advance(std::chrono::minutes(1));  // past any pause between the tries
    return rows() == 0;
  }));
  EXPECT_EQ(whoami(), 401);
}

// The program's own accounts service behind the web sign-in.
class RealAccountsTest : public WebServerTest {
 protected:
  web_api::AccountService accounts() override { return app::web_account_service(); }
};

TEST_F(RealAccountsTest, SignsInWithTurkishNamesAndRenewsOldHashes) {
  auto id = accounts::create_desktop_user(*pool_, "Şule", "parola1");
  ASSERT_TRUE(id);
  auto ok = post_json("/api/login", R"({"username":"  ŞULE ","password":"parola1"})");
  EXPECT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.body, fmt::format(R"({{"user_id":{},"username":"Şule"}})", *id));
  EXPECT_EQ(post_json("/api/login", R"({"username":"şule","password":"yanlış"})").status, 401);

  // A hash of an older work factor verifies and is rewritten with the current one.
  auto old = accounts::hash_password_with_rounds("parola1", 1000);
  ASSERT_TRUE(old);
  exec("UPDATE users SET password_hash = ?1 WHERE id = ?2", *old, *id);
  EXPECT_EQ(post_json("/api/login", R"({"username":"şule","password":"parola1"})").status, 200);
  auto now = value<std::string>("SELECT password_hash FROM users WHERE id = ?1", *id);
  ASSERT_TRUE(now);
  EXPECT_FALSE(accounts::password_hash_needs_upgrade(*now));

  // A stored text that is no hash at all.
  exec("UPDATE users SET password_hash = 'not a hash' WHERE id = ?1", *id);
  LogCapture log("error");
  auto broken = post_json("/api/login", R"({"username":"şule","password":"parola1"})");
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(log.count(fmt::format("kullanıcı {} parola hash'i bozuk: verify_error: ", *id)), 1u);
}

// Every change that ends sessions ends a remembered one at the very next request; a browser that
// changes its own password keeps its own session.
TEST_F(RealAccountsTest, EveryRevocationEndsARememberedSessionAtOnce) {
  ScopedPasswordRounds rounds;
  ASSERT_TRUE(accounts::create_desktop_user(*pool_, "Yedek", "parola0"));  // deletes leave one account
  auto session_of = [&](const std::string& token) {
    return send("GET", "/api/session", {}, {{"Cookie", "quorel_session=" + token}}).body;
  };
  struct Case {
    const char* name;
    std::function<void(std::int64_t user, const std::string& own, const std::string& other)> revoke;
    bool keeps_own;
  };
  const Case cases[] = {
      {"sign-out", [&](std::int64_t, const std::string&, const std::string& other) {
         EXPECT_EQ(post_json("/api/logout", "", {{"Cookie", "quorel_session=" + other}}).status, 200);
       }, true},
      {"password change in the browser", [&](std::int64_t, const std::string& own, const std::string&) {
         auto r = post_json("/api/local_user_change_own_password", R"({"old_password":"parola1","new_password":"parola2"})",
                            {{"Cookie", "quorel_session=" + own}});
         EXPECT_EQ(r.status, 200) << r.body;
       }, true},
      {"password change at the desktop", [&](std::int64_t user, const std::string&, const std::string&) {
         EXPECT_EQ(accounts::change_own_password(*pool_, user, "parola1", "parola2"), true);
       }, false},
      {"reset by an administrator", [&](std::int64_t user, const std::string&, const std::string&) {
         EXPECT_TRUE(accounts::admin_reset_password(*pool_, user, "parola3"));
       }, false},
      {"reset by recovery", [&](std::int64_t user, const std::string&, const std::string&) {
         EXPECT_TRUE(accounts::reset_user_password(*pool_, user, "parola4"));
       }, false},
      {"deleted account", [&](std::int64_t user, const std::string&, const std::string&) {
         EXPECT_TRUE(accounts::delete_local_user(*pool_, user));
       }, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = fmt::format("Kullanıcı{}", ++n);
    auto id = accounts::create_desktop_user(*pool_, name, "parola1");
    ASSERT_TRUE(id) << c.name;
    const std::string own = sign_in(name, "parola1"), other = sign_in(name, "parola1");
    const auto signed_in = fmt::format(R"({{"authenticated":true,"user_id":{},"username":"{}"}})", *id, name);
    ASSERT_EQ(session_of(own), signed_in) << c.name;
    ASSERT_EQ(session_of(other), signed_in) << c.name;
    c.revoke(*id, own, other);
    EXPECT_EQ(session_of(other), R"({"authenticated":false})") << c.name;
    EXPECT_EQ(session_of(own), c.keeps_own ? signed_in : R"({"authenticated":false})") << c.name;
  }
}

// A refused name costs the hashing of a wrong password, so the answer's time does not tell which
// names have an account; the stand-in hash follows the current work factor.
TEST_F(RealAccountsTest, RefusedNamesCostTheWorkOfAWrongPassword) {
  ScopedPasswordRounds rounds;
  ASSERT_TRUE(accounts::create_desktop_user(*pool_, "Şule", "parola1"));
  accounts::MobileUserInput phone{"Telefon", "telefon", "parola2", "viewer", std::nullopt, false, "all", "plain"};
  ASSERT_TRUE(accounts::create_mobile_user(*pool_, phone));
  auto spent = [&](std::string_view user, std::string_view password) {
    const auto before = accounts::pbkdf2_rounds_run();
    auto r = post_json("/api/login", fmt::format(R"({{"username":"{}","password":"{}"}})", user, password));
    EXPECT_EQ(r.status, 401) << user << ": " << r.body;
    return accounts::pbkdf2_rounds_run() - before;
  };
  const auto wrong = spent("şule", "yanlış");
  EXPECT_EQ(wrong, kCheapPasswordRounds);
  EXPECT_EQ(spent("kimse", "parola1"), wrong);    // no account
  EXPECT_EQ(spent("telefon", "parola2"), wrong);  // a phone account
}

}  // namespace
}  // namespace quorel::test
