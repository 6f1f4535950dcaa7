// A web server on a loopback port over a real migrated database, with fake local accounts, a
// manual clock and raw-socket and WebSocket clients. Everything is defined in fixture.cpp.
#pragma once

#include "core/app.hpp"
#include "support/db.hpp"
#include "fakes/loopback_clients.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "net/http_client.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "support/test_support.hpp"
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

using fakes::RawConnection;

// A WebSocket client of /api/events.
class WsClient : public fakes::WsClient {
 public:
  // Signed in with the session token (none when empty). The handshake's HTTP status: 101 when
  // upgraded.
  int connect(std::uint16_t port, const std::string& token);
};

class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The limits the server is started with.
  virtual http::ServerLimits limits() { return {}; }
  // The accounts service the sign-in uses.
  virtual web_api::AccountService accounts() { return fake_accounts(); }
  // Routes a test adds besides the API's.
  virtual void add_routes(http::Router&) {}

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
    exec_on(*pool_, sql, args...);
  }
  template <class T, class... A>
  std::optional<T> value(std::string_view sql, const A&... args) {
    return value_on<T>(*pool_, sql, args...);
  }

  TempDir dir_;
  std::shared_ptr<db::Pool> pool_;
  std::unique_ptr<runtime::Runtime> rt_;
  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
  runtime::BroadcastSender<core::AppEvent> events_{core::kEventCapacity};
  std::shared_ptr<web_api::WebServerState> state_;
  std::optional<http::Listener> listener_;
  std::uint16_t port_ = 0;
};

}  // namespace quorel::test
