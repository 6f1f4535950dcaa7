// Scans run over 127.0.0.x only, with fakes listening there.
#include "fakes/zuv_server.hpp"
#include "support/test_support.hpp"
#include "zuv/scan.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

using namespace quorel;
using namespace std::chrono_literals;

namespace {

// A port that accepts connections (the kernel completes them) and never says a word.
class SilentPort {
 public:
  SilentPort(const std::string& address, std::uint16_t port) : acceptor_(ctx_) {
    boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address(address), port);
    acceptor_.open(ep.protocol());
    acceptor_.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true));
    acceptor_.bind(ep);
    acceptor_.listen();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  boost::asio::io_context ctx_;
  boost::asio::ip::tcp::acceptor acceptor_;
};

// A port whose accept queue is full: the kernel drops further connection attempts, so a probe
// of it runs out its whole timeout.
class StalledPort {
 public:
  explicit StalledPort(const std::string& address) : acceptor_(ctx_), filler_(ctx_) {
    boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address(address), 0);
    acceptor_.open(ep.protocol());
    acceptor_.bind(ep);
    acceptor_.listen(0);
    filler_.connect(acceptor_.local_endpoint());
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  boost::asio::io_context ctx_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::ip::tcp::socket filler_;
};

std::vector<zuv::InterfaceAddress> addresses(std::initializer_list<const char*> list) {
  std::vector<zuv::InterfaceAddress> out;
  for (const char* a : list) out.push_back({"eth", a});
  return out;
}

zuv::CandidateCheck accept_all() {
  return [](std::string) -> runtime::awaitable<bool> { co_return true; };
}

}  // namespace

TEST(LanRange, ThePrivateAddressOfTheMachineChoosesTheRange) {
  struct Case {
    std::vector<zuv::InterfaceAddress> interfaces;
    std::optional<zuv::LanRange> range;
  };
  std::vector<Case> cases{
      {addresses({"10.0.0.5", "192.168.1.20"}), zuv::LanRange{"192.168.1.1", "192.168.1.254"}},
      {addresses({"172.16.4.9", "10.1.2.3"}), zuv::LanRange{"172.16.4.1", "172.16.4.254"}},
      {addresses({"fe80::1", "172.31.200.7"}), zuv::LanRange{"172.31.200.1", "172.31.200.254"}},
      {addresses({"172.15.0.2", "172.32.0.2"}), std::nullopt},
      {addresses({"::1", "127.0.0.1", "169.254.3.4", "8.8.8.8"}), std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(zuv::suggest_lan_range(c.interfaces), c.range);
}

TEST(LanScan, RangesThatAreBadOrTooLongScanNothing) {
  zuv::ScanSettings settings;
  settings.ports = {1};
  for (auto [start, end] : std::vector<std::pair<std::string, std::string>>{
           {"10.0.0.0", "10.0.4.0"}, {"10.0.0.9", "10.0.0.8"}, {"10.0.0", "10.0.0.8"}, {"10.0.0.1", "x"}}) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = test::run_async(zuv::scan_address_range(start, end, accept_all(), settings));
    EXPECT_FALSE(r) << start << " " << end;
    // Less than one round of probes (their connect limit) would take.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, test::scaled(settings.connect_timeout));
  }
}

// 127.0.0.7 is a Zuv server refusing the credentials, 127.0.0.8 answers HTTP with 404 on both
// ports, 127.0.0.9 is the server, 127.0.0.10 accepts both ports but never answers, and
// 127.0.0.11 has only the first port open.
class LanScanHosts : public ::testing::Test {
 protected:
  fakes::FakeZuvServer server{"kurum", "gizli-parola", "127.0.0.9"};
  std::uint16_t p1 = server.http().port();
  SilentPort second9{"127.0.0.9", 0};
  std::uint16_t p2 = second9.port();
  fakes::FakeZuvServer refusing{"kurum", "gizli-parola", "127.0.0.7", p1};
  SilentPort second7{"127.0.0.7", p2};
  fakes::FakeHttpServer plain{"127.0.0.8", p1};
  SilentPort second8{"127.0.0.8", p2};
  SilentPort silent10a{"127.0.0.10", p1};
  SilentPort silent10b{"127.0.0.10", p2};
  fakes::FakeHttpServer only_first{"127.0.0.11", p1};

  zuv::ScanSettings settings() const {
    zuv::ScanSettings s;
    s.ports = {p1, p2};
    s.http_timeout = 500ms;
    return s;
  }
  zuv::ScanEnvironment environment(std::string start, std::string end) const {
    zuv::ScanEnvironment env;
    env.interfaces = [] { return addresses({"127.0.0.1"}); };
    env.range = [start, end](std::span<const zuv::InterfaceAddress>) { return zuv::LanRange{start, end}; };
    env.settings = settings();
    return env;
  }
  std::shared_ptr<const net::HttpClient> http() const {
    net::HttpClientOptions o;
    o.timeout = 3s;
    return std::make_shared<const net::HttpClient>(o);
  }
  void SetUp() override { refusing.set_login_status(401); }
};

TEST_F(LanScanHosts, TheScanFindsTheHostWhereTheSignInSucceeds) {
  auto env = environment("127.0.0.1", "127.0.0.12");
  auto found = test::run_async(zuv::scan_lan_for_zuv(http(), "kurum", "gizli-parola", env));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->url, "http://127.0.0.9:" + std::to_string(p1));
  EXPECT_FALSE(found->login.access.empty());
  EXPECT_EQ(server.login_count(), 1u);

  // Alone in its range, the refusing server is signed in to and turned down.
  auto refused = test::run_async(zuv::scan_lan_for_zuv(http(), "kurum", "gizli-parola", environment("127.0.0.7", "127.0.0.7")));
  EXPECT_FALSE(refused);
  EXPECT_GE(refusing.login_count(), 1u);
}

