// The real (multicast) responder on UDP 5353, on a veth link inside a user and network namespace
// the test creates: nothing it sends can reach a real network. Where namespaces are not
// permitted the test is skipped.
#include "net/mdns_packet.hpp"
#include "net/mdns_responder.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace quorel::net {
namespace {

using namespace std::chrono_literals;

constexpr const char* kChildVariable = "QUOREL_MDNS_NETNS_CHILD";
const char* const kLinkAddress = "10.55.0.1";

sockaddr_in at(const char* ip, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  ::inet_pton(AF_INET, ip, &sa.sin_addr);
  sa.sin_port = htons(port);
  return sa;
}

// A UDP socket of the namespace; `group` joins 224.0.0.251 on the veth end.
int open_socket(const char* ip, std::uint16_t port, bool group) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
  auto a = at(ip, port);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << ip << ":" << port;
  ip_mreqn m{};
  m.imr_multiaddr.s_addr = htonl(0xE00000FB);
  ::inet_pton(AF_INET, kLinkAddress, &m.imr_address);
  m.imr_ifindex = static_cast<int>(::if_nametoindex("q0"));
  if (group) {
    EXPECT_EQ(::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m), 0);
  }
  ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &m, sizeof m);
  return fd;
}

void send_query(int fd, const mdns::Message& q, const sockaddr_in& to) {
  auto bytes = mdns::write_message(q);
  ASSERT_TRUE(bytes);
  ::sendto(fd, bytes->data(), bytes->size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

struct Received {
  mdns::Message message;
  std::string destination;  // the address the datagram was sent to
  std::chrono::steady_clock::time_point when;
};

// The next response (queries, our own looped back among them, are passed over).
std::optional<Received> next_response(int fd, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left <= 0ms) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    std::vector<std::uint8_t> buf(9000);
    char control[256];
    iovec iov{buf.data(), buf.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const auto got = ::recvmsg(fd, &msg, 0);
    if (got <= 0) continue;
    buf.resize(static_cast<std::size_t>(got));
    auto m = mdns::parse_message(buf);
    if (!m || !m->is_response()) continue;
    Received r{*m, "", std::chrono::steady_clock::now()};
    for (auto* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &info.ipi_addr, text, sizeof text);
        r.destination = text;
      }
    }
    return r;
  }
}

mdns::Message query(std::uint16_t id, std::string name, std::uint16_t type, bool unicast) {
  mdns::Message q;
  q.id = id;
  q.questions.push_back({std::move(name), type, mdns::kClassIn, unicast});
  return q;
}

std::vector<std::uint16_t> types_of(const std::vector<mdns::Record>& records) {
  std::vector<std::uint16_t> out;
  for (const auto& r : records) out.push_back(r.type);
  return out;
}

