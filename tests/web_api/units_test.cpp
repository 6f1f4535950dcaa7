// The pieces of the web server that need no socket: cookies, session texts, the limiter, the web
// shell lookup, the upgrade checks, event frames and the common responders.
#include "db/log_capture.hpp"
#include "web_api/auth.hpp"
#include "web_api/event_stream.hpp"
#include "accounts/login_limiter.hpp"
#include "web_api/responses.hpp"
#include "web_api/sessions.hpp"
#include "web_api/static_files.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace quorel::web_api {
namespace {

TEST(SessionCookie, FindsTheFirstNonEmptySessionPair) {
  struct Case {
    std::optional<std::string_view> header;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"a=1; quorel_session=abc; b=2", "abc"},
      {"quorel_session=; quorel_session=def", "def"},
      {"   quorel_session=ghi   ", "ghi"},
      {"quorel_session =x", std::nullopt},       // the name would be 15 characters long
      {"QUOREL_SESSION=x", std::nullopt},        // names are case-sensitive
      {"quorel_session= spaced", " spaced"},     // white space after "=" is kept
      {"quorel_session=\"q\"", "\"q\""},         // quotes are kept
      {"novalue; other=1", std::nullopt},
      {"quorel_session=a=b", "a=b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(session_cookie_value(c.header), c.want) << (c.header ? *c.header : "<none>");
    EXPECT_EQ(session_cookie_text(c.header), c.want) << (c.header ? *c.header : "<none>");
  }
}

TEST(SessionCookie, CookieHeaderWithInvisibleBytesCountsAsNone) {
  http::Request req;
  req.headers = {{"Cookie", "quorel_session=abc\x01"}};
  EXPECT_FALSE(request_cookie_text(req));
  req.headers = {{"cookie", "quorel_session=abc\t"}, {"Cookie", "quorel_session=second"}};
  EXPECT_EQ(request_cookie_text(req), "quorel_session=abc\t");  // the first header only
}

TEST(SessionTexts, TokenHashExpiryAndCookies) {
  auto token = new_session_token();
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(token, new_session_token());
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The digest the server remembers a session by is the one the table's text writes, for tokens
  // of every length around a block's.
  for (std::size_t n : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 200u}) {
    const std::string t(n, 'x');
    EXPECT_EQ(session_digest_of_hash(sha256_hex(t)), session_token_digest(t)) << n;
  }

  auto t = std::chrono::sys_days{std::chrono::year{2025} / 3 / 4} + std::chrono::hours(23) + std::chrono::minutes(5) +
           std::chrono::milliseconds(6900);
  EXPECT_EQ(session_expiry_text(1, t), "2025-03-05 23:05:06");
  EXPECT_EQ(session_expiry_text(30, t), "2025-04-03 23:05:06");

  EXPECT_EQ(session_set_cookie("ab", 1), "quorel_session=ab; HttpOnly; SameSite=Strict; Path=/; Max-Age=86400");
  EXPECT_EQ(session_set_cookie("ab", 30), "quorel_session=ab; HttpOnly; SameSite=Strict; Path=/; Max-Age=2592000");
  EXPECT_EQ(session_clear_cookie(), "quorel_session=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0");
}

// The answer of /api/session is written without the JSON library for most names: the same bytes
// as the library's for every name.
TEST(SessionInfo, TheAnswerIsTheJsonLibrarysForEveryName) {
  const std::optional<std::string> names[] = {
      std::nullopt, "", "Ayşe Yılmaz", "Bench", "a\"b", "a\\b", "tab\there", "line\nbreak", std::string("nul\0x", 5),
      "del\x7f", "\xff\xfe broken", "\xc3", "emoji \xf0\x9f\x98\x80", "/slash/", "<script>",
  };
  for (const auto& name : names) {
    nlohmann::ordered_json want;
    want["authenticated"] = true;
    want["user_id"] = 42;
    want["username"] = name ? nlohmann::ordered_json(*name) : nlohmann::ordered_json(nullptr);
    const auto answer = session_info_answer(WebSession{42, false, name});
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.body, want.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
        << name.value_or("<none>");
  }
  EXPECT_EQ(session_info_answer(WebSession{-7, false, "x"}).body, R"({"authenticated":true,"user_id":-7,"username":"x"})");
  EXPECT_EQ(session_info_answer(std::unexpected(http::Response::text(401, "unauthorized"))).body,
            R"({"authenticated":false})");
}

