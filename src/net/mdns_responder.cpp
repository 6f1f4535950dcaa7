#include "net/mdns_responder.hpp"

#include "log/log.hpp"
#include "net/mdns_packet.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

namespace quorel::net {

namespace {

constexpr std::uint16_t kMdnsPort = 5353;
constexpr std::uint32_t kMdnsGroup = 0xE00000FB;  // 224.0.0.251
// Records tied to the host (A, SRV) live two minutes in caches, the rest 75 minutes; a legacy
// resolver, which cannot hear goodbyes, gets at most ten seconds.
constexpr std::uint32_t kHostTtl = 120;
constexpr std::uint32_t kOtherTtl = 4500;
constexpr std::uint32_t kLegacyTtl = 10;
constexpr std::size_t kMaxPacket = 9000;

const std::string& mdns_log_target() {
  static const std::string t = log::target("net::mdns_responder");
  return t;
}

std::string mdns_errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

std::uint32_t mdns_host_order(const Ipv4& a) {
  return (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) | (std::uint32_t{a[2]} << 8) | a[3];
}

sockaddr_in mdns_sockaddr(std::uint32_t host_order_ip, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(host_order_ip);
  sa.sin_port = htons(port);
  return sa;
}

// One label: not empty, at most 63 bytes.
bool mdns_valid_label(std::string_view label) { return !label.empty() && label.size() <= mdns::kMaxLabel; }

// The four records that describe a service; the PTR is shared by every instance of the type,
// the rest belong to this one alone (their cache-flush bit tells caches to drop older copies).
std::vector<mdns::Record> mdns_records_of(const MdnsService& s) {
  std::vector<mdns::Record> out(4);
  auto& ptr = out[0];
  ptr.name = s.service_type;
  ptr.type = mdns::kTypePtr;
  ptr.ttl = kOtherTtl;
  ptr.target = s.full_name();
  auto& srv = out[1];
  srv.name = s.full_name();
  srv.type = mdns::kTypeSrv;
  srv.ttl = kHostTtl;
  srv.cache_flush = true;
  srv.port = s.port;
  srv.target = s.host_name;
  auto& txt = out[2];
  txt.name = s.full_name();
  txt.type = mdns::kTypeTxt;
  txt.ttl = kOtherTtl;
  txt.cache_flush = true;
  for (const auto& [k, v] : s.txt) txt.texts.push_back(k + "=" + v);
  auto& a = out[3];
  a.name = s.host_name;
  a.type = mdns::kTypeA;
  a.ttl = kHostTtl;
  a.cache_flush = true;
  a.address = s.address;
  return out;
}

// Same owner, type and data (the time to live and the flag aside).
bool mdns_same_record(const mdns::Record& a, const mdns::Record& b) {
  return a.type == b.type && mdns::same_name(a.name, b.name) && mdns::same_name(a.target, b.target) &&
         a.port == b.port && a.priority == b.priority && a.weight == b.weight && a.texts == b.texts &&
         a.address == b.address && a.rdata == b.rdata;
}

void mdns_add_unique(std::vector<mdns::Record>& list, const mdns::Record& r) {
  for (const auto& have : list) {
    if (mdns_same_record(have, r)) return;
  }
  list.push_back(r);
}

bool mdns_matches(const mdns::Question& q, const mdns::Record& r) {
  if (q.qclass != mdns::kClassIn && q.qclass != mdns::kClassAny) return false;
  if (q.type != r.type && q.type != mdns::kTypeAny) return false;
  return mdns::same_name(q.name, r.name);
}

struct MdnsAnswer {
  std::vector<mdns::Record> answers;
  std::vector<mdns::Record> additionals;
};

// What the services say to the questions, less what the asker already knows with at least half
// its life left; the records a PTR or SRV answer leads to come along as additional records.
MdnsAnswer mdns_answer(const std::vector<MdnsService>& services, const std::vector<mdns::Question>& questions,
                       const std::vector<mdns::Record>& known) {
  MdnsAnswer out;
  for (const auto& s : services) {
    const auto records = mdns_records_of(s);
    bool gave_ptr = false;
    bool gave_srv = false;
    for (const auto& q : questions) {
      for (const auto& r : records) {
        if (!mdns_matches(q, r)) continue;
        const bool known_well = std::any_of(known.begin(), known.end(), [&](const mdns::Record& k) {
          return mdns_same_record(k, r) && k.ttl >= r.ttl / 2;
        });
        if (known_well) continue;
        mdns_add_unique(out.answers, r);
        gave_ptr = gave_ptr || r.type == mdns::kTypePtr;
        gave_srv = gave_srv || r.type == mdns::kTypeSrv;
      }
    }
    std::vector<const mdns::Record*> extra;
    if (gave_ptr) extra = {&records[1], &records[2], &records[3]};
    else if (gave_srv) extra = {&records[3]};
    for (const auto* r : extra) {
      const bool answered = std::any_of(out.answers.begin(), out.answers.end(),
                                        [&](const mdns::Record& a) { return mdns_same_record(a, *r); });
      if (!answered) mdns_add_unique(out.additionals, *r);
    }
  }
  return out;
}

struct MdnsPending {
  std::chrono::steady_clock::time_point at;
  sockaddr_in to{};
  std::vector<std::uint8_t> bytes;  // empty: an announcement of `announce`, built when due
  std::string announce;
  std::uint64_t generation = 0;
};

struct MdnsEntry {
  MdnsService service;
  std::uint64_t generation = 0;
};

struct MdnsDone {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

class SocketResponder final : public MdnsResponder {
 public:
  SocketResponder(int fd, int wake, bool loopback, std::uint16_t port)
      : fd_(fd), wake_(wake), loopback_(loopback), port_(port), random_(std::random_device{}()) {}

