// The presence publisher against a loopback presence service.
#include "fakes/relay_server.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "lan_server/presence.hpp"
#include "net/lan_ip.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"
#include "runtime/task.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace quorel::lan_server {
namespace {

using namespace std::chrono_literals;

// The service's side: every publish connection's query and the texts it received.
struct PresenceJournal {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> queries;
  std::vector<std::string> texts;
  bool drop_after_first = false;

  bool wait_texts(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, test::scaled(limit), [&] { return texts.size() >= n; });
  }
};

boost::asio::awaitable<void> presence_serve(http::Listener listener, std::shared_ptr<const http::Router> router) {
  auto serving = listener.serve(std::move(router));
  co_await std::move(serving);
}

class Presence : public ::testing::Test {
 protected:
  void SetUp() override {
    auto router = std::make_shared<http::Router>();
    router->add_async("GET", "/publish", [j = journal_](const http::Request& req) -> boost::asio::awaitable<http::Response> {
      {
        std::lock_guard lk(j->mu);
        j->queries.push_back(req.query);
      }
      http::Response r;
      r.status = 101;
      r.upgrade = [j](http::WebSocket ws) -> boost::asio::awaitable<void> {
        while (true) {
          auto next = ws.read_message();
          auto [kind, text] = co_await std::move(next);
          if (kind != http::Incoming::text) co_return;
          bool drop;
          {
            std::lock_guard lk(j->mu);
            j->texts.push_back(text);
            drop = j->drop_after_first;
            j->drop_after_first = false;
          }
          j->cv.notify_all();
          if (drop) {
            ws.drop();
            co_return;
          }
        }
      };
      co_return r;
    });
    auto bound = http::Listener::bind(rt_.executor(), 0, "127.0.0.1");
    ASSERT_TRUE(bound) << bound.error();
    listener_ = *bound;
    runtime::spawn(rt_.executor(), presence_serve(*listener_, router));
  }
  void TearDown() override {
    task_.abort();
    if (listener_) listener_->close();
    rt_.shutdown();
  }
  void start(std::string code) {
    auto watch = std::make_shared<net::LanIpWatch>(ip_.subscribe());
    task_ = runtime::spawn(rt_.executor(),
                           run_presence_publisher(rt_.executor(),
                                                  "ws://127.0.0.1:" + std::to_string(listener_->port()) + "//",
                                                  std::move(code), watch, 8787));
  }

  std::shared_ptr<PresenceJournal> journal_ = std::make_shared<PresenceJournal>();
  runtime::Runtime rt_{2};
  std::optional<http::Listener> listener_;
  runtime::WatchSender<net::Ipv4> ip_{net::Ipv4{192, 168, 1, 5}};
  runtime::TaskHandle task_;
};

TEST_F(Presence, AnnouncesTheAddressAndEveryChange) {
  start("AB CD/ş");
  ASSERT_TRUE(journal_->wait_texts(1, 10s));
  ip_.send(net::Ipv4{10, 0, 0, 7});
  ASSERT_TRUE(journal_->wait_texts(2, 10s));
  std::lock_guard lk(journal_->mu);
  EXPECT_EQ(journal_->queries.at(0), "code=AB%20CD%2F%C5%9F");
  EXPECT_EQ(journal_->texts.at(0), R"({"local_ip":"192.168.1.5","port":8787,"t":"state"})");
  EXPECT_EQ(journal_->texts.at(1), R"({"local_ip":"10.0.0.7","port":8787,"t":"state"})");
}

TEST_F(Presence, ConnectsAgainAfterTheServiceDropsIt) {
  journal_->drop_after_first = true;
  start("HJKN2389");
  ASSERT_TRUE(journal_->wait_texts(1, 10s));
  // attempt 0 after a successful opening: back within 1 to 6 seconds, with the state again.
  ASSERT_TRUE(journal_->wait_texts(2, 10s));
  std::lock_guard lk(journal_->mu);
  EXPECT_EQ(journal_->queries.size(), 2u);
  EXPECT_EQ(journal_->texts.at(1), journal_->texts.at(0));
}

// The service over TLS (the quorel-fake presence mode's server): the state arrives only when its
// certificate is checked against the authority that made it.
TEST(PresenceSecure, CertificateCheckedAgainstItsAuthority) {
  test::TempDir dir;
  fakes::FakeRelay service(fakes::FakeRelay::Options{.tls = true, .folder = dir.path()});
  runtime::Runtime rt{2};
  runtime::WatchSender<net::Ipv4> ip{net::Ipv4{10, 1, 2, 3}};
  auto publish = [&](std::string ca_file) {
    PresenceOptions options;
    options.ca_file = std::move(ca_file);
    return runtime::spawn(rt.executor(), run_presence_publisher(rt.executor(), service.url(), "KODKODKO",
                                                                std::make_shared<net::LanIpWatch>(ip.subscribe()),
                                                                8787, options));
  };
  auto untrusted = publish("");
  EXPECT_FALSE(service.wait([](const fakes::FakeRelay::Journal& j) { return !j.presence_texts.empty(); }, 1500ms));
  untrusted.abort();
  auto trusted = publish(service.ca_file().string());
  ASSERT_TRUE(service.wait([](const fakes::FakeRelay::Journal& j) { return !j.presence_texts.empty(); }, 10s));
  auto j = service.journal();
  EXPECT_EQ(j.presence_queries.at(0), "code=KODKODKO");
  EXPECT_EQ(j.presence_texts.at(0), R"({"local_ip":"10.1.2.3","port":8787,"t":"state"})");
  trusted.abort();
  rt.shutdown();
}

TEST(PresenceAddress, OnlySecureOrLoopback) {
  struct Case {
    std::string url;
    std::optional<std::string> want;
  } cases[] = {
      {"wss://presence.example/ws/", "wss://presence.example/ws/publish?code=C"},
      {"ws://127.0.0.1:9", "ws://127.0.0.1:9/publish?code=C"},
      {"ws://localhost:9/x", "ws://localhost:9/x/publish?code=C"},
      {"ws://[::1]:9", "ws://[::1]:9/publish?code=C"},
      {"ws://presence.example/ws", std::nullopt},
      {"ws://127.0.0.1.example.com/ws", std::nullopt},
      {"http://127.0.0.1:9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(presence_publish_url(c.url, "C"), c.want) << c.url;
  EXPECT_EQ(presence_state_message({1, 2, 3, 4}, 65535), R"({"local_ip":"1.2.3.4","port":65535,"t":"state"})");
}

}  // namespace
}  // namespace quorel::lan_server
