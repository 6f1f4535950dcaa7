// The transport's listener under conditions the servers' own tests do not make: accepts that
// fail for want of descriptors, and WebSockets that fall silent.
#include "db/log_capture.hpp"
#include "fakes/loopback_clients.hpp"
#include "http/message.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "support/test_support.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorel::test {
namespace {

using namespace std::chrono_literals;

boost::asio::awaitable<void> serve_until_closed(http::Listener listener, std::shared_ptr<const http::Router> router,
                                                http::ServerLimits limits) {
  auto serving = listener.serve(std::move(router), limits);
  co_await std::move(serving);
}

class ListenerTest : public ::testing::Test {
 protected:
  void start(std::shared_ptr<http::Router> router, http::ServerLimits limits = {},
             std::function<int()> accept_probe = nullptr) {
    auto bound = http::Listener::bind(rt_.executor(), 0, "127.0.0.1");
    ASSERT_TRUE(bound) << bound.error();
    listener_ = *bound;
    if (accept_probe) listener_->set_accept_probe(std::move(accept_probe));
    runtime::spawn(rt_.executor(), serve_until_closed(*listener_, std::move(router), limits));
  }
  void TearDown() override {
    if (listener_) listener_->close();
    rt_.shutdown();
  }
  std::uint16_t port() const { return listener_->port(); }

  runtime::Runtime rt_{2};
  std::optional<http::Listener> listener_;
};

// What the listener's accept probe saw: the time of every attempt, and whether it fails them.
struct AcceptAttempts {
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> at;
  bool failing = true;

  int attempt() {
    std::lock_guard lk(mu);
    at.push_back(std::chrono::steady_clock::now());
    return failing ? EMFILE : 0;
  }
  std::vector<std::chrono::steady_clock::time_point> times() {
    std::lock_guard lk(mu);
    return at;
  }
  void stop_failing() {
    std::lock_guard lk(mu);
    failing = false;
  }
};

TEST_F(ListenerTest, AnAcceptOutOfDescriptorsIsRetriedAfterAPauseWithoutSpinning) {
  auto router = std::make_shared<http::Router>();
  router->add_async("GET", "/ping", [](const http::Request&) -> boost::asio::awaitable<http::Response> {
    co_return http::Response::text(200, "pong");
  });
  LogCapture log("warn");
  auto attempts = std::make_shared<AcceptAttempts>();
  // A connection waits in the queue while every accept fails with EMFILE.
  start(router, {}, [attempts] { return attempts->attempt(); });
  fakes::RawConnection client(port());

  // A listener that retried at once would try thousands of times in a second.
  ASSERT_TRUE(eventually([&] { return attempts->times().size() >= 5; })) << "the failed accept is retried";
  auto seen = attempts->times();
  const auto second_from_first = std::count_if(seen.begin(), seen.end(), [&](auto t) { return t - seen[0] < 1s; });
  EXPECT_LE(second_from_first, 8) << "accepts in one second of failures";
  // Each pause is at least twice the one before, from the first pause up to the longest: a loaded
  // machine only lengthens them.
  auto pause = std::chrono::duration_cast<std::chrono::steady_clock::duration>(http::kAcceptFirstPause);
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_GE(seen[i] - seen[i - 1], pause) << "the pause before attempt " << i;
    pause = std::min<std::chrono::steady_clock::duration>(pause * 2, http::kAcceptLongestPause);
  }
  EXPECT_EQ(log.count("accept failed, retrying after a pause"), 1u) << "one warning for the whole episode";

  // Once descriptors are free again the waiting connection is taken and served.
  attempts->stop_failing();
  ASSERT_TRUE(client.send("GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  auto got = client.read_until("pong", 5s);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 ")) << got;
  EXPECT_NE(got.find("\r\n\r\npong"), std::string::npos) << got;
}

boost::asio::awaitable<void> read_until_gone(http::WebSocket ws) {
  for (;;) {
    auto in = co_await ws.read();
    if (in == http::Incoming::close || in == http::Incoming::failed) break;
  }
}

boost::asio::awaitable<void> send_late(http::WebSocket ws) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 1200ms);
  co_await timer.async_wait(boost::asio::use_awaitable);
  co_await ws.send_text("late");
}

// Reads what the client sends and, after three idle periods, sends it one message.
boost::asio::awaitable<void> late_message(http::WebSocket ws) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto reading = read_until_gone(ws);
  auto sending = send_late(ws);
  co_await (std::move(reading) && std::move(sending));
}

TEST_F(ListenerTest, AQuietWebSocketIsPingedAndDroppedWhenItDoesNotAnswer) {
  auto router = std::make_shared<http::Router>();
  router->add_async("GET", "/ws", [](const http::Request&) -> boost::asio::awaitable<http::Response> {
    http::Response r;
    r.status = 101;
    r.upgrade = late_message;
    co_return r;
  });
  http::ServerLimits limits;
  limits.websocket_idle_timeout = 400ms;
  start(router, limits);

  fakes::WsClient answering;
  ASSERT_EQ(answering.connect(port(), "/ws"), 101);
  fakes::WsClient silent;
  ASSERT_EQ(silent.connect(port(), "/ws"), 101);
  // A client that reads answers the pings, and its socket outlives three idle periods.
  EXPECT_EQ(answering.read(3s), "late");
  // The other has not read since: its pings went unanswered and the server dropped it.
  EXPECT_EQ(silent.read(2s), std::nullopt);
  EXPECT_TRUE(silent.ended());
  answering.close();
}