  ~SocketResponder() override {
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
    }
    poke();
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
    ::close(wake_);
  }

  void start() { thread_ = std::thread([this] { run(); }); }
  std::uint16_t port() const { return port_; }

  std::expected<void, std::string> register_service(const MdnsService& service) override {
    {
      std::lock_guard lk(mu_);
      if (stopping_ || ended_) return std::unexpected(std::string("responder stopped"));
      if (!loopback_) {
        if (auto joined = join_interface(service.address); !joined) return joined;
      }
      auto found = std::find_if(entries_.begin(), entries_.end(),
                                [&](const MdnsEntry& e) { return mdns::same_name(e.service.full_name(), service.full_name()); });
      const auto generation = ++generation_;
      if (found != entries_.end()) {
        found->service = service;
        found->generation = generation;
      } else {
        entries_.push_back(MdnsEntry{service, generation});
      }
      // Nobody listens to announcements on loopback: there they would only go to ourselves.
      if (!loopback_) {
        const auto now = std::chrono::steady_clock::now();
        for (auto delay : {std::chrono::milliseconds(0), std::chrono::milliseconds(1000)}) {
          MdnsPending p;
          p.at = now + delay;
          p.to = mdns_sockaddr(kMdnsGroup, kMdnsPort);
          p.announce = service.full_name();
          p.generation = generation;
          pending_.push_back(std::move(p));
        }
      }
    }
    poke();
    return {};
  }

  std::expected<void, std::string> unregister_service(std::string_view full_name) override {
    {
      std::lock_guard lk(mu_);
      if (ended_) return std::unexpected(std::string("responder stopped"));
      auto found = std::find_if(entries_.begin(), entries_.end(),
                                [&](const MdnsEntry& e) { return mdns::same_name(e.service.full_name(), full_name); });
      if (found == entries_.end()) return std::unexpected("no service " + std::string(full_name));
      if (!loopback_) queue_goodbye(found->service);
      entries_.erase(found);
    }
    poke();
    return {};
  }

  std::expected<MdnsShutdownWait, std::string> shutdown() override {
    {
      std::lock_guard lk(mu_);
      if (stopping_) return std::unexpected(std::string("shutdown already requested"));
      if (ended_) return std::unexpected("responder thread ended: " + end_error_);
      stopping_ = true;
    }
    poke();
    return MdnsShutdownWait([done = done_](std::chrono::milliseconds limit) {
      std::unique_lock lk(done->mu);
      return done->cv.wait_for(lk, limit, [&] { return done->done; });
    });
  }

 private:
  void poke() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
  }

