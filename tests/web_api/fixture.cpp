#include "web_api/fixture.hpp"

#include "db/migrations/catalog.hpp"
#include "db/migrations/runner.hpp"
#include "db/queries/row.hpp"
#include "web_api/routes.hpp"

#include <cctype>
#include <latch>

namespace quorel::test {

namespace {
std::string fake_normalize(std::string_view name) {
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  std::string out;
  for (char c : name) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

runtime::awaitable<void> serve_until_closed(http::Listener listener, std::shared_ptr<const http::Router> router,
                                            http::ServerLimits limits) {
  auto serving = listener.serve(std::move(router), limits);
  co_await std::move(serving);
}
}  // namespace

std::optional<std::string> session_token_of(std::string_view set_cookie) {
  constexpr std::string_view prefix = "quorel_session=";
  if (!set_cookie.starts_with(prefix) || set_cookie.size() < prefix.size() + 65) return std::nullopt;
  std::string_view token = set_cookie.substr(prefix.size(), 64);
  if (set_cookie[prefix.size() + 64] != ';') return std::nullopt;
  for (char c : token) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return std::string(token);
}

web_api::AccountService fake_accounts() {
  web_api::AccountService s;
  s.normalize_username = fake_normalize;
  s.find_user_by_username = [](db::Pool& pool, std::string_view username)
      -> std::expected<std::optional<web_api::LoginAccount>, std::string> {
    auto conn = pool.acquire();
    if (!conn) return std::unexpected(conn.error());
    return db::query_optional<web_api::LoginAccount>(
        **conn, "SELECT id, display_name, password_hash, account_type FROM users WHERE username = ?1",
        [](const db::RowReader& r) {
          using A = web_api::LoginAccount;
          return db::read_fields(r, A{}, std::pair{&A::id, "id"}, std::pair{&A::display_name, "display_name"},
                                 std::pair{&A::password_hash, "password_hash"},
                                 std::pair{&A::account_type, "account_type"});
        },
        fake_normalize(username));
  };
  s.verify_password = [](std::string_view password, std::string_view hash) -> std::expected<bool, std::string> {
    if (!hash.starts_with("plain:")) return std::unexpected(std::string("unknown hash format"));
    return hash.substr(6) == password;
  };
  return s;
}

// ---- fixture ----------------------------------------------------------------------------------

void WebServerTest::SetUp() {
  pool_ = open_test_pool(dir_ / "quorel.db");
  {
    auto conn = value_or_fail(pool_->acquire());
    auto r = db::migrations::run_migrations(*conn, db::migrations::all());
    ASSERT_TRUE(r) << r.error().text();
  }
  rt_ = std::make_unique<runtime::Runtime>(2);
  config::Key32 key{};
  state_ = std::make_shared<web_api::WebServerState>(0, pool_, core::EventHub{std::nullopt, events_}, key,
                                                        accounts(), rt_->executor(), clock_);
  auto listener = http::Listener::bind(rt_->executor(), 0);
  ASSERT_TRUE(listener) << listener.error();
  listener_ = *listener;
  port_ = listener_->port();
  auto router = web_api::build_api_router(state_);
  add_routes(*router);
  runtime::spawn(rt_->executor(), serve_until_closed(*listener_, std::move(router), limits()));
}

void WebServerTest::TearDown() {
  // The test's WebSocket clients are gone; their server ends must have noticed before the
  // runtime stops, or their suspended loops would outlive it.
  EXPECT_TRUE(eventually([&] { return events_.receiver_count() == 0; }));
  if (listener_) listener_->close();
  if (rt_) rt_->shutdown();
  // A blocking job hands its result to the runtime and only then lets go of the runtime's
  // executor; the runtime may be destroyed once every pool thread has been free at one moment.
  const unsigned threads = runtime::blocking_pool_threads();
  auto all_free = std::make_shared<std::latch>(threads + 1);
  for (unsigned i = 0; i < threads; ++i) {
    runtime::blocking_pool().post([all_free] { all_free->arrive_and_wait(); });
  }
  all_free->arrive_and_wait();
}

net::HttpResponse WebServerTest::send(std::string method, std::string_view path, std::string body,
                                      net::Headers headers) {
  net::HttpClient client;
  net::HttpRequest req;
  req.method = std::move(method);
  req.url = url(path);
  req.body = std::move(body);
  req.headers = std::move(headers);
  req.timeout = std::chrono::seconds(20);
  auto res = client.send(req);
  if (!res) throw std::runtime_error("request failed: " + res.error().message);
  return *res;
}

net::HttpResponse WebServerTest::post_json(std::string_view path, std::string body, net::Headers headers) {
  headers.emplace_back("Content-Type", "application/json");
  return send("POST", path, std::move(body), std::move(headers));
}

std::string WebServerTest::sign_in(const std::string& username, const std::string& password, bool remember) {
  auto res = post_json("/api/login", R"({"username":")" + username + R"(","password":")" + password +
                                         R"(","remember":)" + (remember ? "true" : "false") + "}");
  if (res.status != 200) throw std::runtime_error("sign-in failed: " + res.body);
  auto set = res.header("set-cookie").value_or("");
  auto token = session_token_of(set);
  if (!token) throw std::runtime_error("no session cookie: " + set);
  return *token;
}

std::int64_t WebServerTest::add_user(const std::string& username, const std::string& display_name,
                                     const std::string& password, const std::string& account_type) {
  auto c = value_or_fail(pool_->acquire());
  value_or_fail(c->execute("INSERT INTO users (username, display_name, password_hash, account_type) VALUES (?1, ?2, ?3, ?4)",
                           username, display_name, "plain:" + password, account_type));
  return value_or_fail(c->query_value<std::int64_t>("SELECT last_insert_rowid()")).value();
}

// ---- WebSocket client -------------------------------------------------------------------------

int WsClient::connect(std::uint16_t port, const std::string& token) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (!token.empty()) headers.emplace_back("Cookie", "quorel_session=" + token);
  return fakes::WsClient::connect(port, "/api/events", headers);
}

}  // namespace quorel::test