TEST(LoginRateLimiter, FiveFailuresInTheWindowBlockTheKeyUntilTheOldestAgesOut) {
  auto clock = std::make_shared<runtime::ManualClock>();
  accounts::LoginRateLimiter limiter(5, std::chrono::seconds(900), clock);
  for (int i = 0; i < 5; ++i) {
    auto attempt = limiter.begin("ali");
    ASSERT_TRUE(attempt);
    attempt->failed();
    clock->advance(std::chrono::seconds(10));
  }
  EXPECT_FALSE(limiter.begin("ali"));
  EXPECT_TRUE(limiter.begin("veli"));
  // The first failure was at 0 s; at exactly 900 s it no longer counts.
  clock->advance(std::chrono::seconds(900 - 50 - 1));
  EXPECT_FALSE(limiter.begin("ali"));
  clock->advance(std::chrono::seconds(1));
  {
    auto attempt = limiter.begin("ali");
    ASSERT_TRUE(attempt);
    attempt->failed();
  }
  EXPECT_FALSE(limiter.begin("ali"));
  // A success clears the name's failures.
  clock->advance(std::chrono::seconds(10));
  limiter.begin("ali")->succeeded();
  for (int i = 0; i < 4; ++i) limiter.begin("ali")->failed();
  EXPECT_TRUE(limiter.begin("ali"));
}

TEST(LoginRateLimiter, AttemptsUnderWayCountUntilTheirOutcomeIsKnown) {
  auto clock = std::make_shared<runtime::ManualClock>();
  accounts::LoginRateLimiter limiter(5, std::chrono::seconds(900), clock);
  std::vector<accounts::LoginRateLimiter::Attempt> running;
  for (int i = 0; i < 5; ++i) {
    auto attempt = limiter.begin("ali");
    ASSERT_TRUE(attempt);
    running.push_back(std::move(*attempt));
  }
  EXPECT_FALSE(limiter.begin("ali"));  // five passwords are being checked
  // An attempt that ends without an answer (the database failed) frees its place uncounted.
  running.pop_back();
  auto again = limiter.begin("ali");
  ASSERT_TRUE(again);
  again->failed();
  for (auto& a : running) a.failed();
  EXPECT_FALSE(limiter.begin("ali"));
  clock->advance(std::chrono::seconds(900));
  EXPECT_TRUE(limiter.begin("ali"));
}

TEST(LoginRateLimiter, KeepsOnlyWhatCountsWithinItsCap) {
  auto clock = std::make_shared<runtime::ManualClock>();
  accounts::LoginRateLimiter limiter(5, std::chrono::seconds(900), clock, /*max_keys=*/100);
  // Names longer than any account name are held by digest, however long they are.
  const std::string huge(16 * 1024, 'a');
  for (int i = 0; i < 500; ++i) {
    std::string name = huge;
    name.replace(0, 4, fmt::format("{:04}", i));
    limiter.begin(name)->failed();
  }
  EXPECT_EQ(limiter.key_count(), 100u);  // the cap, least recently used dropped first
  EXPECT_LE(limiter.key_bytes(), 100u * 71u);
  EXPECT_EQ(accounts::login_limiter_key("ayşe"), "ayşe");
  EXPECT_EQ(accounts::login_limiter_key(std::string(32, 'x')), std::string(32, 'x'));
  EXPECT_EQ(accounts::login_limiter_key(std::string(33, 'x')).size(), 71u);
  // The same long name still meets its own failures.
  std::string last = huge;
  last.replace(0, 4, "0499");
  for (int i = 0; i < 4; ++i) limiter.begin(last)->failed();
  EXPECT_FALSE(limiter.begin(last));
  // Names whose failures have all aged out are dropped, not kept empty.
  clock->advance(std::chrono::seconds(900));
  for (int i = 0; i < 20; ++i) limiter.begin(fmt::format("user{}", i))->succeeded();
  EXPECT_EQ(limiter.key_count(), 0u);
  limiter.begin("ali")->failed();
  EXPECT_EQ(limiter.key_count(), 1u);
  clock->advance(std::chrono::seconds(900));
  (void)limiter.begin("veli");
  EXPECT_EQ(limiter.key_count(), 0u);
}

TEST(LoginRateLimiter, AnAttemptOfADroppedNameLeavesTheNewEntryAlone) {
  auto clock = std::make_shared<runtime::ManualClock>();
  accounts::LoginRateLimiter limiter(2, std::chrono::seconds(900), clock, /*max_keys=*/1);
  auto old = limiter.begin("ali");
  ASSERT_TRUE(old);
  limiter.begin("veli")->failed();  // the cap drops "ali" with its attempt under way
  auto fresh = limiter.begin("ali");
  ASSERT_TRUE(fresh);
  old->failed();  // counted with the entry it was admitted by, which is gone
  EXPECT_TRUE(limiter.begin("ali")) << "the new entry holds one attempt under way only";
}

