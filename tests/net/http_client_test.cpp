#include "fakes/http_server.hpp"
#include "net/http_client.hpp"
#include "support/time_scale.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>

using namespace quorel;
using namespace std::chrono_literals;

TEST(HttpClient, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
  fakes::FakeHttpServer server;
  server.on("POST", "/api/x", [](const fakes::FakeRequest& r) {
    auto res = fakes::FakeResponse::json(R"({"echo":)" + r.body + "}", 201);
    res.headers.emplace_back("X-Trace", "7");
    return res;
  });
  net::HttpClient client;
  net::HttpRequest req;
  req.method = "POST";
  req.url = server.base_url() + "/api/x?a=1";
  req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer t"}};
  req.body = R"({"n":1})";
  auto res = client.send(req);
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, R"({"echo":{"n":1}})");
  EXPECT_EQ(res->header("x-trace"), "7");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/api/x");
  EXPECT_EQ(seen[0].query, "a=1");
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer t");
  EXPECT_EQ(seen[0].headers.count("expect"), 0u);
}

// While a request is under way, the client's connection is closed on exec: a program started
// meanwhile must not inherit it.
TEST(HttpClient, ConnectionsAreClosedOnExec) {
  fakes::FakeHttpServer server;
  const auto port = static_cast<std::uint16_t>(std::stoi(server.base_url().substr(server.base_url().rfind(':') + 1)));
  std::vector<bool> client_ends;  // close-on-exec of each socket of this process connected to the server
  server.on("GET", "/fds", [&](const fakes::FakeRequest&) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      int fd = std::stoi(entry.path().filename().string());
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) continue;
      if (ntohs(peer.sin_port) == port) client_ends.push_back((::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
    }
    return fakes::FakeResponse::json("{}");
  });
  net::HttpClient client;
  net::HttpRequest req;
  req.url = server.base_url() + "/fds";
  ASSERT_TRUE(client.send(req));
  ASSERT_EQ(client_ends.size(), 1u);
  EXPECT_TRUE(client_ends[0]);
}

TEST(HttpClient, ErrorsAreClassified) {
  net::HttpClient client;
  fakes::FakeHttpServer server;
  server.on("GET", "/hang", [](const fakes::FakeRequest&) {
    fakes::FakeResponse r;
    r.hang = true;
    return r;
  });
  net::HttpRequest slow;
  slow.url = server.base_url() + "/hang";
  slow.timeout = 300ms;
  auto t0 = std::chrono::steady_clock::now();
  auto r = client.send(slow);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, net::HttpErrorKind::timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, test::scaled(5s));

  net::HttpRequest ftp;
  ftp.url = "ftp://127.0.0.1/x";
  ASSERT_FALSE(client.send(ftp));
  EXPECT_EQ(client.send(ftp).error().kind, net::HttpErrorKind::invalid_url);

  // A port nobody listens on: connection refused.
  std::uint16_t closed;
  {
    fakes::FakeHttpServer gone;
    closed = gone.port();
  }
  net::HttpRequest refused;
  refused.url = "http://127.0.0.1:" + std::to_string(closed) + "/";
  auto c = client.send(refused);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, net::HttpErrorKind::connect);
}

TEST(HttpClient, CookieJarKeepsTheSession) {
  fakes::FakeHttpServer server;
  server.on("POST", "/login", [](const fakes::FakeRequest&) {
    fakes::FakeResponse r;
    r.headers.emplace_back("Set-Cookie", "sid=abc; Path=/");
    return r;
  });
  server.on("GET", "/me", [](const fakes::FakeRequest& r) {
    auto it = r.headers.find("cookie");
    return fakes::FakeResponse::json(it == r.headers.end() ? "none" : it->second);
  });
  net::HttpClientOptions with_jar;
  with_jar.cookies = true;
  net::HttpClient client(with_jar);
  net::HttpRequest login;
  login.method = "POST";
  login.url = server.base_url() + "/login";
  ASSERT_TRUE(client.send(login));
  net::HttpRequest me;
  me.url = server.base_url() + "/me";
  EXPECT_EQ(client.send(me)->body, "sid=abc");
  EXPECT_EQ(client.cookie_lines().size(), 1u);

  net::HttpClient plain;
  plain.send(login);
  EXPECT_EQ(plain.send(me)->body, "none");
  EXPECT_EQ(net::url_encode("a b/ç"), "a%20b%2F%C3%A7");
}