  // Moves the group membership and the multicast sending interface to the interface holding
  // `address`, and keeps that interface's subnet for the on-link check. Called under mu_.
  std::expected<void, std::string> join_interface(const Ipv4& address) {
    const std::uint32_t want = mdns_host_order(address);
    if (joined_ && joined_->address == want) return {};
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::unexpected(mdns_errno_text("getifaddrs"));
    std::optional<Link> link;
    for (auto* it = list; it; it = it->ifa_next) {
      if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !it->ifa_netmask) continue;
      const auto* a = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
      if (ntohl(a->sin_addr.s_addr) != want) continue;
      const auto* m = reinterpret_cast<const sockaddr_in*>(it->ifa_netmask);
      link = Link{want, ntohl(m->sin_addr.s_addr), static_cast<int>(::if_nametoindex(it->ifa_name))};
      break;
    }
    ::freeifaddrs(list);
    if (!link || link->index == 0) return std::unexpected("no interface holds " + to_string(address));
    ip_mreqn join{};
    join.imr_multiaddr.s_addr = htonl(kMdnsGroup);
    join.imr_address.s_addr = htonl(link->address);
    join.imr_ifindex = link->index;
    if (::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0 && errno != EADDRINUSE) {
      return std::unexpected(mdns_errno_text("joining 224.0.0.251 on " + to_string(address)));
    }
    if (::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &join, sizeof join) != 0) {
      const auto error = mdns_errno_text("multicast interface " + to_string(address));
      ::setsockopt(fd_, IPPROTO_IP, IP_DROP_MEMBERSHIP, &join, sizeof join);
      return std::unexpected(error);
    }
    if (joined_) {
      ip_mreqn leave{};
      leave.imr_multiaddr.s_addr = htonl(kMdnsGroup);
      leave.imr_address.s_addr = htonl(joined_->address);
      leave.imr_ifindex = joined_->index;
      if (joined_->index != link->index) ::setsockopt(fd_, IPPROTO_IP, IP_DROP_MEMBERSHIP, &leave, sizeof leave);
    }
    joined_ = link;
    return {};
  }

  // Every record of the service with a time to live of 0, sent at once. Called under mu_.
  void queue_goodbye(const MdnsService& service) {
    mdns::Message m;
    m.flags = mdns::kFlagResponse | mdns::kFlagAuthoritative;
    for (auto r : mdns_records_of(service)) {
      r.ttl = 0;
      r.cache_flush = false;
      m.answers.push_back(std::move(r));
    }
    auto bytes = mdns::write_message(m);
    if (!bytes) return;
    MdnsPending p;
    p.at = std::chrono::steady_clock::now();
    p.to = mdns_sockaddr(kMdnsGroup, kMdnsPort);
    p.bytes = std::move(*bytes);
    pending_.push_back(std::move(p));
  }

  std::vector<MdnsService> services() const {
    std::vector<MdnsService> out;
    for (const auto& e : entries_) out.push_back(e.service);
    return out;
  }

  void send(const sockaddr_in& to, const std::vector<std::uint8_t>& bytes) {
    ::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

  // Sends what is due; answers how long until the next is (-1: nothing waits). Called under mu_.
  int send_due() {
    const auto now = std::chrono::steady_clock::now();
    std::vector<MdnsPending> later;
    for (auto& p : pending_) {
      if (p.at > now) {
        later.push_back(std::move(p));
        continue;
      }
      if (!p.bytes.empty()) {
        send(p.to, p.bytes);
        continue;
      }
      auto found = std::find_if(entries_.begin(), entries_.end(), [&](const MdnsEntry& e) {
        return e.generation == p.generation && mdns::same_name(e.service.full_name(), p.announce);
      });
      if (found == entries_.end()) continue;  // replaced or withdrawn since
      mdns::Message m;
      m.flags = mdns::kFlagResponse | mdns::kFlagAuthoritative;
      m.answers = mdns_records_of(found->service);
      if (auto bytes = mdns::write_message(m)) send(p.to, *bytes);
    }
    pending_ = std::move(later);
    if (pending_.empty()) return -1;
    auto next = std::min_element(pending_.begin(), pending_.end(),
                                 [](const MdnsPending& a, const MdnsPending& b) { return a.at < b.at; })->at;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
  }

  void handle(const std::uint8_t* data, std::size_t size, const sockaddr_in& from) {
    auto query = mdns::parse_message(std::span<const std::uint8_t>(data, size));
    if (!query || query->is_response()) return;
    if ((query->flags & mdns::kOpcodeMask) != 0 || (query->flags & mdns::kRcodeMask) != 0) return;
    if (query->questions.empty()) return;
    const std::uint32_t source = ntohl(from.sin_addr.s_addr);
    const std::uint16_t source_port = ntohs(from.sin_port);
    std::lock_guard lk(mu_);
    if (stopping_ || entries_.empty()) return;
    // Only askers on the advertised link are answered; on loopback the kernel already sees to it.
    if (!loopback_ && (!joined_ || (source & joined_->mask) != (joined_->address & joined_->mask))) return;
    const auto svcs = services();
    // A resolver that is not an mDNS querier (it asks from another port than 5353) gets a plain
    // DNS answer back to where it asked from: its id, its questions, short lives, no flush bits.
    if (source_port != kMdnsPort) {
      auto a = mdns_answer(svcs, query->questions, query->answers);
      if (a.answers.empty()) return;
      mdns::Message reply;
      reply.id = query->id;
      reply.flags = mdns::kFlagResponse | mdns::kFlagAuthoritative | (query->flags & mdns::kFlagRecursionDesired);
      reply.questions = query->questions;
      for (auto& q : reply.questions) q.unicast_response = false;
      for (auto* list : {&a.answers, &a.additionals}) {
        for (auto& r : *list) {
          r.ttl = std::min(r.ttl, kLegacyTtl);
          r.cache_flush = false;
        }
      }
      reply.answers = std::move(a.answers);
      reply.additionals = std::move(a.additionals);
      if (auto bytes = mdns::write_message(reply)) send(from, *bytes);
      return;
    }
    std::vector<mdns::Question> unicast_q;
    std::vector<mdns::Question> multicast_q;
    for (const auto& q : query->questions) (q.unicast_response || loopback_ ? unicast_q : multicast_q).push_back(q);
    const auto now = std::chrono::steady_clock::now();
    auto reply_to = [&](const std::vector<mdns::Question>& qs, const sockaddr_in& to, bool may_delay) {
      if (qs.empty()) return;
      auto a = mdns_answer(svcs, qs, query->answers);
      if (a.answers.empty()) return;
      const bool shared = std::any_of(a.answers.begin(), a.answers.end(),
                                      [](const mdns::Record& r) { return r.type == mdns::kTypePtr; });
      mdns::Message reply;
      reply.flags = mdns::kFlagResponse | mdns::kFlagAuthoritative;
      reply.answers = std::move(a.answers);
      reply.additionals = std::move(a.additionals);
      auto bytes = mdns::write_message(reply);
      if (!bytes) return;
      MdnsPending p;
      // Several responders may hold a shared record: a random pause of 20 to 120 ms keeps their
      // multicast answers from colliding.
      p.at = now + ((may_delay && shared) ? std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 120)(random_))
                                          : std::chrono::milliseconds(0));
      p.to = to;
      p.bytes = std::move(*bytes);
      pending_.push_back(std::move(p));
    };
    reply_to(unicast_q, from, false);
    reply_to(multicast_q, mdns_sockaddr(kMdnsGroup, kMdnsPort), true);
  }

  void run() {
    std::vector<std::uint8_t> buffer(kMaxPacket);
    while (true) {
      int timeout;
      {
        std::lock_guard lk(mu_);
        if (stopping_) {
          if (!loopback_) {
            for (const auto& e : entries_) queue_goodbye(e.service);
          }
          entries_.clear();
          send_due();
          ended_ = true;
          break;
        }
        timeout = send_due();
      }
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      const int n = ::poll(fds, 2, timeout);
      if (n < 0 && errno != EINTR) {
        std::lock_guard lk(mu_);
        end_error_ = mdns_errno_text("poll");
        ended_ = true;
        log::warn(mdns_log_target(), "mdns responder ended", {{"error", end_error_}});
        break;
      }
      if (n <= 0) continue;
      if (fds[1].revents & POLLIN) {
        std::uint64_t count;
        [[maybe_unused]] auto r = ::read(wake_, &count, sizeof count);
      }
      if (fds[0].revents & POLLIN) {
        while (true) {
          sockaddr_in from{};
          socklen_t from_len = sizeof from;
          const auto got = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_TRUNC,
                                      reinterpret_cast<sockaddr*>(&from), &from_len);
          if (got < 0) break;
          // A truncated datagram is not a whole message.
          if (static_cast<std::size_t>(got) > buffer.size() || from.sin_family != AF_INET) continue;
          handle(buffer.data(), static_cast<std::size_t>(got), from);
        }
      }
    }
    std::lock_guard lk(done_->mu);
    done_->done = true;
    done_->cv.notify_all();
  }

  struct Link {
    std::uint32_t address;
    std::uint32_t mask;
    int index;
  };

  const int fd_;
  const int wake_;
  const bool loopback_;
  const std::uint16_t port_;
  std::mutex mu_;
  std::vector<MdnsEntry> entries_;
  std::vector<MdnsPending> pending_;
  std::uint64_t generation_ = 0;
  std::optional<Link> joined_;
  bool stopping_ = false;
  bool ended_ = false;
  std::string end_error_;
  std::minstd_rand random_;
  std::shared_ptr<MdnsDone> done_ = std::make_shared<MdnsDone>();
  std::thread thread_;
};

}  // namespace