using util::TreeEntry;
constexpr auto kDirEntry = TreeEntry::Kind::directory;
constexpr auto kFileEntry = TreeEntry::Kind::file;
constexpr TreeEntry kSub[] = {{kFileEntry, "assets/sub/y.css", {}, "css"}};
constexpr TreeEntry kAssets[] = {{kDirEntry, "assets/sub", kSub, {}}, {kFileEntry, "assets/x.js", {}, "js"}};
constexpr TreeEntry kRootEntries[] = {
    {kFileEntry, "README", {}, "raw"},
    {kDirEntry, "assets", kAssets, {}},
    {kFileEntry, "icon.png", {}, "png"},
    {kFileEntry, "web.html", {}, "<html>entry</html>"},
};
constexpr util::FileTree kTree{kRootEntries};

TEST(WebShell, AnswersFilesTheEntryPageAndApiMisses) {
  struct Case {
    std::string_view path;
    unsigned status;
    std::string_view body;
    std::string_view type;
    std::string_view cache;
  };
  constexpr std::string_view entry = "<html>entry</html>", html = "text/html; charset=utf-8",
                             revalidate = "no-cache, must-revalidate", immutable = "public, max-age=31536000, immutable",
                             day = "public, max-age=86400", plain = "text/plain; charset=utf-8";
  const Case cases[] = {
      {"/", 200, entry, html, revalidate},
      {"", 200, entry, html, revalidate},
      {"/people", 200, entry, html, revalidate},
      {"/api", 200, entry, html, revalidate},
      {"/api/unknown", 404, "not found", plain, ""},
      {"//api/unknown", 404, "not found", plain, ""},
      {"//assets/x.js", 200, "js", "text/javascript", immutable},
      {"/assets/sub/y.css", 200, "css", "text/css", immutable},
      {"/assets//x.js", 200, "js", "text/javascript", immutable},
      {"/assets/../web.html", 200, entry, html, revalidate},
      {"/assets/..x.js", 200, entry, html, revalidate},
      {"/assets", 200, entry, html, revalidate},
      {"/assets/", 200, entry, html, revalidate},
      {"/icon.png", 200, "png", "image/png", day},
      {"//icon.png", 200, "png", "image/png", day},
      {"/assets/missing.js", 200, entry, html, revalidate},
      {"/api/", 404, "not found", plain, ""},
      {"/README", 200, "raw", "application/octet-stream", day},
      {"/web.html", 200, entry, "text/html", day},
      {"/%2e%2e/etc/passwd", 200, entry, html, revalidate},
  };
  for (const auto& c : cases) {
    auto r = serve_web_shell_file(c.path, kTree);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    EXPECT_EQ(r.header("content-type").value_or(""), c.type) << c.path;
    EXPECT_EQ(r.header("cache-control").value_or(""), c.cache) << c.path;
  }
}

TEST(WebShell, MissingEntryPageAndTheBuiltInTree) {
  constexpr TreeEntry no_page[] = {{kFileEntry, "assets/x.js", {}, "js"}};
  auto r = serve_web_shell_file("/", util::FileTree{no_page});
  EXPECT_EQ(r.status, 404u);
  EXPECT_EQ(r.body, "web.html missing from embedded bundle");
  // A directory named like the page is no page either.
  constexpr TreeEntry dir_page[] = {{kDirEntry, "web.html", {}, {}}};
  EXPECT_EQ(serve_web_shell_file("/x", util::FileTree{dir_page}).status, 404u);

  // The program's own tree: the LAN build's page with its one-year assets.
  auto page = serve_web_shell_file("/plan/kontrol");
  ASSERT_EQ(page.status, 200u);
  EXPECT_NE(page.body.find("<div id=\"app\">"), std::string::npos);
  EXPECT_EQ(page.header("cache-control").value_or(""), "no-cache, must-revalidate");
  auto script = page.body.find("/assets/");
  ASSERT_NE(script, std::string::npos);
  auto asset = page.body.substr(script, page.body.find('"', script) - script);
  auto served = serve_web_shell_file(asset);
  EXPECT_EQ(served.status, 200u) << asset;
  EXPECT_EQ(served.header("cache-control").value_or(""), "public, max-age=31536000, immutable");
  EXPECT_EQ(serve_web_shell_file("//icon.png").header("content-type").value_or(""), "image/png");
}

