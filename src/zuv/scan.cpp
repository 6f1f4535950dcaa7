#include "zuv/scan.hpp"

#include "net/async_send.hpp"
#include "runtime/sync.hpp"
#include "runtime/task.hpp"
#include "zuv/auth.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <charconv>

#include <ifaddrs.h>
#include <netinet/in.h>
#include <arpa/inet.h>

namespace quorel::zuv {

namespace asio = boost::asio;

namespace {

// Tasks that end with the group: those still running when it goes are aborted.
class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() {
    for (const auto& t : tasks_)
      if (!t.is_finished()) t.abort();
  }
  void add(runtime::TaskHandle t) { tasks_.push_back(std::move(t)); }
  runtime::awaitable<void> join_all() {
    for (const auto& t : tasks_) co_await t.join();
  }

 private:
  std::vector<runtime::TaskHandle> tasks_;
};

std::uint32_t to_u32(const net::Ipv4& a) {
  return (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) | (std::uint32_t{a[2]} << 8) | a[3];
}

net::Ipv4 from_u32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

runtime::awaitable<void> probe_port_into(std::shared_ptr<std::vector<char>> results, std::size_t index,
                                         std::string address, std::chrono::milliseconds limit) {
  (*results)[index] = co_await probe_tcp_port(std::move(address), limit) ? 1 : 0;
}

// Raised when the scan has ended, so that queued probes do not start. Probes already under way
// run out their bounded time rather than being aborted: an abort would reach the blocking pool
// while the HTTP check waits there.
struct ScanEnded {
  std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
  ScanEnded() = default;
  ScanEnded(const ScanEnded&) = delete;
  ScanEnded& operator=(const ScanEnded&) = delete;
  ~ScanEnded() { flag->store(true); }
};

runtime::awaitable<void> probe_host_into(runtime::Sender<std::optional<std::string>> out, net::Ipv4 address,
                                         ScanSettings settings, std::shared_ptr<std::atomic<bool>> ended) {
  if (ended->load()) co_return;
  auto found = co_await probe_zuv_host(address, settings.ports, settings.connect_timeout, settings.http_timeout);
  out.send(std::move(found));
}

runtime::awaitable<bool> sign_in_check(std::shared_ptr<const net::HttpClient> http, std::string url,
                                       std::string username, std::string password,
                                       std::shared_ptr<std::optional<LoginResponse>> found) {
  auto login = co_await zuv_login(std::move(http), url, std::move(username), std::move(password));
  if (!login) co_return false;
  *found = std::move(*login);
  co_return true;
}

}  // namespace

std::vector<InterfaceAddress> list_interface_addresses() {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (i->ifa_addr->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr, text, sizeof text);
    } else {
      continue;
    }
    out.push_back({i->ifa_name ? i->ifa_name : "", text});
  }
  freeifaddrs(list);
  return out;
}

ScanEnvironment system_scan_environment() {
  ScanEnvironment env;
  env.interfaces = list_interface_addresses;
  env.range = [](std::span<const InterfaceAddress> list) { return suggest_lan_range(list); };
  return env;
}

std::optional<LanRange> suggest_lan_range(std::span<const InterfaceAddress> interfaces) {
  std::optional<net::Ipv4> chosen;
  for (const auto& i : interfaces) {
    auto a = net::parse_ipv4(i.address);
    if (!a) continue;  // IPv6 and anything else
    if ((*a)[0] == 192 && (*a)[1] == 168) {
      chosen = a;
      break;
    }
    bool other_private = (*a)[0] == 10 || ((*a)[0] == 172 && (*a)[1] >= 16 && (*a)[1] <= 31);
    if (other_private && !chosen) chosen = a;
  }
  if (!chosen) return std::nullopt;
  net::Ipv4 first = *chosen, last = *chosen;
  first[3] = 1;
  last[3] = 254;
  return LanRange{net::to_string(first), net::to_string(last)};
}

std::string candidate_url(const net::Ipv4& address, std::uint16_t port) {
  return "http://" + net::to_string(address) + ":" + std::to_string(port);
}

runtime::awaitable<bool> probe_tcp_port(std::string address, std::chrono::milliseconds limit) {
  auto colon = address.rfind(':');
  if (colon == std::string::npos) co_return false;
  auto ip = net::parse_ipv4(std::string_view(address).substr(0, colon));
  std::uint16_t port = 0;
  auto tail = std::string_view(address).substr(colon + 1);
  auto [end, ec] = std::from_chars(tail.data(), tail.data() + tail.size(), port);
  if (!ip || ec != std::errc{} || end != tail.data() + tail.size()) co_return false;

  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::socket socket(ex);
  // Opened close-on-exec: a program started meanwhile must not inherit the probe.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) co_return false;
  boost::system::error_code assigned;
  socket.assign(asio::ip::tcp::v4(), fd, assigned);
  if (assigned) {
    ::close(fd);
    co_return false;
  }
  asio::steady_timer timer(ex);
  timer.expires_after(limit);
  asio::ip::tcp::endpoint endpoint(asio::ip::address_v4(to_u32(*ip)), port);
  using namespace asio::experimental::awaitable_operators;
  bool connected = false;
  try {
    auto first = co_await (socket.async_connect(endpoint, asio::use_awaitable) || timer.async_wait(asio::use_awaitable));
    connected = first.index() == 0;
  } catch (const boost::system::system_error&) {
    connected = false;
  }
  boost::system::error_code ignored;
  socket.close(ignored);
  co_return connected;
}