// The descriptors of this process bound to the local port, each with whether it listens and
// whether it is closed on exec.
struct PortFd {
  bool listening = false;
  bool cloexec = false;
};
std::vector<PortFd> descriptors_on_port(std::uint16_t port) {
  std::vector<PortFd> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(entry.path().filename().string());
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) continue;
    if (ntohs(addr.sin_port) != port) continue;
    int accepting = 0;
    socklen_t alen = sizeof accepting;
    ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &alen);
    out.push_back(PortFd{accepting != 0, (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0});
  }
  return out;
}

// Neither the listening socket nor a connection it accepted may reach a program started from
// this one: a restarted copy would find its own port taken.
TEST_F(ListenerTest, ListeningAndAcceptedSocketsAreClosedOnExec) {
  auto router = std::make_shared<http::Router>();
  router->add_async("GET", "/ping", [](const http::Request&) -> boost::asio::awaitable<http::Response> {
    co_return http::Response::text(200, "pong");
  });
  start(router);
  fakes::RawConnection c(port());
  c.send("GET /ping HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_NE(c.read_until("pong").find("pong"), std::string::npos);
  auto fds = descriptors_on_port(port());
  ASSERT_EQ(fds.size(), 2u);  // the listener and the server's end of the connection
  for (const auto& f : fds) EXPECT_TRUE(f.cloexec) << (f.listening ? "listener" : "connection");
}

// A restart right after serving binds its port again, though the connections it closed wait out
// their TIME_WAIT; a port another socket listens on is still refused.
TEST_F(ListenerTest, APortIsBoundAgainRightAfterServingButNeverTwice) {
  auto router = std::make_shared<http::Router>();
  router->add_async("GET", "/ping", [](const http::Request&) -> boost::asio::awaitable<http::Response> {
    co_return http::Response::text(200, "pong");
  });
  start(router);
  const auto p = port();
  auto twice = http::Listener::bind(rt_.executor(), p, "127.0.0.1");
  EXPECT_FALSE(twice) << "a port already listened on";
  {
    fakes::RawConnection c(p);
    c.send("GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_NE(c.read_until("pong").find("pong"), std::string::npos);
    EXPECT_TRUE(c.closed_within(2s));  // the server closed first: its end waits in TIME_WAIT
  }
  listener_->close();
  listener_.reset();
  std::optional<http::Listener> again;
  // The close runs on the listener's strand.
  eventually([&] {
    if (auto b = http::Listener::bind(rt_.executor(), p, "127.0.0.1")) again = *b;
    return again.has_value();
  });
  ASSERT_TRUE(again) << "port " << p << " not bound again";
  again->close();
}

// A constant route is finished once and then sent as it is, on a kept-alive connection as on a
// new one; the guard still refuses what it refuses, another method still answers 405, HEAD the
// head alone, and an answer that would be compressed cannot be constant.
TEST_F(ListenerTest, AConstantAnswerIsFinishedOnceAndSentToEveryRequest) {
  auto router = std::make_shared<http::Router>();
  std::atomic<int> finished{0};
  router->set_guard([](const http::Request& req) -> std::optional<http::Response> {
    if (req.header("host") == "elsewhere") return http::Response::text(421, "unknown host");
    return std::nullopt;
  });
  router->set_finish([&finished](const http::Request&, http::Response& resp) {
    ++finished;
    resp.set_header("x-finished", "yes");
  });
  router->add_constant("GET", "/health", http::Response::json(200, R"({"status":"ok"})"));
  EXPECT_THROW(router->add_constant("GET", "/long", http::Response::json(200, std::string(8192, ' '))), std::logic_error);
  start(router);
  fakes::RawConnection c(port());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(c.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
    const auto answer = c.read_until(R"({"status":"ok"})");
    EXPECT_NE(answer.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("x-finished: yes\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("Content-Length: 15\r\n"), std::string::npos) << answer;
  }
  // An HTTP/1.0 request that keeps the connection, then HTTP/1.1 again: each answer has its own
  // status line and connection header, not those of the answer before it.
  ASSERT_TRUE(c.send("GET /health HTTP/1.0\r\nHost: x\r\nConnection: keep-alive\r\n\r\n"));
  const auto old = c.read_until(R"({"status":"ok"})");
  EXPECT_TRUE(old.starts_with("HTTP/1.0 200 OK\r\n")) << old;
  EXPECT_NE(old.find("Connection: keep-alive\r\n"), std::string::npos) << old;
  ASSERT_TRUE(c.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
  const auto again = c.read_until(R"({"status":"ok"})");
  EXPECT_TRUE(again.starts_with("HTTP/1.1 200 OK\r\n")) << again;
  EXPECT_EQ(again.find("Connection:"), std::string::npos) << again;
  ASSERT_TRUE(c.send("HEAD /health HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto head = c.read_until("\r\n\r\n");
  EXPECT_NE(head.find("Content-Length: 15\r\n"), std::string::npos) << head;
  ASSERT_TRUE(c.send("POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"));
  // The HEAD answer had no body: the next bytes are the 405's.
  auto refused = c.read_until("\r\n\r\n");
  EXPECT_NE(refused.find("HTTP/1.1 405"), std::string::npos) << refused;
  EXPECT_NE(refused.find("allow: GET"), std::string::npos) << refused;
  fakes::RawConnection other(port());
  ASSERT_TRUE(other.send("GET /health HTTP/1.1\r\nHost: elsewhere\r\n\r\n"));
  EXPECT_NE(other.read_until("unknown host").find("HTTP/1.1 421"), std::string::npos);
  ASSERT_TRUE(other.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_NE(other.read_until(R"({"status":"ok"})").find("x-finished: yes"), std::string::npos);
  // Once for the constant answer, once for each refusal.
  EXPECT_EQ(finished.load(), 3);
}

}  // namespace
}  // namespace quorel::test