std::string MdnsService::full_name() const {
  auto labels = mdns::split_name(service_type);
  std::vector<std::string> all{instance};
  if (labels) all.insert(all.end(), labels->begin(), labels->end());
  return mdns::join_name(all);
}

std::expected<MdnsService, std::string> make_mdns_service(std::string_view service_type, std::string_view instance,
                                                          std::string_view host_name, std::string_view address,
                                                          std::uint16_t port,
                                                          std::vector<std::pair<std::string, std::string>> txt) {
  MdnsService s;
  auto type_labels = mdns::split_name(service_type);
  if (!type_labels || type_labels->size() < 2) return std::unexpected("invalid service type: " + std::string(service_type));
  if (!mdns_valid_label(instance)) return std::unexpected("invalid instance name: " + std::string(instance));
  std::vector<std::string> full{std::string(instance)};
  full.insert(full.end(), type_labels->begin(), type_labels->end());
  if (!mdns::split_name(mdns::join_name(full))) return std::unexpected(std::string("service name longer than 255 bytes"));
  auto host_labels = mdns::split_name(host_name);
  if (!host_labels || host_labels->empty()) return std::unexpected("invalid host name: " + std::string(host_name));
  auto ip = parse_ipv4(address);
  if (!ip) return std::unexpected("invalid address: " + std::string(address));
  for (const auto& [k, v] : txt) {
    if (k.empty() || k.find('=') != std::string::npos) return std::unexpected("invalid TXT key: " + k);
    if (k.size() + 1 + v.size() > 255) return std::unexpected("TXT property longer than 255 bytes: " + k);
  }
  s.service_type = mdns::join_name(*type_labels);
  s.instance = std::string(instance);
  s.host_name = mdns::join_name(*host_labels);
  s.address = *ip;
  s.port = port;
  s.txt = std::move(txt);
  return s;
}

