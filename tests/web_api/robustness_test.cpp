// The connection layer under faulty or hostile clients: malformed requests, oversized headers
// and bodies, slow and idle clients, keep-alive, 100-continue, and handlers that take long.
#include "web_api/fixture.hpp"

#include <thread>

namespace quorel::test {
namespace {

using namespace std::chrono_literals;

class ConnectionTest : public WebServerTest {
 protected:
  http::ServerLimits limits() override {
    http::ServerLimits l;
    l.header_timeout = 400ms;
    l.body_timeout = 400ms;
    l.idle_timeout = 600ms;
    l.write_timeout = 2s;
    return l;
  }
  void add_routes(http::Router& router) override {
    // A handler slower than every time limit of the connection.
    router.add("GET", "/test/slow", [](const http::Request&) {
      std::this_thread::sleep_for(1200ms);
      return http::Response::text(200, "done");
    });
    router.add("POST", "/test/size", [](const http::Request& req) {
      return http::Response::text(200, req.body_too_large ? "too large" : std::to_string(req.body.size()));
    });
  }

  // The server still answers a normal request.
  void expect_alive() {
    auto r = send("GET", "/api/health");
    EXPECT_EQ(r.status, 200);
  }
};

constexpr std::string_view kLoginHead =
    "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";

TEST_F(ConnectionTest, MalformedRequestsAreAnsweredAndClosed) {
  const std::string_view garbage[] = {
      "GARBAGE\r\n\r\n",
      "GET / HTTP/9.9\r\n\r\n",
      "GET / HTTP/1.1\r\nBad Header\r\n\r\n",
      "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: abc\r\n\r\n",
      "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      std::string_view("GET /\0 HTTP/1.1\r\n\r\n", 19),
  };
  for (auto bytes : garbage) {
    RawConnection c(port_);
    c.send(bytes);
    auto got = c.read_until("\r\n\r\n");
    EXPECT_TRUE(got.starts_with("HTTP/1.1 400 ")) << bytes << " -> " << got;
    EXPECT_TRUE(c.closed_within(2s));
  }
  expect_alive();
}

// A body whose length cannot be known (a transfer coding other than a final chunked) must not be
// read as empty with the rest taken for the next request: that smuggles a request past whatever
// stands in front of the server.
TEST_F(ConnectionTest, TransferCodingsOtherThanChunkedAreRefused) {
  const std::string_view codings[] = {"gzip", "chunked, gzip", "identity", "gzip\r\nTransfer-Encoding: deflate"};
  for (auto coding : codings) {
    RawConnection c(port_);
    std::string head = "POST /api/logout HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: " + std::string(coding) + "\r\n\r\n";
    c.send(head + "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    auto got = c.read_until("\r\n\r\n");
    EXPECT_TRUE(got.starts_with("HTTP/1.1 400 ")) << coding << " -> " << got;
    EXPECT_TRUE(c.closed_within(2s)) << coding;
  }
  // A chunked body after another coding is still read as one body.
  RawConnection c(port_);
  c.send("POST /test/size HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  auto got = c.read_until("\r\n\r\n3");
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 ")) << got;
  expect_alive();
}

TEST_F(ConnectionTest, OversizedHeaderIsRefused) {
  RawConnection c(port_);
  c.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n");
  auto got = c.read_until("\r\n\r\n");
  EXPECT_TRUE(got.starts_with("HTTP/1.1 431 ")) << got.substr(0, 80);
  expect_alive();
}

TEST_F(ConnectionTest, BodiesOverTwoMebibytesAreRefusedWithoutReadingThem) {
  const std::string limit(2 * 1024 * 1024, 'x');
  EXPECT_EQ(post_json("/test/size", limit).body, std::to_string(limit.size()));
  EXPECT_EQ(post_json("/test/size", limit + "x").body, "too large");

  // A declared length over the limit: answered after the header, the body is never read.
  RawConnection c(port_);
  c.send(std::string(kLoginHead) + "Content-Length: 3000000\r\n\r\n{");
  auto got = c.read_until("length limit exceeded");
  EXPECT_TRUE(got.starts_with("HTTP/1.1 413 ")) << got;
  EXPECT_NE(got.find("\r\n\r\nFailed to buffer the request body: length limit exceeded"), std::string::npos) << got;
  EXPECT_TRUE(c.closed_within(2s));

  // A chunked body that grows past the limit.
  RawConnection chunked(port_);
  chunked.send(std::string(kLoginHead) + "Transfer-Encoding: chunked\r\n\r\n");
  const std::string chunk = "100000\r\n" + std::string(0x100000, ' ') + "\r\n";
  for (int i = 0; i < 3 && chunked.send(chunk); ++i) {
  }
  auto refused = chunked.read_until("length limit exceeded");
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 413 ")) << refused.substr(0, 80);
  expect_alive();
}

TEST_F(ConnectionTest, ExpectContinueIsAnsweredBeforeTheBody) {
  const std::string body = R"({"username":"a","password":"b"})";
  RawConnection c(port_);
  c.send(std::string(kLoginHead) + "Expect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n");
  EXPECT_EQ(c.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  c.send(body);
  auto got = c.read_until("invalid_credentials");
  EXPECT_TRUE(got.starts_with("HTTP/1.1 401 ")) << got;
}

TEST_F(ConnectionTest, KeepAliveServesPipelinedRequestsInOrder) {
  RawConnection c(port_);
  c.send("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /api/nope HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto got = c.read_until("not found");
  auto first = got.find("HTTP/1.1 200 ");
  auto second = got.find("HTTP/1.1 404 ");
  EXPECT_EQ(first, 0u) << got;
  EXPECT_NE(second, std::string::npos) << got;
  EXPECT_LT(first, second);
  // Connection: close ends the connection after the answer.
  c.send("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_NE(c.read_until("1.5.0").find("200 OK"), std::string::npos);
  EXPECT_TRUE(c.closed_within(2s));
}

// On a kept-alive connection that waits for its next request, more pipelined requests than one
// read of the connection takes, then a request in two sends: every one is answered, none waits
// for bytes the server has already received.
TEST_F(ConnectionTest, PipelinedRequestsPastOneReadAreAllAnswered) {
  constexpr std::string_view kHealth = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  constexpr int kRequests = 200;  // some 9 KB, past the 4 KB a read takes
  std::string many;
  for (int i = 0; i < kRequests; ++i) many += kHealth;
  RawConnection c(port_);
  ASSERT_TRUE(c.send(kHealth));
  ASSERT_NE(c.read_until("1.5.0").find("200 OK"), std::string::npos);
  ASSERT_TRUE(c.send(many + "GET /api/nope HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  const auto got = c.read_until("not found");
  int answered = 0;
  for (auto at = got.find("HTTP/1.1 200 "); at != std::string::npos; at = got.find("HTTP/1.1 200 ", at + 1)) ++answered;
  EXPECT_EQ(answered, kRequests);
  EXPECT_NE(got.find("HTTP/1.1 404 "), std::string::npos);
  ASSERT_TRUE(c.send(kHealth.substr(0, 20)));
  ASSERT_TRUE(c.send(kHealth.substr(20)));
  EXPECT_NE(c.read_until("1.5.0").find("200 OK"), std::string::npos);
}

TEST_F(ConnectionTest, SlowAndIdleClientsAreDropped) {
  RawConnection silent(port_);                // never sends a byte
  RawConnection half(port_);
  half.send("GET /api/health HTTP/1.1\r\nHo");  // stops in the middle of the header
  RawConnection idle(port_);
  idle.send("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_NE(idle.read_until("1.5.0").find("200 OK"), std::string::npos);
  RawConnection slow_body(port_);
  slow_body.send(std::string(kLoginHead) + "Content-Length: 100\r\n\r\n{");

  expect_alive();  // the stalled connections hold nothing up
  EXPECT_TRUE(silent.closed_within(3s));
  EXPECT_TRUE(half.closed_within(3s));
  EXPECT_TRUE(idle.closed_within(3s));
  EXPECT_TRUE(slow_body.closed_within(3s));
}

TEST_F(ConnectionTest, NoTimeLimitWhileAHandlerWorks) {
  auto r = send("GET", "/test/slow");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "done");
}

TEST_F(ConnectionTest, HeadAnswersTheLengthWithoutBody) {
  RawConnection c(port_);
  c.send("HEAD /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto got = c.read_until("1.5.0");
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 ")) << got;
  EXPECT_NE(got.find("Content-Length: 33\r\n\r\nHTTP/1.1 200 "), std::string::npos) << got;
}

}  // namespace
}  // namespace quorel::test
