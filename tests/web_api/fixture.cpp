#include "web_api/fixture.hpp"

#include "db/queries/row.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <latch>

namespace quorel::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {
std::string fake_normalize(std::string_view name) {
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  std::string out;
  for (char c : name) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

runtime::awaitable<void> serve_until_closed(web_api::Listener listener, std::shared_ptr<const web_api::Router> router,
                                            web_api::ServerLimits limits) {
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
  state_ = std::make_shared<web_api::WebServerState>(0, pool_, app::EventHub{std::nullopt, events_}, key,
                                                        accounts(), rt_->executor(), clock_);
  auto listener = web_api::Listener::bind(rt_->executor(), 0);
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
    asio::post(runtime::blocking_pool(), [all_free] { all_free->arrive_and_wait(); });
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

// ---- raw connection ---------------------------------------------------------------------------

RawConnection::RawConnection(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect failed");
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string RawConnection::read_until(std::string_view needle, std::chrono::milliseconds limit) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (got.find(needle) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    auto n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

bool RawConnection::closed_within(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    auto n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
}

// ---- WebSocket client -------------------------------------------------------------------------

struct WsClient::Impl {
  asio::io_context ioc;
  websocket::stream<beast::tcp_stream> ws{ioc};
};

WsClient::WsClient() : impl_(std::make_unique<Impl>()) {}
WsClient::~WsClient() = default;

int WsClient::connect(std::uint16_t port, const std::string& cookie) {
  auto& ws = impl_->ws;
  beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(10));
  beast::get_lowest_layer(ws).connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  ws.set_option(websocket::stream_base::decorator([cookie](websocket::request_type& req) {
    if (!cookie.empty()) req.set(http::field::cookie, "quorel_session=" + cookie);
  }));
  websocket::response_type res;
  beast::error_code ec;
  ws.handshake(res, "127.0.0.1", "/api/events", ec);
  beast::get_lowest_layer(ws).expires_never();
  return static_cast<int>(res.result_int());
}

std::optional<std::string> WsClient::read(std::chrono::milliseconds limit) {
  auto& ws = impl_->ws;
  beast::flat_buffer buffer;
  bool done = false;
  beast::error_code result;
  ws.async_read(buffer, [&](beast::error_code ec, std::size_t) {
    done = true;
    result = ec;
  });
  impl_->ioc.restart();
  impl_->ioc.run_for(limit);
  if (!done) {
    // Nothing came: the connection is given up.
    beast::get_lowest_layer(ws).close();
    impl_->ioc.restart();
    impl_->ioc.run();
    return std::nullopt;
  }
  if (result) {
    ended_ = true;
    return std::nullopt;
  }
  return beast::buffers_to_string(buffer.data());
}

bool WsClient::write(const std::string& text) {
  beast::error_code ec;
  impl_->ws.text(true);
  impl_->ws.write(asio::buffer(text), ec);
  return !ec;
}

void WsClient::close() {
  beast::error_code ec;
  impl_->ws.close(websocket::close_code::normal, ec);
}

}  // namespace quorel::test
