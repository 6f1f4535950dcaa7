#include "net/lan_ip.hpp"
#include "runtime/runtime.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace quorel;
using namespace quorel::net;

namespace {

Ipv4 ip(std::string_view s) { return *parse_ipv4(s); }

struct Machine {
  Machine(std::vector<std::string> a, std::optional<std::string> g = std::nullopt,
          std::map<std::string, std::string> n = {}, std::optional<std::string> r = "10.99.0.1")
      : addresses(std::move(a)), gateway(std::move(g)), names(std::move(n)), route(std::move(r)) {}
  std::vector<std::string> addresses;
  std::optional<std::string> gateway;
  std::map<std::string, std::string> names;
  std::optional<std::string> route;

  LanIpSources sources() const {
    LanIpSources s;
    s.interface_addresses = [a = addresses] {
      std::vector<Ipv4> out;
      for (const auto& x : a) out.push_back(ip(x));
      return out;
    };
    s.default_gateway = [g = gateway]() -> std::optional<Ipv4> { return g ? parse_ipv4(*g) : std::nullopt; };
    s.resolve = [n = names](const std::string& host) -> std::optional<Ipv4> {
      auto it = n.find(host);
      return it == n.end() ? std::nullopt : parse_ipv4(it->second);
    };
    s.default_route = [r = route]() -> std::optional<Ipv4> { return r ? parse_ipv4(*r) : std::nullopt; };
    return s;
  }
};

}  // namespace

TEST(LanIp, ChoiceRules) {
  struct Case {
    Machine m;
    LanIpHints hints;
    std::string want;
  };
  std::vector<Case> cases = {
      {Machine({"192.168.1.5", "10.1.2.3"}), {"10.0.0.0/8", {}}, "10.1.2.3"},
      {Machine({"10.1.2.3", "192.168.1.5"}), {"192.168.1.77/24", {}}, "192.168.1.5"},
      {Machine({"10.1.2.3", "192.168.1.5"}), {"192.168.1.5", {}}, "192.168.1.5"},  // no prefix: ignored, rule 3
      {Machine({"10.1.2.3", "172.16.0.9"}), {"0.0.0.0/0", {}}, "10.1.2.3"},
      {Machine({"10.1.2.4", "10.1.2.3"}), {"10.1.2.3/32", {}}, "10.1.2.3"},
      {Machine({"10.1.2.4"}), {"10.1.2.3/32", {}}, "10.99.0.1"},
      {Machine({"10.1.2.3"}), {" 10.0.0.0/8", {}}, "10.99.0.1"},  // blanks: not CIDR
      {Machine({"10.1.2.3"}), {"10.0.0.0/33", {}}, "10.99.0.1"},
      {Machine({"192.168.56.1", "10.0.5.7"}), {{}, "10.0.5.20"}, "10.0.5.7"},
      {Machine({"192.168.56.1", "10.0.5.7"}), {{}, "10.0.6.20"}, "192.168.56.1"},
      {Machine({"10.0.5.7"}, std::nullopt, {{"zuv.local", "10.0.5.30"}}), {{}, "zuv.local"}, "10.0.5.7"},
      {Machine({"10.0.5.7"}), {{}, "unknown.local"}, "10.99.0.1"},
      {Machine({"8.8.4.1"}), {{}, "8.8.4.4"}, "10.99.0.1"},  // a public server address skips rule 2
      {Machine({"10.0.5.7", "172.16.3.3"}, "172.16.3.1"), {}, "172.16.3.3"},
      {Machine({"10.0.5.7", "172.16.3.3"}, "172.20.0.1"), {}, "10.99.0.1"},
      {Machine({"10.0.0.5", "192.168.56.1"}, "10.0.0.1"), {}, "192.168.56.1"},  // rule 3 before the gateway
      {Machine({"127.0.0.1", "169.254.10.20"}), {"169.254.0.0/16", {}}, "10.99.0.1"},
      {Machine({"127.0.0.1", "0.0.0.0"}, std::nullopt, {}, std::nullopt), {}, "127.0.0.1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_string(pick_lan_ipv4(c.hints, c.m.sources())), c.want)
        << "subnet=" << c.hints.preferred_subnet.value_or("-") << " host=" << c.hints.zuv_host.value_or("-");
  }
}

TEST(LanIp, ParsesOnlyDottedQuads) {
  EXPECT_EQ(parse_ipv4("192.168.001.010"), (Ipv4{192, 168, 1, 10}));
  for (auto bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.4 ", "a.b.c.d", "1..2.3", "1111.2.3.4"}) {
    EXPECT_FALSE(parse_ipv4(bad)) << bad;
  }
}

TEST(LanIp, WatcherPublishesChangesEveryMinute) {
  runtime::Runtime rt(1);
  auto clock = std::make_shared<runtime::ManualClock>();
  auto current = std::make_shared<std::atomic<int>>(5);
  auto picks = std::make_shared<std::atomic<int>>(0);
  auto over = std::make_shared<std::atomic<bool>>(false);
  LanIpSources s;
  s.interface_addresses = [current, picks, over] {
    // The watcher never ends by itself; the test ends it this way so its frame (which holds
    // the clock) is freed before the test finishes.
    if (*over) throw std::runtime_error("test over");
    ++*picks;
    return std::vector<Ipv4>{Ipv4{192, 168, 1, static_cast<std::uint8_t>(current->load())}};
  };
  s.default_gateway = [] { return std::optional<Ipv4>(); };
  s.resolve = [](const std::string&) { return std::optional<Ipv4>(); };
  s.default_route = [] { return std::optional<Ipv4>(); };

  auto watch = spawn_lan_ip_watcher({}, rt.executor(), clock, s);
  EXPECT_EQ(to_string(watch->current()), "192.168.1.5");
  EXPECT_EQ(*picks, 1) << "the first choice is made at once";

  *current = 9;
  ASSERT_TRUE(test::eventually([&] { return clock->sleepers() == 1; }));
  clock->advance(std::chrono::seconds(59));
  EXPECT_EQ(to_string(watch->current()), "192.168.1.5");
  clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(test::eventually([&] { return to_string(watch->current()) == "192.168.1.9"; }));
  auto changed = test::run_async(watch->changed());
  EXPECT_TRUE(changed);

  // Dropping every receiver does not stop the watcher.
  watch.reset();
  ASSERT_TRUE(test::eventually([&] { return clock->sleepers() == 1; }));
  int before = *picks;
  clock->advance(std::chrono::seconds(60));
  ASSERT_TRUE(test::eventually([&] { return *picks == before + 1; }));

  *over = true;
  ASSERT_TRUE(test::eventually([&] { return clock->sleepers() == 1; }));
  clock->advance(std::chrono::seconds(60));
  ASSERT_TRUE(test::eventually([&] { return clock.use_count() == 1; }));
}

TEST(LanIp, SystemInterfacesIncludeLoopback) {
  auto all = system_lan_ip_sources().interface_addresses();
  EXPECT_NE(std::find(all.begin(), all.end(), Ipv4{127, 0, 0, 1}), all.end());
}