http::Request upgrade_request() {
  http::Request r;
  r.method = "GET";
  r.headers = {{"Connection", "keep-alive, Upgrade"},
               {"Upgrade", "WebSocket"},
               {"Sec-WebSocket-Version", "13"},
               {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  return r;
}

TEST(WebSocketUpgrade, RefusesInTheOrderOfTheChecks) {
  EXPECT_FALSE(websocket_upgrade_refusal(upgrade_request()));
  struct Case {
    std::function<void(http::Request&)> change;
    unsigned status;
    std::string_view body;
  };
  auto drop = [](std::string_view name) {
    return [name](http::Request& r) {
      std::erase_if(r.headers, [&](const auto& h) { return http::iequals(h.first, name); });
    };
  };
  const Case cases[] = {
      {[](http::Request& r) { r.method = "POST"; }, 405, "Request method must be `GET`"},
      {drop("connection"), 400, "Connection header did not include 'upgrade'"},
      {[](http::Request& r) { r.headers[0].second = "keep-alive"; }, 400,
       "Connection header did not include 'upgrade'"},
      {[](http::Request& r) { r.headers[1].second = "h2c"; }, 400, "`Upgrade` header did not include 'websocket'"},
      {[](http::Request& r) { r.headers[2].second = "8"; }, 400, "`Sec-WebSocket-Version` header did not include '13'"},
      {drop("sec-websocket-key"), 400, "`Sec-WebSocket-Key` header missing"},
      {[](http::Request& r) { r.version = 10; }, 426,
       "WebSocket request couldn't be upgraded since no upgrade state was present"},
  };
  for (const auto& c : cases) {
    auto req = upgrade_request();
    c.change(req);
    auto refusal = websocket_upgrade_refusal(req);
    ASSERT_TRUE(refusal) << c.body;
    EXPECT_EQ(refusal->status, c.status);
    EXPECT_EQ(refusal->body, c.body);
    EXPECT_EQ(refusal->header("content-type").value_or(""), "text/plain; charset=utf-8");
  }
}

TEST(WebEvents, FramesCarryTypeAndDataUnlessTheEventHasNone) {
  EXPECT_EQ(web_event_json(core::event::PlansUpdated{}), R"({"type":"plans_updated"})");
  EXPECT_EQ(web_event_json(core::event::TenantConfigUpdated{}), R"({"type":"tenant_config_updated"})");
  EXPECT_EQ(web_event_json(core::event::IndividualsSynced{7}), R"({"type":"individuals_synced","data":7})");
  EXPECT_EQ(web_event_json(core::event::ExternalSessionChanged{"wecos"}),
            R"({"type":"external_session_changed","data":{"system":"wecos"}})");
  EXPECT_THROW(web_event_json(core::event::ExternalSessionChanged{"\xff"}), std::exception);
}

TEST(Responders, SuccessesAndFailures) {
  test::LogCapture log("error");
  auto none = json_or_internal_error(std::expected<std::optional<std::string>, std::string>(std::nullopt));
  EXPECT_EQ(none.status, 200u);
  EXPECT_EQ(none.body, "null");
  EXPECT_EQ(none.header("content-type").value_or(""), "application/json");
  auto empty = json_or_internal_error(std::expected<std::vector<std::int64_t>, std::string>(std::vector<std::int64_t>{}));
  EXPECT_EQ(empty.body, "[]");
  EXPECT_EQ(json_or_internal_error(std::expected<std::string, std::string>("")).body, R"("")");
  auto done = ok_or_internal_error({});
  EXPECT_EQ(done.status, 200u);
  EXPECT_EQ(done.body, R"({"ok":true})");
  EXPECT_EQ(log.lines().size(), 0u);

  auto failed = json_or_internal_error(std::expected<bool, std::string>(std::unexpected("disk I/O error")));
  EXPECT_EQ(failed.status, 500u);
  EXPECT_EQ(failed.body, R"({"error":"internal_error"})");
  EXPECT_EQ(failed.header("content-type").value_or(""), "application/json");
  auto write_failed = ok_or_internal_error(std::unexpected(std::string("locked")));
  EXPECT_EQ(write_failed.status, 500u);
  EXPECT_EQ(write_failed.body, R"({"error":"internal_error"})");
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("quorel_desktop_lib::web_server::responses"), std::string::npos);
  EXPECT_NE(lines[0].find("api iç hata: disk I/O error"), std::string::npos);
  EXPECT_NE(lines[1].find("api yazma hatası: locked"), std::string::npos);
}

}  // namespace
}  // namespace quorel::web_api
