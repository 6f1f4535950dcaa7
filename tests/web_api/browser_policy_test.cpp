// What the web server accepts from browsers and how it marks its answers, over real HTTP: the
// Host it answers to, the Origin and content type of requests that change something, and the
// headers of every page, file and API answer.
#include "util/file_tree.hpp"
#include "web_api/fixture.hpp"

#include <unistd.h>

#include <array>
#include <cctype>
#include <functional>
#include <span>

namespace quorel::test {
namespace {

using namespace std::chrono_literals;

class BrowserPolicy : public WebServerTest {
 protected:
  void SetUp() override {
    WebServerTest::SetUp();
    add_user("ayse", "Ayşe", "secret");
    token = sign_in("ayse", "secret");
  }

  // The status line of one request written as given.
  std::string status_of(const std::string& head) {
    RawConnection c(port_);
    c.send(head + "Connection: close\r\n\r\n");
    auto got = c.read_until("\r\n");
    return got.substr(0, got.find("\r\n"));
  }
  bool signed_in() {
    return send("GET", "/api/session", {}, {{"Cookie", "quorel_session=" + token}}).body.starts_with(
        R"({"authenticated":true)");
  }
  std::string own() const { return "127.0.0.1:" + std::to_string(port_); }

  std::string token;
};

std::string machine_name() {
  std::array<char, 256> buf{};
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return {};
  std::string name(buf.data());
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

TEST_F(BrowserPolicy, AnswersOnlyToTheNamesAndAddressesOfThisMachine) {
  const std::string port = std::to_string(port_);
  const std::string name = machine_name();
  struct Case {
    std::string host;  // the Host line's value; "-" for a request without one
    int status;
  } cases[] = {
      {"127.0.0.1:" + port, 200},
      {"127.0.0.1", 200},
      {"127.4.5.6:" + port, 200},
      {"localhost:" + port, 200},
      {"LocalHost.", 200},
      {"ekran.localhost:" + port, 200},
      {"[::1]:" + port, 200},
      {"quorel-hub.local:" + port, 200},
      {name, 200},
      {name + ".local:" + port, 200},
      {"-", 200},
      // Names an attacker may point at this machine, and addresses of other machines.
      {"evil.example:" + port, 421},
      {"127.0.0.1.evil.example", 421},
      {"localhost.evil.example", 421},
      {"quorel-hub.local.evil.example", 421},
      {name + ".evil.example", 421},
      {"203.0.113.7:" + port, 421},
      {"[fe80::1]:" + port, 421},
      {"127.0.0.1:http", 421},
      {"", 421},
  };
  for (const auto& c : cases) {
    for (std::string path : {"/api/health", "/", "/assets/none.js"}) {
      std::string head = c.host == "-" ? "GET " + path + " HTTP/1.0\r\n"
                                       : "GET " + path + " HTTP/1.1\r\nHost: " + c.host + "\r\n";
      EXPECT_TRUE(status_of(head).starts_with("HTTP/1." + std::string(c.host == "-" ? "0 " : "1 ") +
                                              std::to_string(c.status)))
          << c.host << " " << path << ": " << status_of(head);
    }
  }
  // Nothing of a refused Host is done: its sign-out leaves the session.
  EXPECT_TRUE(status_of("POST /api/logout HTTP/1.1\r\nHost: evil.example:" + port +
                        "\r\nCookie: quorel_session=" + token + "\r\nContent-Type: application/json\r\n")
                  .starts_with("HTTP/1.1 421"));
  EXPECT_TRUE(signed_in());
}

TEST_F(BrowserPolicy, ChangesAndTheEventSocketOnlyForThePagesOwnOrigin) {
  const std::string cookie = "quorel_session=" + token;
  struct Case {
    std::optional<std::string> origin;
    std::optional<std::string> content_type;
    std::string body;
    int status;
  } refused[] = {
      // Another port of the same host, another host, an opaque origin, another scheme.
      {"http://127.0.0.1:1", "application/json", "{}", 403},
      {"http://127.0.0.1:1", "text/plain", "", 403},
      {"http://localhost:" + std::to_string(port_), "application/json", "{}", 403},
      {"null", "application/json", "{}", 403},
      {"https://" + own(), "application/json", "{}", 403},
      {"http://" + own() + ".evil.example", "application/json", "{}", 403},
      // A form or a no-cors fetch of a browser that sends no Origin, or a request without a type.
      {std::nullopt, "text/plain", "{}", 415},
      {std::nullopt, "application/x-www-form-urlencoded", "a=1", 415},
      {std::nullopt, "multipart/form-data; boundary=x", "", 415},
      {std::nullopt, std::nullopt, "", 415},
      {"http://" + own(), "text/plain;charset=UTF-8", "", 415},
  };
  for (const auto& c : refused) {
    net::Headers headers{{"Cookie", cookie}};
    if (c.origin) headers.emplace_back("Origin", *c.origin);
    if (c.content_type) headers.emplace_back("Content-Type", *c.content_type);
    auto r = send("POST", "/api/logout", c.body, headers);
    EXPECT_EQ(r.status, c.status) << c.origin.value_or("-") << " " << c.content_type.value_or("-");
    EXPECT_FALSE(r.header("set-cookie")) << c.origin.value_or("-");
    ASSERT_TRUE(signed_in()) << c.origin.value_or("-") << " " << c.content_type.value_or("-");
  }
  // Also the sign-in: no session is made for a page of another origin.
  auto login = post_json("/api/login", R"({"username":"ayse","password":"secret"})", {{"Origin", "http://127.0.0.1:1"}});
  EXPECT_EQ(login.status, 403);
  EXPECT_FALSE(login.header("set-cookie"));

  // The event socket: refused before the upgrade for another origin, opened for its own (this
  // client's Host names the port, as a browser's does).
  for (const auto& [origin, status] : std::vector<std::pair<std::string, int>>{
           {"http://127.0.0.1:1", 403}, {"http://127.0.0.1", 403}, {"null", 403}, {"http://" + own(), 101}}) {
    fakes::WsClient ws;
    EXPECT_EQ(ws.connect(port_, "/api/events", {{"Cookie", cookie}, {"Origin", origin}}), status) << origin;
  }

  // The page's own origin, and a client without a browser (no Origin): JSON with or without a body.
  EXPECT_EQ(post_json("/api/logout", "", {{"Cookie", cookie}, {"Origin", "http://" + own()}}).status, 200);
  EXPECT_FALSE(signed_in());
  token = sign_in("ayse", "secret");
  EXPECT_EQ(post_json("/api/logout", "{}", {{"Cookie", "quorel_session=" + token}}).status, 200);
  EXPECT_FALSE(signed_in());
}

// Every file of the web shell, the page under its own routes, and the API's answers.
TEST_F(BrowserPolicy, EveryAnswerSaysNosniffAndEveryPageCarriesTheScriptPolicy) {
  std::vector<std::string> paths{"/", "/people", "/plan/kontrol", "/assets/", "/api/health", "/api/no_such"};
  std::function<void(std::span<const util::TreeEntry>)> walk = [&](std::span<const util::TreeEntry> dir) {
    for (const auto& e : dir) {
      if (e.kind == util::TreeEntry::Kind::directory) {
        walk(e.entries);
      } else {
        paths.push_back("/" + std::string(e.path));
      }
    }
  };
  walk(util::web_shell_bundle().root);
  int pages = 0;
  for (const auto& path : paths) {
    auto r = send("GET", path);
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff") << path;
    const bool page = r.header("content-type").value_or("").starts_with("text/html");
    if (!page) {
      EXPECT_FALSE(r.header("content-security-policy")) << path;
      continue;
    }
    ++pages;
    const std::string csp(r.header("content-security-policy").value_or(""));
    const auto script_src = csp.substr(csp.find("script-src"));
    EXPECT_TRUE(script_src.starts_with("script-src 'self'")) << path << ": " << csp;
    EXPECT_EQ(script_src.substr(0, script_src.find(';')).find("unsafe"), std::string::npos) << path << ": " << csp;
    EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos) << csp;
    EXPECT_NE(csp.find("default-src 'self'"), std::string::npos) << csp;
    EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos) << csp;
    EXPECT_NE(csp.find("object-src 'none'"), std::string::npos) << csp;
    // The event socket of the page's own host, for browsers that do not count it as 'self'.
    EXPECT_NE(csp.find("connect-src 'self' ws://" + own() + ";"), std::string::npos) << csp;
    EXPECT_EQ(r.header("x-frame-options"), "DENY") << path;
  }
  EXPECT_GE(pages, 5);

  // The API's answers, signed in or not, are never kept by a cache; the shell's files are.
  const std::string cookie = "quorel_session=" + token;
  EXPECT_EQ(send("GET", "/api/session", {}, {{"Cookie", cookie}}).header("cache-control"), "no-store");
  EXPECT_EQ(post_json("/api/no_such", "{}", {{"Cookie", cookie}}).header("cache-control"), "no-store");
  EXPECT_EQ(send("GET", "/api/login").header("cache-control"), "no-store");  // 405
  auto refused = send("POST", "/api/logout", "", {{"Origin", "http://127.0.0.1:1"}, {"Cookie", cookie}});
  EXPECT_EQ(refused.header("cache-control"), "no-store");
  EXPECT_EQ(refused.header("x-content-type-options"), "nosniff");
  EXPECT_EQ(send("GET", "/icon.png").header("cache-control"), "public, max-age=86400");
}

}  // namespace
}  // namespace quorel::test
