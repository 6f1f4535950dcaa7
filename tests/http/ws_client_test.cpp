// The WebSocket client against a loopback peer, plain and over TLS with a test authority.
#include "fakes/ws_peer.hpp"
#include "http/ws_client.hpp"
#include "runtime/runtime.hpp"
#include "support/test_support.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace quorel::test {
namespace {

using namespace std::chrono_literals;
using http::WsClient;
using http::WsClientOptions;
using http::WsConnectError;

class WsClientTest : public ::testing::Test {
 protected:
  template <class T>
  static boost::asio::awaitable<std::optional<T>> wrapped(boost::asio::awaitable<T> task) {
    co_return co_await std::move(task);
  }
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    auto f = boost::asio::co_spawn(rt_.executor(), wrapped(std::move(task)), boost::asio::use_future);
    if (f.wait_for(scaled(20s)) != std::future_status::ready) throw std::runtime_error("no answer");
    return std::move(*f.get());
  }
  std::expected<WsClient, WsConnectError> connect(std::string url, WsClientOptions o = {}) {
    return run(WsClient::connect(rt_.executor(), std::move(url), std::move(o)));
  }
  void TearDown() override { rt_.shutdown(); }

  TempDir dir_;
  runtime::Runtime rt_{2};
};

TEST_F(WsClientTest, TlsWithTheTestAuthorityNamesTheServerAndSendsTheHeaders) {
  fakes::WsPeer peer(true, dir_.path());
  WsClientOptions o;
  o.ca_file = peer.ca_file().string();
  o.headers = {{"cookie", "quorel_session=abc"}};
  auto ws = connect("wss://localhost:" + std::to_string(peer.port()) + "/api/events?x=1", o);
  ASSERT_TRUE(ws) << ws.error().message;
  ASSERT_TRUE(run(ws->send_text("merhaba ş", 2s)));
  auto echo = run(ws->read());
  ASSERT_TRUE(echo) << echo.error().reason;
  EXPECT_TRUE(echo->text);
  EXPECT_EQ(echo->data, "merhaba ş");
  EXPECT_EQ(peer.server_names(), std::vector<std::string>{"localhost"});
  ASSERT_EQ(peer.upgrade_headers().size(), 1u);
  EXPECT_EQ(peer.upgrade_headers()[0].at("cookie"), "quorel_session=abc");

  // The certificate names localhost only, and nothing but the test authority vouches for it.
  auto by_address = connect("wss://127.0.0.1:" + std::to_string(peer.port()) + "/", o);
  ASSERT_FALSE(by_address);
  EXPECT_EQ(by_address.error().kind, WsConnectError::Kind::tls);
  auto untrusted = connect("wss://localhost:" + std::to_string(peer.port()) + "/");
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind, WsConnectError::Kind::tls);
}

TEST_F(WsClientTest, RefusedUpgradeTellsItsStatus) {
  fakes::WsPeer peer(false, dir_.path());
  auto refused = connect("ws://127.0.0.1:" + std::to_string(peer.port()) + "/refuse");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, WsConnectError::Kind::refused);
  EXPECT_EQ(refused.error().status, 401u);
  EXPECT_EQ(connect("http://127.0.0.1:1/").error().kind, WsConnectError::Kind::invalid_url);
  EXPECT_EQ(connect("ws://127.0.0.1:1/").error().kind, WsConnectError::Kind::connect);
}

TEST_F(WsClientTest, FramesCloseCodesAndTheMessageLimit) {
  fakes::WsPeer peer(false, dir_.path());
  WsClientOptions o;
  o.message_limit = 1024;
  const std::string url = "ws://127.0.0.1:" + std::to_string(peer.port()) + "/";
  auto ws = connect(url, o);
  ASSERT_TRUE(ws);
  std::mutex mu;
  std::vector<http::WsFrame> frames;
  ws->on_frame([&](http::WsFrame f) {
    std::lock_guard lk(mu);
    frames.push_back(f);
  });
  ASSERT_TRUE(run(ws->ping()));
  ASSERT_TRUE(run(ws->send_text("ping", 2s)));
  ASSERT_TRUE(run(ws->send_text("echo", 2s)));
  auto got = run(ws->read());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data, "echo");
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(frames, (std::vector<http::WsFrame>{http::WsFrame::pong, http::WsFrame::ping, http::WsFrame::text}))
        << "control frames reach the callback before the message that follows them";
  }
  ASSERT_TRUE(run(ws->send_text("big:4096", 2s)));
  EXPECT_FALSE(run(ws->read())) << "a message over the limit ends the connection";

  auto closing = connect(url);
  ASSERT_TRUE(closing);
  ASSERT_TRUE(run(closing->send_text("close:4004", 2s)));
  auto end = run(closing->read());
  ASSERT_FALSE(end);
  EXPECT_TRUE(end.error().closed);
  EXPECT_EQ(end.error().code, 4004);
  EXPECT_EQ(end.error().reason, "closing");

  auto leaving = connect(url);
  ASSERT_TRUE(leaving);
  ASSERT_TRUE(run(leaving->close(4000, "bye")));
  auto quiet = connect(url);
  ASSERT_TRUE(quiet);
  ASSERT_TRUE(run(quiet->close()));
  eventually([&] { return peer.close_codes().size() >= 3; });
  EXPECT_EQ(peer.close_codes(), (std::vector<std::uint16_t>{1009, 4000, 0}))
      << "1009: the message over the limit; 0: a close frame without a code";
}

TEST_F(WsClientTest, ASendThePeerDoesNotTakeEndsAtItsDeadline) {
  fakes::WsPeer peer(false, dir_.path());
  WsClientOptions o;
  auto ws = connect("ws://127.0.0.1:" + std::to_string(peer.port()) + "/", o);
  ASSERT_TRUE(ws);
  ASSERT_TRUE(run(ws->send_text("stall", 2s)));
  auto started = std::chrono::steady_clock::now();
  auto sent = run(ws->send_text(std::string(64 * 1024 * 1024, 'x'), 300ms));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "send timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - started, scaled(5s));
  EXPECT_FALSE(run(ws->read())) << "the connection is dropped";
}

TEST_F(WsClientTest, APeerThatNeverAnswersTheUpgradeTimesOut) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});  // never accepts
  WsClientOptions o;
  o.connect_timeout = 300ms;
  auto started = std::chrono::steady_clock::now();
  auto r = connect("ws://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/", o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, WsConnectError::Kind::timeout) << r.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - started, scaled(3s));
}

}  // namespace
}  // namespace quorel::test
