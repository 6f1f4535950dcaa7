// The LAN announcement: the advertiser over the real responder on loopback (asked over UDP as a
// phone would), and over a responder that refuses to shut down.
#include "db/log_capture.hpp"
#include "mobile/mdns.hpp"
#include "mobile/server_key.hpp"
#include "net/mdns_packet.hpp"
#include "runtime/runtime.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

namespace quorel::mobile {
namespace {

using namespace std::chrono_literals;

// One legacy-unicast question to 127.0.0.1:port; the reply's records, or nothing in time.
std::optional<net::mdns::Message> ask_loopback(std::uint16_t port, std::string name, std::uint16_t type) {
  net::mdns::Message q;
  q.id = 77;
  q.questions.push_back({std::move(name), type, net::mdns::kClassIn, false});
  auto bytes = net::mdns::write_message(q);
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  ::sendto(fd, bytes->data(), bytes->size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  timeval tv{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::vector<std::uint8_t> buf(9000);
  const auto got = ::recv(fd, buf.data(), buf.size(), 0);
  ::close(fd);
  if (got <= 0) return std::nullopt;
  buf.resize(static_cast<std::size_t>(got));
  return net::mdns::parse_message(buf);
}

std::optional<net::Ipv4> announced_address(std::uint16_t port) {
  auto reply = ask_loopback(port, "quorel-hub.local.", net::mdns::kTypeA);
  if (!reply || reply->answers.empty()) return std::nullopt;
  return reply->answers[0].address;
}

TEST(MdnsAdvertiser, AnnouncesFollowsTheAddressAndWithdrawsOnStop) {
  test::LogCapture logs("info");
  runtime::Runtime rt{2};
  Bytes32 public_key{};
  public_key.fill(0x5A);
  const auto fp = mobile_key_fingerprint(public_key);
  const auto pairing = build_mobile_provisioning(db::MobileLinkRow{"CODE", "jwt", "wss://r", "wss://p", "INST"}, public_key,
                                                 "kurum");
  runtime::WatchSender<net::Ipv4> ip{net::Ipv4{192, 168, 1, 20}};
  std::atomic<std::uint16_t> port{0};
  MdnsAdvertiserOptions options;
  options.start_responder = [&]() -> std::expected<std::shared_ptr<net::MdnsResponder>, std::string> {
    auto r = net::start_mdns_responder(net::MdnsResponderOptions{std::make_pair(net::Ipv4{127, 0, 0, 1}, std::uint16_t{0})});
    if (r) port = net::mdns_responder_port(**r);
    return r;
  };
  auto advertiser = spawn_mdns_advertiser(rt.executor(), fp, 8080, std::make_shared<net::LanIpWatch>(ip.subscribe()), options);
  ASSERT_TRUE(test::eventually([&] { return logs.count("mdns advertiser registered") == 1; }));
  EXPECT_EQ(logs.count("INFO quorel_desktop_lib::mobile::mdns: mdns advertiser registered ip=192.168.1.20 port=8080"), 1u);

  // What a phone browsing for the type sees: one instance, its host and port, one TXT key fp
  // equal to the pairing link's fingerprint.
  auto browse = ask_loopback(port, "_quorel-mobile._tcp.local.", net::mdns::kTypePtr);
  ASSERT_TRUE(browse);
  ASSERT_EQ(browse->answers.size(), 1u);
  EXPECT_EQ(browse->answers[0].target, "quorel-hub._quorel-mobile._tcp.local.");
  ASSERT_EQ(browse->additionals.size(), 3u);
  EXPECT_EQ(browse->additionals[0].target, "quorel-hub.local.");
  EXPECT_EQ(browse->additionals[0].port, 8080);
  EXPECT_EQ(browse->additionals[1].texts, std::vector<std::string>{"fp=" + pairing.fingerprint});
  EXPECT_EQ(fp.size(), 9u);
  EXPECT_EQ(fp[4], '-');
  EXPECT_EQ(announced_address(port), (net::Ipv4{192, 168, 1, 20}));

  ip.send(net::Ipv4{10, 0, 0, 7});
  ASSERT_TRUE(test::eventually([&] { return logs.count("mdns advertiser registered") == 2; }));
  EXPECT_EQ(logs.count("mdns advertiser registered ip=10.0.0.7 port=8080"), 1u);
  EXPECT_EQ(announced_address(port), (net::Ipv4{10, 0, 0, 7}));

  advertiser.stop->signal();
  ASSERT_TRUE(test::eventually([&] { return advertiser.task.is_finished(); }));
  EXPECT_EQ(logs.count("mdns advertiser stopped"), 1u);
  EXPECT_EQ(logs.count("WARN"), 0u);
  EXPECT_FALSE(ask_loopback(port, "_quorel-mobile._tcp.local.", net::mdns::kTypePtr));
  rt.shutdown();
}

// A responder that records what it is asked and refuses to shut down.
class StubbornResponder : public net::MdnsResponder {
 public:
  std::expected<void, std::string> register_service(const net::MdnsService& s) override {
    std::lock_guard lk(mu);
    calls.push_back("register " + net::to_string(s.address) + ":" + std::to_string(s.port) + " " + s.txt.at(0).second);
    return {};
  }
  std::expected<void, std::string> unregister_service(std::string_view full_name) override {
    std::lock_guard lk(mu);
    calls.push_back("unregister " + std::string(full_name));
    return {};
  }
  std::expected<net::MdnsShutdownWait, std::string> shutdown() override {
    std::lock_guard lk(mu);
    shutdown_at.push_back(std::chrono::steady_clock::now());
    return std::unexpected(std::string("busy"));
  }
  std::mutex mu;
  std::vector<std::string> calls;
  std::vector<std::chrono::steady_clock::time_point> shutdown_at;
};

TEST(MdnsAdvertiser, OneUnregisterAndOneRegisterPerChangeAndFiveRefusedShutdowns) {
  test::LogCapture logs("info");
  runtime::Runtime rt{2};
  auto stubborn = std::make_shared<StubbornResponder>();
  runtime::WatchSender<net::Ipv4> ip{net::Ipv4{192, 168, 1, 20}};
  MdnsAdvertiserOptions options;
  options.start_responder = [stubborn]() -> std::expected<std::shared_ptr<net::MdnsResponder>, std::string> {
    return stubborn;
  };
  auto advertiser =
      spawn_mdns_advertiser(rt.executor(), "ABCD-1234", 9000, std::make_shared<net::LanIpWatch>(ip.subscribe()), options);
  ASSERT_TRUE(test::eventually([&] { return logs.count("mdns advertiser registered") == 1; }));
  ip.send(net::Ipv4{192, 168, 1, 21});
  ASSERT_TRUE(test::eventually([&] { return logs.count("mdns advertiser registered") == 2; }));
  // Dropping the stop signal without setting it ends the advertisement just the same.
  advertiser.stop.reset();
  ASSERT_TRUE(test::eventually([&] { return advertiser.task.is_finished(); }));

  std::lock_guard lk(stubborn->mu);
  EXPECT_EQ(stubborn->calls, (std::vector<std::string>{
                                 "register 192.168.1.20:9000 ABCD-1234",
                                 "unregister quorel-hub._quorel-mobile._tcp.local.",
                                 "register 192.168.1.21:9000 ABCD-1234",
                                 "unregister quorel-hub._quorel-mobile._tcp.local.",
                             }));
  ASSERT_EQ(stubborn->shutdown_at.size(), 5u);
  for (std::size_t i = 1; i < stubborn->shutdown_at.size(); ++i) {
    EXPECT_GE(stubborn->shutdown_at[i] - stubborn->shutdown_at[i - 1], 50ms) << i;
  }
  EXPECT_EQ(logs.count("WARN quorel_desktop_lib::mobile::mdns: mdns advertiser: shutdown başarısız (thread sızabilir) "
                       "error=busy attempts=5"),
            1u);
  EXPECT_EQ(logs.count("mdns advertiser stopped"), 1u);
  rt.shutdown();
}

TEST(MdnsAdvertiser, ResponderThatCannotStartEndsTheTaskWithOneWarning) {
  test::LogCapture logs("info");
  runtime::Runtime rt{2};
  runtime::WatchSender<net::Ipv4> ip{net::Ipv4{192, 168, 1, 20}};
  // The real responder refuses a bind address that is not loopback.
  test::ScopedEnv env("QUOREL_MDNS_BIND", "0.0.0.0:5399");
  auto advertiser = spawn_mdns_advertiser(rt.executor(), "ABCD-1234", 8080, std::make_shared<net::LanIpWatch>(ip.subscribe()));
  ASSERT_TRUE(test::eventually([&] { return advertiser.task.is_finished(); }));
  EXPECT_EQ(logs.count("WARN quorel_desktop_lib::mobile::mdns: mdns advertiser: daemon başlatılamadı error=\"QUOREL_MDNS_BIND"),
            1u);
  EXPECT_EQ(logs.count("mdns advertiser registered"), 0u);
  rt.shutdown();
}

}  // namespace
}  // namespace quorel::mobile
