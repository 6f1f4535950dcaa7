// A web server on a loopback port over a real migrated database, with fake local accounts, a
// manual clock and raw-socket and WebSocket clients.
#pragma once

#include "app/app.hpp"
#include "db/db_test_support.hpp"
#include "db/migrations/catalog.hpp"
#include "db/migrations/runner.hpp"
#include "net/http_client.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "support/test_support.hpp"
#include "web_api/routes.hpp"
#include "web_api/server.hpp"
#include "web_api/state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quorel::test {

// Fake password hashes: "plain:<password>"; anything else cannot be read.
web_api::AccountService fake_accounts();

// The 64-hex token of a "quorel_session=<token>; ..." cookie text.
std::optional<std::string> session_token_of(std::string_view set_cookie);

// A plain TCP connection to 127.0.0.1 for requests curl would not send.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // False when the peer refused the bytes (it has closed).
  bool send(std::string_view bytes);
  // What arrives until `needle` has been read, the peer closes or the limit passes.
  std::string read_until(std::string_view needle, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Whether the peer closes the connection within the limit (reading and dropping what comes).
  bool closed_within(std::chrono::milliseconds limit);

 private:
  int fd_ = -1;
};

// A WebSocket client (Beast) for /api/events.
class WsClient {
 public:
  WsClient();
  ~WsClient();
  // The handshake's HTTP status: 101 when upgraded.
  int connect(std::uint16_t port, const std::string& cookie);
  // The next text message, or none when the connection ended or nothing came within the limit.
  std::optional<std::string> read(std::chrono::milliseconds limit = std::chrono::seconds(5));
  bool write(const std::string& text);
  void close();
  // Whether the last read ended because the connection was closed.
  bool ended() const { return ended_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool ended_ = false;
};

class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The limits the server is started with.
  virtual web_api::ServerLimits limits() { return {}; }
  // The accounts service the sign-in uses.
  virtual web_api::AccountService accounts() { return fake_accounts(); }
  // Routes a test adds besides the API's.
  virtual void add_routes(web_api::Router&) {}

  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }
  net::HttpResponse send(std::string method, std::string_view path, std::string body = {},
                         net::Headers headers = {});
  net::HttpResponse post_json(std::string_view path, std::string body, net::Headers headers = {});
  // Signs in; answers the session token from the cookie.
  std::string sign_in(const std::string& username, const std::string& password, bool remember = false);

  std::int64_t add_user(const std::string& username, const std::string& display_name, const std::string& password,
                        const std::string& account_type = "desktop");

  template <class... A>
  void exec(std::string_view sql, const A&... args) {
    auto c = value_or_fail(pool_->acquire());
    auto r = c->execute(sql, args...);
    ASSERT_TRUE(r) << sql << ": " << r.error();
  }
  template <class T, class... A>
  std::optional<T> value(std::string_view sql, const A&... args) {
    auto c = value_or_fail(pool_->acquire());
    return value_or_fail(c->template query_value<T>(sql, args...));
  }

  TempDir dir_;
  std::shared_ptr<db::Pool> pool_;
  std::unique_ptr<runtime::Runtime> rt_;
  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
  runtime::BroadcastSender<app::AppEvent> events_{app::kEventCapacity};
  std::shared_ptr<web_api::WebServerState> state_;
  std::optional<web_api::Listener> listener_;
  std::uint16_t port_ = 0;
};

}  // namespace quorel::test