// Runs inside the namespace.
void multicast_round() {
  ASSERT_EQ(std::system("ip link set lo up && ip link add q0 type veth peer name q1 && "
                        "ip addr add 10.55.0.1/24 dev q0 && ip link set q0 up && ip link set q1 up"),
            0);
  const int listener = open_socket("0.0.0.0", 5353, true);
  auto started = start_mdns_responder(MdnsResponderOptions{});
  ASSERT_TRUE(started) << started.error();
  auto responder = *started;
  auto service = make_mdns_service("_quorel-mobile._tcp.local.", "quorel-hub", "quorel-hub.local.", kLinkAddress, 8080,
                                   {{"fp", "ABCD-1234"}});
  ASSERT_TRUE(service);
  ASSERT_TRUE(responder->register_service(*service));

  // Two announcements a second apart, to the group, every record of the service in them.
  auto first = next_response(listener, 3000ms);
  auto second = next_response(listener, 3000ms);
  ASSERT_TRUE(first && second);
  for (const auto* a : {&*first, &*second}) {
    EXPECT_EQ(a->destination, "224.0.0.251");
    EXPECT_EQ(types_of(a->message.answers),
              (std::vector<std::uint16_t>{mdns::kTypePtr, mdns::kTypeSrv, mdns::kTypeTxt, mdns::kTypeA}));
    EXPECT_FALSE(a->message.answers[0].cache_flush);  // shared by every instance of the type
    EXPECT_TRUE(a->message.answers[1].cache_flush);
    EXPECT_EQ(a->message.answers[3].address, (Ipv4{10, 55, 0, 1}));
  }
  EXPECT_GE(second->when - first->when, 900ms);

  // A multicast question gets a multicast answer, id 0 and no question section.
  send_query(listener, query(5, "_quorel-mobile._tcp.local.", mdns::kTypePtr, false), at("224.0.0.251", 5353));
  auto answer = next_response(listener, 3000ms);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->destination, "224.0.0.251");
  EXPECT_EQ(answer->message.id, 0);
  EXPECT_TRUE(answer->message.questions.empty());
  EXPECT_EQ(types_of(answer->message.answers), std::vector<std::uint16_t>{mdns::kTypePtr});
  EXPECT_EQ(types_of(answer->message.additionals),
            (std::vector<std::uint16_t>{mdns::kTypeSrv, mdns::kTypeTxt, mdns::kTypeA}));

  // A question with the unicast-response bit, asked from port 5353, is answered to the asker.
  const int asker = open_socket(kLinkAddress, 5353, false);
  send_query(asker, query(6, "quorel-hub._quorel-mobile._tcp.local.", mdns::kTypeSrv, true), at("224.0.0.251", 5353));
  auto unicast = next_response(asker, 3000ms);
  ASSERT_TRUE(unicast);
  EXPECT_EQ(unicast->destination, kLinkAddress);
  EXPECT_EQ(types_of(unicast->message.answers), std::vector<std::uint16_t>{mdns::kTypeSrv});
  EXPECT_EQ(unicast->message.answers[0].ttl, 120u);

  // A plain resolver asking the group from another port gets a DNS answer back to that port.
  const int resolver = open_socket(kLinkAddress, 0, false);
  send_query(resolver, query(0x4242, "quorel-hub.local.", mdns::kTypeA, false), at("224.0.0.251", 5353));
  auto legacy = next_response(resolver, 3000ms);
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->message.id, 0x4242);
  ASSERT_EQ(legacy->message.questions.size(), 1u);
  EXPECT_EQ(legacy->message.answers.at(0).ttl, 10u);

  // An asker off the advertised link is not answered.
  const int outsider = open_socket("127.0.0.1", 0, false);
  send_query(outsider, query(9, "quorel-hub.local.", mdns::kTypeA, false), at("127.0.0.1", 5353));
  EXPECT_FALSE(next_response(outsider, 500ms));

  // Stopping says goodbye: every record again, with a time to live of 0.
  while (next_response(listener, 200ms)) {
  }
  auto wait = responder->shutdown();
  ASSERT_TRUE(wait);
  EXPECT_TRUE((*wait)(2000ms));
  auto goodbye = next_response(listener, 2000ms);
  ASSERT_TRUE(goodbye);
  EXPECT_EQ(goodbye->destination, "224.0.0.251");
  EXPECT_EQ(goodbye->message.answers.size(), 4u);
  for (const auto& r : goodbye->message.answers) EXPECT_EQ(r.ttl, 0u);
  for (int fd : {listener, asker, resolver, outsider}) ::close(fd);
}

std::string run_capture(const std::string& command, int& status) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) {
    status = -1;
    return "popen failed";
  }
  char buf[1024];
  while (auto n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  status = ::pclose(p);
  return out;
}

TEST(MdnsMulticast, AnnouncesAnswersAndSaysGoodbyeOnALinkOfItsOwn) {
  if (std::getenv(kChildVariable)) {
    multicast_round();
    return;
  }
  int status = 0;
  run_capture("unshare -rn sh -c 'ip link add q0 type veth peer name q1'", status);
  if (status != 0) GTEST_SKIP() << "user and network namespaces with a veth link are not permitted here";
  const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The child runs this one case in the namespace; the shard variables would filter it out.
  const auto output = run_capture("env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX " + std::string(kChildVariable) +
                                      "=1 unshare -rn '" + self +
                                      "' --gtest_filter=MdnsMulticast.AnnouncesAnswersAndSaysGoodbyeOnALinkOfItsOwn",
                                  status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
}  // namespace quorel::net