// Any HTTP answer makes a candidate; a silent host or one with a single open port does not.
TEST_F(LanScanHosts, WhatMakesACandidate) {
  auto s = settings();
  auto one = [&](const char* address) {
    return test::run_async(zuv::scan_address_range(address, address, accept_all(), s));
  };
  EXPECT_EQ(one("127.0.0.8"), "http://127.0.0.8:" + std::to_string(p1));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(one("127.0.0.10"));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, test::scaled(3s));  // the HTTP check is bounded
  EXPECT_FALSE(one("127.0.0.11"));
  EXPECT_FALSE(one("127.0.0.12"));
}

TEST(LanScan, APortProbeIsBoundedAndTrueOnlyForAnOpenPort) {
  SilentPort open("127.0.0.1", 0);
  EXPECT_TRUE(test::run_async(zuv::probe_tcp_port("127.0.0.1:" + std::to_string(open.port()), 300ms)));
  EXPECT_FALSE(test::run_async(zuv::probe_tcp_port("127.0.0.13:" + std::to_string(open.port()), 300ms)));
  EXPECT_FALSE(test::run_async(zuv::probe_tcp_port("not-an-address", 300ms)));
}

TEST(LanScan, AHostsPortsAreProbedTogetherAndAnsweredInPortOrder) {
  SilentPort open("127.0.0.1", 0);
  std::uint16_t closed = 0;
  {
    SilentPort gone("127.0.0.1", 0);
    closed = gone.port();
  }
  StalledPort stalled_a("127.0.0.1"), stalled_b("127.0.0.1");
  const net::Ipv4 host{127, 0, 0, 1};

  // Long against the time the probes take besides their limit, even on a loaded machine.
  const auto limit = test::scaled(2s);
  auto t0 = std::chrono::steady_clock::now();
  auto answers = test::run_async(zuv::probe_host_ports(host, {stalled_a.port(), closed, open.port(), stalled_b.port()}, limit));
  auto elapsed = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(answers, (std::vector<bool>{false, false, true, false}));
  // Both stalled probes ran out their timeout; one after the other would take twice as long.
  EXPECT_GE(elapsed, limit);
  EXPECT_LT(elapsed, 2 * limit);

  EXPECT_TRUE(test::run_async(zuv::probe_host_ports(host, {}, limit)).empty());
}
