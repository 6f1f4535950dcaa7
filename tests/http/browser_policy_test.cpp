// The browser rules of the transport without a socket: which Host names the machine (with the
// machine's addresses and name given), which Origin is the page's own, and the script hashes of
// a page's policy.
#include "http/browser_policy.hpp"

#include <gtest/gtest.h>

namespace quorel::http {
namespace {

Request with(std::vector<std::pair<std::string, std::string>> headers, std::string method = "GET") {
  Request r;
  r.method = std::move(method);
  r.path = "/api/x";
  r.local_address = "192.168.1.20";
  r.remote_address = "192.168.1.30";
  r.headers = std::move(headers);
  return r;
}

TEST(BrowserPolicy, OwnHostsAreTheConnectionsAddressTheMachinesAndItsNames) {
  OwnHosts hosts;
  hosts.announced = {"quorel-hub.local"};
  int asked = 0;
  hosts.interface_addresses = [&] {
    ++asked;
    return std::vector<std::string>{"127.0.0.1", "10.0.0.5"};
  };
  hosts.host_name = [] { return std::string("Okul-PC"); };
  struct Case {
    std::string host;
    bool own;
  } cases[] = {
      {"192.168.1.20:8080", true},  // the address the connection came to
      {"10.0.0.5", true},           // another interface of the machine
      {"10.0.0.6", false},
      {"192.168.1.2", false},
      {"192.168.1.200", false},
      {"okul-pc:8080", true},
      {"OKUL-PC.local.", true},
      {"okul-pc.okul.lan", false},
      {"quorel-hub.local", true},
      {"192.168.1.20.nip.example", false},
      {"0300.0250.1.20", false},  // not a dotted-decimal literal
      {"10.0.0.5.", true},
      {"10.0.0", false},
      {"10..0.5", false},
      {"10.0.0.256", false},
      {"127.1", false},
      {"[::ffff:192.168.1.20]", false},
      {"192.168.1.20:80:80", false},
      {"okul-pc/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_host(with({{"Host", c.host}}), hosts), c.own) << c.host;
  // The address list is read only for an address literal that needs it.
  asked = 0;
  EXPECT_TRUE(is_own_host(with({{"Host", "192.168.1.20"}}), hosts));
  EXPECT_TRUE(is_own_host(with({{"Host", "localhost"}}), hosts));
  EXPECT_EQ(asked, 0);
}

TEST(BrowserPolicy, TheOwnOriginIsHttpAndTheRequestsOwnHost) {
  struct Case {
    std::optional<std::string> host;
    std::string origin;
    bool foreign;
  } cases[] = {
      {"192.168.1.20:8080", "http://192.168.1.20:8080", false},
      {"Okul-PC:8080", "http://okul-pc:8080", false},
      {"192.168.1.20", "http://192.168.1.20:80", false},
      {"192.168.1.20:80", "http://192.168.1.20", false},
      {"192.168.1.20:8080", "http://192.168.1.20:8081", true},
      {"192.168.1.20:8080", "http://192.168.1.20", true},
      {"192.168.1.20:8080", "https://192.168.1.20:8080", true},
      {"192.168.1.20:8080", "http://192.168.1.2:8080", true},
      {"192.168.1.20:8080", "null", true},
      {"192.168.1.20:8080", "http://192.168.1.20:8080/x", true},
      {std::nullopt, "http://192.168.1.20:8080", true},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> h{{"Origin", c.origin}};
    if (c.host) h.emplace_back("Host", *c.host);
    EXPECT_EQ(has_foreign_origin(with(h)), c.foreign) << c.host.value_or("-") << " " << c.origin;
  }
  EXPECT_FALSE(has_foreign_origin(with({{"Host", "192.168.1.20"}})));
}

TEST(BrowserPolicy, PagePolicyHashesTheInlineScriptsOnly) {
  const std::string page =
      "<html><head><script type=\"module\" src=\"/assets/a.js\"></script>"
      "<SCRIPT nomodule>alert(1)</SCRIPT><scripts>x</scripts>"
      "<script>\n  var a = 1;\n</script><script nomodule id=\"e\" data-src=\"/x.js\"></script></head></html>";
  EXPECT_EQ(inline_script_hashes(page),
            (std::vector<std::string>{"'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='",
                                      "'sha256-wYD6gJuOAPxlJHFvhr2Zk0r9F+gmt8nwaf1uW8o5LTY='"}));
  EXPECT_EQ(page_policy(page, "'self'"),
            "default-src 'self'; script-src 'self' 'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI=' "
            "'sha256-wYD6gJuOAPxlJHFvhr2Zk0r9F+gmt8nwaf1uW8o5LTY='; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'self'; form-action 'self'; "
            "frame-ancestors 'none'");
  EXPECT_EQ(same_server_connect_src(with({{"Host", "Okul-PC:8080"}})), "'self' ws://okul-pc:8080");
  EXPECT_EQ(same_server_connect_src(with({{"Host", "a;b"}})), "'self'");
}

int connect_src_asked = 0;
std::string counted_connect_src(const Request&) {
  ++connect_src_asked;
  return "'self' ws://asked";
}

// A page, whatever the letter case and blanks of its type, gets the policy with the connect
// sources of the request; those are worked out for a page only.
TEST(BrowserPolicy, OnlyAPageGetsThePolicyAndItsConnectSources) {
  const AnswerHeaders headers{{}, "/api/", &counted_connect_src};
  connect_src_asked = 0;
  for (const char* type : {"text/html; charset=utf-8", " Text/HTML", "TEXT/HTML;charset=utf-8"}) {
    Response page = Response::text(200, "<p>x</p>");
    page.set_header("content-type", type);
    add_answer_headers(with({}), page, headers);
    EXPECT_NE(page.header("content-security-policy").value_or("").find("connect-src 'self' ws://asked;"),
              std::string_view::npos)
        << type;
    EXPECT_EQ(page.header("x-frame-options"), "DENY") << type;
    EXPECT_EQ(page.header("cache-control"), "no-store") << type;  // the request's path is under /api/
  }
  EXPECT_EQ(connect_src_asked, 3);
  for (const char* type : {"application/json", "text/htm", "text/plain; charset=utf-8"}) {
    Response other = Response::text(200, "<p>x</p>");
    other.set_header("content-type", type);
    add_answer_headers(with({}), other, headers);
    EXPECT_FALSE(other.header("content-security-policy")) << type;
    EXPECT_FALSE(other.header("x-frame-options")) << type;
  }
  EXPECT_EQ(connect_src_asked, 3);
  // Without the function, the fixed sources.
  Response page = Response::text(200, "<p>x</p>");
  page.set_header("content-type", "text/html");
  add_answer_headers(with({}), page, {"'self' http:", {}});
  EXPECT_NE(page.header("content-security-policy").value_or("").find("connect-src 'self' http:;"), std::string_view::npos);
  EXPECT_FALSE(page.header("cache-control"));
}

}  // namespace
}  // namespace quorel::http
