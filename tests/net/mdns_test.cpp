// The mDNS packet reader and writer, and the responder answering on loopback: real UDP, and the
// answers read by Debian's dig as well as by our own reader.
#include "net/mdns_packet.hpp"
#include "net/mdns_responder.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <initializer_list>

namespace quorel::net {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

Bytes header(std::uint16_t id, std::uint16_t flags, std::uint16_t qd, std::uint16_t an) {
  return Bytes{static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(flags >> 8),
               static_cast<std::uint8_t>(flags), 0, static_cast<std::uint8_t>(qd), 0, static_cast<std::uint8_t>(an),
               0, 0, 0, 0};
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes label(std::string_view s) {
  Bytes out{static_cast<std::uint8_t>(s.size())};
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

// "_quorel-mobile._tcp.local." uncompressed.
Bytes service_type_name() { return cat({label("_quorel-mobile"), label("_tcp"), label("local"), Bytes{0}}); }

TEST(MdnsPacket, ReadsCompressedAnswersOfEveryKind) {
  // PTR at offset 12 names the type; the instance name points back into it, SRV and TXT point
  // at the instance, the SRV target spells its own name out.
  const Bytes type = service_type_name();
  const std::size_t instance_at = 12 + type.size() + 10;
  const Bytes ptr_data = cat({label("quorel-hub"), Bytes{0xC0, 12}});
  const Bytes srv_data = cat({Bytes{0, 0, 0, 0, 0x1F, 0x90}, label("quorel-hub"), label("local"), Bytes{0}});
  const Bytes txt_data = cat({label("fp=ABCD-1234")});
  const Bytes instance_ptr{static_cast<std::uint8_t>(0xC0 | (instance_at >> 8)), static_cast<std::uint8_t>(instance_at)};
  const Bytes full = cat({
      header(0, 0x8400, 0, 4),
      type, Bytes{0, 12, 0, 1, 0, 0, 0x11, 0x94, 0, static_cast<std::uint8_t>(ptr_data.size())}, ptr_data,
      instance_ptr, Bytes{0, 33, 0x80, 1, 0, 0, 0, 120, 0, static_cast<std::uint8_t>(srv_data.size())}, srv_data,
      instance_ptr, Bytes{0, 16, 0x80, 1, 0, 0, 0x11, 0x94, 0, static_cast<std::uint8_t>(txt_data.size())}, txt_data,
      label("quorel-hub"), label("local"), Bytes{0}, Bytes{0, 1, 0x80, 1, 0, 0, 0, 120, 0, 4, 192, 168, 1, 20},
  });

  std::string error;
  auto m = mdns::parse_message(full, &error);
  ASSERT_TRUE(m) << error;
  ASSERT_TRUE(m->is_response());
  ASSERT_EQ(m->answers.size(), 4u);
  EXPECT_EQ(m->answers[0].name, "_quorel-mobile._tcp.local.");
  EXPECT_EQ(m->answers[0].target, "quorel-hub._quorel-mobile._tcp.local.");
  EXPECT_FALSE(m->answers[0].cache_flush);
  EXPECT_EQ(m->answers[0].ttl, 4500u);
  EXPECT_EQ(m->answers[1].name, "quorel-hub._quorel-mobile._tcp.local.");
  EXPECT_EQ(m->answers[1].port, 8080);
  EXPECT_EQ(m->answers[1].target, "quorel-hub.local.");
  EXPECT_TRUE(m->answers[1].cache_flush);
  EXPECT_EQ(m->answers[2].texts, std::vector<std::string>{"fp=ABCD-1234"});
  EXPECT_EQ(m->answers[3].name, "quorel-hub.local.");
  EXPECT_EQ(m->answers[3].address, (std::array<std::uint8_t, 4>{192, 168, 1, 20}));

  // Written again (compressed its own way) it reads back the same, and is shorter than spelt out.
  auto written = mdns::write_message(*m);
  ASSERT_TRUE(written);
  EXPECT_LT(written->size(), full.size());
  EXPECT_EQ(mdns::parse_message(*written), m);
}

TEST(MdnsPacket, QuestionKeepsTheUnicastBitApartFromTheClass) {
  mdns::Message q;
  q.id = 0x1234;
  q.questions.push_back({"_quorel-mobile._tcp.local.", mdns::kTypePtr, mdns::kClassIn, true});
  q.questions.push_back({"Quorel-Hub.local.", mdns::kTypeA, mdns::kClassIn, false});
  auto bytes = mdns::write_message(q);
  ASSERT_TRUE(bytes);
  // The second name shares "local." with the first: a pointer to offset 12 + 15 + 5.
  EXPECT_EQ((*bytes)[bytes->size() - 6], 0xC0);
  EXPECT_EQ((*bytes)[bytes->size() - 5], 12 + 15 + 5);
  auto back = mdns::parse_message(*bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id, 0x1234);
  EXPECT_EQ(back->questions, q.questions);
  EXPECT_TRUE(mdns::same_name(back->questions[1].name, "quorel-hub.local"));
}

TEST(MdnsPacket, RefusesMalformedPackets) {
  const Bytes question_tail{0, 12, 0, 1};
  Bytes long_name;
  for (int i = 0; i < 5; ++i) long_name = cat({long_name, label(std::string(63, 'a'))});
  long_name.push_back(0);
  struct Case {
    const char* what;
    Bytes packet;
  };
  const std::vector<Case> cases = {
      {"shorter than a header", Bytes{0, 0, 0, 0, 0, 1}},
      {"a question the packet does not hold", header(0, 0, 1, 0)},
      {"a label past the end", cat({header(0, 0, 1, 0), Bytes{10, 'a', 'b'}})},
      {"a pointer to itself", cat({header(0, 0, 1, 0), Bytes{0xC0, 12}, question_tail})},
      {"a pointer forwards", cat({header(0, 0, 1, 0), Bytes{0xC0, 20}, question_tail, label("x"), Bytes{0}})},
      {"two pointers in a ring",
       cat({header(0, 0, 2, 0), Bytes{0xC0, 18}, question_tail, Bytes{0xC0, 12}, question_tail})},
      {"a label that loops through a pointer back to itself",
       cat({header(0, 0, 1, 0), label("a"), Bytes{0xC0, 12}, question_tail})},
      {"a reserved label kind", cat({header(0, 0, 1, 0), Bytes{0x40, 0}, question_tail})},
      {"a name over 255 bytes", cat({header(0, 0, 1, 0), long_name, question_tail})},
      {"a question cut short", cat({header(0, 0, 1, 0), label("a"), Bytes{0, 0, 12}})},
      {"more records than bytes", cat({header(0, 0x8400, 0, 255), label("a"), Bytes{0}})},
      {"an A record of 5 bytes",
       cat({header(0, 0x8400, 0, 1), label("a"), Bytes{0}, Bytes{0, 1, 0, 1, 0, 0, 0, 1, 0, 5, 1, 2, 3, 4, 5}})},
      {"record data past the end",
       cat({header(0, 0x8400, 0, 1), label("a"), Bytes{0}, Bytes{0, 1, 0, 1, 0, 0, 0, 1, 0, 4, 1, 2}})},
      {"a TXT string past its record",
       cat({header(0, 0x8400, 0, 1), label("a"), Bytes{0}, Bytes{0, 16, 0, 1, 0, 0, 0, 1, 0, 3, 5, 'a', 'b'}, Bytes(8, 0)})},
      {"an SRV name past its record",
       cat({header(0, 0x8400, 0, 1), label("a"), Bytes{0},
            Bytes{0, 33, 0, 1, 0, 0, 0, 1, 0, 8, 0, 0, 0, 0, 0, 80, 3, 'a'}, Bytes{'b', 'c', 0}})},
      {"a PTR with bytes after its name",
       cat({header(0, 0x8400, 0, 1), label("a"), Bytes{0}, Bytes{0, 12, 0, 1, 0, 0, 0, 1, 0, 4, 1, 'b', 0, 9}})},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(mdns::parse_message(c.packet, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

TEST(MdnsPacket, NamesSplitAndJoinWithEscapes) {
  EXPECT_EQ(mdns::split_name("quorel-hub.local."), (std::vector<std::string>{"quorel-hub", "local"}));
  EXPECT_EQ(mdns::split_name("My\\.Box\\032x.local"), (std::vector<std::string>{"My.Box x", "local"}));
  EXPECT_EQ(mdns::join_name({"My.Box x", "local"}), "My\\.Box\\032x.local.");
  EXPECT_FALSE(mdns::split_name("a..b"));
  EXPECT_FALSE(mdns::split_name(std::string(64, 'a') + ".local."));
  EXPECT_FALSE(mdns::split_name("a\\9"));
  // Names compare label by label, ASCII case aside, with or without the final dot.
  EXPECT_TRUE(mdns::same_name("Quorel-Hub.LOCAL", "quorel-hub.local."));
  EXPECT_TRUE(mdns::same_name("a\\\\.local.", "A\\\\.local"));
  EXPECT_FALSE(mdns::same_name("a\\.b.local.", "a.b.local."));
  EXPECT_FALSE(mdns::same_name("hub.local.", "hub.local.x."));
}

TEST(MdnsService, RefusesWhatDnsCannotCarry) {
  auto ok = make_mdns_service("_quorel-mobile._tcp.local.", "quorel-hub", "quorel-hub.local.", "192.168.1.20", 8080,
                              {{"fp", "ABCD-1234"}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->full_name(), "quorel-hub._quorel-mobile._tcp.local.");
  struct Case {
    std::string type, instance, host, address;
    std::vector<std::pair<std::string, std::string>> txt;
  };
  const std::vector<Case> bad = {
      {"local.", "quorel-hub", "h.local.", "1.2.3.4", {}},
      {"_x._tcp.local.", std::string(64, 'i'), "h.local.", "1.2.3.4", {}},
      {"_x._tcp.local.", "", "h.local.", "1.2.3.4", {}},
      {"_x._tcp.local.", "i", "", "1.2.3.4", {}},
      {"_x._tcp.local.", "i", "h.local.", "1.2.3", {}},
      {"_x._tcp.local.", "i", "h.local.", "1.2.3.4", {{"a=b", "c"}}},
      {"_x._tcp.local.", "i", "h.local.", "1.2.3.4", {{"", "c"}}},
      {"_x._tcp.local.", "i", "h.local.", "1.2.3.4", {{"k", std::string(254, 'v')}}},
  };
  for (const auto& c : bad) {
    EXPECT_FALSE(make_mdns_service(c.type, c.instance, c.host, c.address, 1, c.txt))
        << c.type << " " << c.instance << " " << c.host << " " << c.address;
  }
}

TEST(MdnsService, BindVariableAcceptsOnlyLoopback) {
  {
    test::ScopedEnv env("QUOREL_MDNS_BIND", std::nullopt);
    auto o = mdns_options_from_env();
    ASSERT_TRUE(o);
    EXPECT_FALSE(o->loopback);
  }
  {
    test::ScopedEnv env("QUOREL_MDNS_BIND", "127.0.0.1:5399");
    auto o = mdns_options_from_env();
    ASSERT_TRUE(o && o->loopback);
    EXPECT_EQ(o->loopback->first, (Ipv4{127, 0, 0, 1}));
    EXPECT_EQ(o->loopback->second, 5399);
  }
  for (const char* bad : {"0.0.0.0:5399", "192.168.1.2:5353", "127.0.0.1", "127.0.0.1:", "127.0.0.1:x", "127.0.0.1:70000"}) {
    test::ScopedEnv env("QUOREL_MDNS_BIND", bad);
    EXPECT_FALSE(mdns_options_from_env()) << bad;
  }
}

// A UDP socket on 127.0.0.1 that asks the responder and reads what comes back.
class Asker {
 public:
  Asker() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at);
  }
  ~Asker() { ::close(fd_); }
  std::optional<mdns::Message> ask(std::uint16_t port, const mdns::Message& query,
                                   std::chrono::milliseconds wait = 2000ms) {
    auto bytes = mdns::write_message(query);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    ::sendto(fd_, bytes->data(), bytes->size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    timeval tv{0, static_cast<suseconds_t>(std::chrono::microseconds(wait).count())};
    tv.tv_sec = tv.tv_usec / 1'000'000;
    tv.tv_usec %= 1'000'000;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::vector<std::uint8_t> buf(9000);
    const auto got = ::recv(fd_, buf.data(), buf.size(), 0);
    if (got <= 0) return std::nullopt;
    buf.resize(static_cast<std::size_t>(got));
    return mdns::parse_message(buf);
  }

 private:
  int fd_ = -1;
};

mdns::Message question(std::uint16_t id, std::string name, std::uint16_t type) {
  mdns::Message q;
  q.id = id;
  q.questions.push_back({std::move(name), type, mdns::kClassIn, false});
  return q;
}

std::string dig(std::uint16_t port, const std::string& args) {
  const std::string cmd = "dig -p " + std::to_string(port) + " @127.0.0.1 +tries=1 +time=3 " + args + " +short 2>&1";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  char buf[512];
  while (auto n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

class MdnsLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = start_mdns_responder(MdnsResponderOptions{std::make_pair(Ipv4{127, 0, 0, 1}, std::uint16_t{0})});
    ASSERT_TRUE(started) << started.error();
    responder_ = *started;
    port_ = mdns_responder_port(*responder_);
    ASSERT_NE(port_, 0);
    auto svc = make_mdns_service("_quorel-mobile._tcp.local.", "quorel-hub", "quorel-hub.local.", "192.168.1.20", 8080,
                                 {{"fp", "ABCD-1234"}});
    ASSERT_TRUE(svc);
    service_ = *svc;
    ASSERT_TRUE(responder_->register_service(service_));
  }

  std::shared_ptr<MdnsResponder> responder_;
  std::uint16_t port_ = 0;
  MdnsService service_;
};

TEST_F(MdnsLoopback, DigFindsTheServiceItsHostAndItsFingerprint) {
  EXPECT_EQ(dig(port_, "_quorel-mobile._tcp.local PTR"), "quorel-hub._quorel-mobile._tcp.local.\n");
  EXPECT_EQ(dig(port_, "quorel-hub._quorel-mobile._tcp.local SRV"), "0 0 8080 quorel-hub.local.\n");
  EXPECT_EQ(dig(port_, "quorel-hub._quorel-mobile._tcp.local TXT"), "\"fp=ABCD-1234\"\n");
  EXPECT_EQ(dig(port_, "QUOREL-HUB.local A"), "192.168.1.20\n");
  // Names it does not hold get no answer at all (dig times out and prints nothing it resolved).
  EXPECT_EQ(dig(port_, "other.local A").find("192.168.1.20"), std::string::npos);
}

TEST_F(MdnsLoopback, LegacyQueryGetsItsIdItsQuestionShortLivesAndTheAdditionalRecords) {
  Asker asker;
  auto reply = asker.ask(port_, question(0xBEEF, "_quorel-mobile._tcp.local.", mdns::kTypePtr));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->id, 0xBEEF);
  EXPECT_TRUE(reply->is_response());
  EXPECT_TRUE(reply->flags & mdns::kFlagAuthoritative);
  ASSERT_EQ(reply->questions.size(), 1u);
  EXPECT_EQ(reply->questions[0].name, "_quorel-mobile._tcp.local.");
  ASSERT_EQ(reply->answers.size(), 1u);
  EXPECT_EQ(reply->answers[0].target, "quorel-hub._quorel-mobile._tcp.local.");
  std::vector<std::uint16_t> extra_types;
  for (const auto& r : reply->additionals) {
    extra_types.push_back(r.type);
    EXPECT_LE(r.ttl, 10u);
    EXPECT_FALSE(r.cache_flush);
  }
  EXPECT_EQ(extra_types, (std::vector<std::uint16_t>{mdns::kTypeSrv, mdns::kTypeTxt, mdns::kTypeA}));
  EXPECT_LE(reply->answers[0].ttl, 10u);
}

TEST_F(MdnsLoopback, KnownAnswerAndMalformedQueriesGetNoReply) {
  Asker asker;
  auto known = question(1, "_quorel-mobile._tcp.local.", mdns::kTypePtr);
  mdns::Record have;
  have.name = "_quorel-mobile._tcp.local.";
  have.type = mdns::kTypePtr;
  have.ttl = 4000;  // more than half of the record's 4500 s
  have.target = "quorel-hub._quorel-mobile._tcp.local.";
  known.answers.push_back(have);
  EXPECT_FALSE(asker.ask(port_, known, 400ms));
  // With less than half its life left the asker is told again.
  known.answers[0].ttl = 100;
  EXPECT_TRUE(asker.ask(port_, known));
  // A response sent to it is never answered, and the responder still answers after it.
  auto response = question(2, "_quorel-mobile._tcp.local.", mdns::kTypePtr);
  response.flags = mdns::kFlagResponse;
  EXPECT_FALSE(asker.ask(port_, response, 400ms));
  EXPECT_TRUE(asker.ask(port_, question(3, "quorel-hub.local.", mdns::kTypeA)));
}

TEST_F(MdnsLoopback, WithdrawnServiceAndStoppedResponderAnswerNothing) {
  Asker asker;
  const auto ptr_query = question(7, "_quorel-mobile._tcp.local.", mdns::kTypePtr);
  ASSERT_TRUE(asker.ask(port_, ptr_query));
  ASSERT_TRUE(responder_->unregister_service(service_.full_name()));
  EXPECT_FALSE(asker.ask(port_, ptr_query, 400ms));
  EXPECT_FALSE(responder_->unregister_service(service_.full_name()));

  ASSERT_TRUE(responder_->register_service(service_));
  ASSERT_TRUE(asker.ask(port_, ptr_query));
  auto wait = responder_->shutdown();
  ASSERT_TRUE(wait);
  EXPECT_TRUE((*wait)(2000ms));
  EXPECT_EQ(dig(port_, "_quorel-mobile._tcp.local PTR").find("quorel-hub"), std::string::npos);
  EXPECT_FALSE(responder_->shutdown());
  EXPECT_FALSE(responder_->register_service(service_));
}

}  // namespace
}  // namespace quorel::net