runtime::awaitable<std::vector<bool>> probe_host_ports(net::Ipv4 address, std::vector<std::uint16_t> ports,
                                                       std::chrono::milliseconds limit) {
  if (ports.empty()) co_return std::vector<bool>{};
  auto ex = co_await asio::this_coro::executor;
  auto results = std::make_shared<std::vector<char>>(ports.size(), 0);
  {
    TaskGroup group;
    for (std::size_t i = 0; i < ports.size(); ++i)
      group.add(runtime::spawn(
          ex, probe_port_into(results, i, net::to_string(address) + ":" + std::to_string(ports[i]), limit)));
    co_await group.join_all();
  }
  std::vector<bool> out;
  out.reserve(results->size());
  for (char r : *results) out.push_back(r != 0);
  co_return out;
}

runtime::awaitable<std::optional<std::string>> probe_zuv_host(net::Ipv4 address, std::vector<std::uint16_t> ports,
                                                              std::chrono::milliseconds connect_timeout,
                                                              std::chrono::milliseconds http_timeout) {
  if (ports.empty()) co_return std::nullopt;
  auto open = co_await probe_host_ports(address, ports, connect_timeout);
  if (std::find(open.begin(), open.end(), false) != open.end()) co_return std::nullopt;

  std::string url = candidate_url(address, ports.front());
  std::shared_ptr<const net::HttpClient> http;
  try {
    net::HttpClientOptions options;
    options.timeout = http_timeout;
    http = std::make_shared<const net::HttpClient>(options);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  net::HttpRequest request;
  request.url = url;
  auto reply = co_await net::async_send(std::move(http), std::move(request));
  if (!reply) co_return std::nullopt;
  co_return url;
}

runtime::awaitable<std::optional<std::string>> scan_address_range(std::string start, std::string end,
                                                                  CandidateCheck check, ScanSettings settings) {
  auto first = net::parse_ipv4(start);
  auto last = net::parse_ipv4(end);
  if (!first || !last) co_return std::nullopt;
  std::uint32_t from = to_u32(*first), to = to_u32(*last);
  if (to < from || to - from >= kMaxScanAddresses) co_return std::nullopt;
  std::uint64_t count = std::uint64_t{to - from} + 1;

  auto ex = co_await asio::this_coro::executor;
  auto [tx, rx] = runtime::unbounded_channel<std::optional<std::string>>();
  ScanEnded ended;
  std::uint64_t next = 0;
  std::size_t in_flight = 0;
  const std::size_t limit = std::max<std::size_t>(1, settings.concurrency);
  while (true) {
    while (in_flight < limit && next < count) {
      runtime::spawn(ex, probe_host_into(tx, from_u32(from + static_cast<std::uint32_t>(next)), settings, ended.flag));
      ++next;
      ++in_flight;
    }
    if (in_flight == 0) co_return std::nullopt;
    auto got = co_await rx.recv();
    if (!got) co_return std::nullopt;
    --in_flight;
    if (*got && co_await check(**got)) co_return std::move(**got);
  }
}

runtime::awaitable<std::optional<ScanFound>> scan_lan_for_zuv(std::shared_ptr<const net::HttpClient> http,
                                                              std::string username, std::string password,
                                                              const ScanEnvironment& environment) {
  auto interfaces = environment.interfaces ? environment.interfaces() : std::vector<InterfaceAddress>{};
  auto range = environment.range ? environment.range(interfaces) : suggest_lan_range(interfaces);
  if (!range) co_return std::nullopt;
  auto found = std::make_shared<std::optional<LoginResponse>>();
  CandidateCheck check = [http, username, password, found](std::string url) {
    return sign_in_check(http, std::move(url), username, password, found);
  };
  auto url = co_await scan_address_range(range->start, range->end, std::move(check), environment.settings);
  if (!url || !*found) co_return std::nullopt;
  std::optional<ScanFound> out(std::in_place);
  out->url = std::move(*url);
  out->login = std::move(**found);
  co_return out;
}

namespace {
runtime::awaitable<bool> accept_any_candidate(std::string) { co_return true; }
}  // namespace

runtime::awaitable<std::optional<std::string>> find_lan_zuv_candidate(const ScanEnvironment& environment) {
  auto interfaces = environment.interfaces ? environment.interfaces() : std::vector<InterfaceAddress>{};
  auto range = environment.range ? environment.range(interfaces) : suggest_lan_range(interfaces);
  if (!range) co_return std::nullopt;
  co_return co_await scan_address_range(range->start, range->end, CandidateCheck(accept_any_candidate),
                                        environment.settings);
}

}  // namespace quorel::zuv