std::expected<MdnsResponderOptions, std::string> mdns_options_from_env() {
  MdnsResponderOptions options;
  const char* raw = std::getenv("QUOREL_MDNS_BIND");
  if (!raw || !*raw) return options;
  std::string_view text(raw);
  const auto colon = text.rfind(':');
  auto bad = [&] { return std::unexpected("QUOREL_MDNS_BIND must be 127.x.y.z:PORT, not " + std::string(text)); };
  if (colon == std::string_view::npos) return bad();
  auto ip = parse_ipv4(text.substr(0, colon));
  const auto port_text = text.substr(colon + 1);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (!ip || (*ip)[0] != 127 || port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() ||
      port > 65535) {
    return bad();
  }
  options.loopback = std::make_pair(*ip, static_cast<std::uint16_t>(port));
  return options;
}

std::expected<std::shared_ptr<MdnsResponder>, std::string> start_mdns_responder(const MdnsResponderOptions& options) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(mdns_errno_text("socket"));
  auto fail = [&](std::string_view what) {
    auto text = mdns_errno_text(what);
    ::close(fd);
    return std::unexpected(std::move(text));
  };
  sockaddr_in at{};
  if (options.loopback) {
    if (options.loopback->first[0] != 127) {
      ::close(fd);
      return std::unexpected(std::string("a loopback responder needs a 127.x.y.z address"));
    }
    at = mdns_sockaddr(mdns_host_order(options.loopback->first), options.loopback->second);
  } else {
    const int one = 1;
    // Shared with a system responder (avahi-daemon) that may hold the port already.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return fail("SO_REUSEADDR");
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0) return fail("SO_REUSEPORT");
    const int ttl = 255;
    if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0) return fail("IP_MULTICAST_TTL");
    if (::setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0) return fail("IP_TTL");
    at = mdns_sockaddr(INADDR_ANY, kMdnsPort);
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) return fail("bind");
  socklen_t len = sizeof at;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) != 0) return fail("getsockname");
  const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) return fail("eventfd");
  auto responder = std::make_shared<SocketResponder>(fd, wake, options.loopback.has_value(), ntohs(at.sin_port));
  responder->start();
  return std::shared_ptr<MdnsResponder>(std::move(responder));
}

std::uint16_t mdns_responder_port(const MdnsResponder& responder) {
  const auto* own = dynamic_cast<const SocketResponder*>(&responder);
  return own ? own->port() : 0;
}

}  // namespace quorel::net
