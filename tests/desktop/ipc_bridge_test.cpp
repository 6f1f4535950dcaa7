#include "desktop/assets.hpp"
#include "desktop/ipc_bridge.hpp"
#include "fakes/fake_shell.hpp"
#include "fakes/loopback_clients.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"
#include "support/decode.hpp"
#include "support/test_support.hpp"
#include "util/base64.hpp"

#include <gtest/gtest.h>

#include <openssl/sha.h>
#include <sys/stat.h>

#include <array>
#include <mutex>
#include <span>

using namespace quorel;
using namespace quorel::core;
using quorel::desktop::IpcBridge;

namespace {

struct BridgeFixture {
  runtime::Runtime rt{2};
  std::shared_ptr<core::AppState> state = std::make_shared<core::AppState>();
  std::shared_ptr<test::FakeShell> shell = std::make_shared<test::FakeShell>();
  core::AppHandle app{state, shell, rt.executor(), runtime::system_clock()};
  test::TempDir dir;
  std::unique_ptr<IpcBridge> bridge;
  std::string token;
  net::HttpClient http;

  BridgeFixture() {
    auto b = IpcBridge::start(app, 0, dir / "data");
    if (!b) throw std::runtime_error(b.error());
    bridge = std::move(*b);
    token = test::read_file(bridge->token_file());
  }
  ~BridgeFixture() {
    bridge.reset();
    rt.shutdown();
  }

  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(bridge->port()) + std::string(path); }

  net::HttpResponse post(std::string body, std::optional<std::string> with_token = std::nullopt) {
    net::HttpRequest req;
    req.method = "POST";
    req.url = url("/__ipc/invoke");
    req.headers = {{"Authorization", "Bearer " + with_token.value_or(token)}, {"Content-Type", "application/json"}};
    req.body = std::move(body);
    auto r = http.send(req);
    if (!r) throw std::runtime_error(r.error().message);
    return *r;
  }
};

}  // namespace

TEST(IpcBridge, TokenFileIsPrivateAndGoesAwayWithTheBridge) {
  BridgeFixture f;
  EXPECT_EQ(f.bridge->token_file(), f.dir / "data" / "ipc-bridge.token");
  struct stat st {};
  ASSERT_EQ(::stat(f.bridge->token_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(f.token.size(), 64u);
  EXPECT_EQ(f.token.find_first_not_of("0123456789abcdef"), std::string::npos);

  auto path = f.bridge->token_file();
  auto port = f.bridge->port();
  f.bridge.reset();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(test::eventually([&] {
    net::HttpRequest req;
    req.url = "http://127.0.0.1:" + std::to_string(port) + "/__ipc/invoke";
    req.connect_timeout = std::chrono::milliseconds(500);
    req.timeout = std::chrono::milliseconds(1000);
    return !f.http.send(req).has_value();
  }));
}

TEST(IpcBridge, InvocationsGetTheDispatchersAnswers) {
  BridgeFixture f;
  auto ok = f.post(R"({"command":"get_startup_state"})");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"status":"loading"})");
  EXPECT_EQ(ok.header("content-type").value_or(""), "application/json");

  auto unknown = f.post(R"({"command":"Login","args":{"username":"a"}})");
  EXPECT_EQ(unknown.status, 422);
  EXPECT_EQ(unknown.body, R"({"error":"Command Login not found"})");

  auto bad = f.post(R"({"command":"log_window_debug_event","args":{"event":7}})");
  EXPECT_EQ(bad.status, 422);
  EXPECT_EQ(bad.body,
            R"({"error":"invalid args `event` for command `log_window_debug_event`: invalid type: integer `7`, expected a string"})");

  // A task command's own refusal of its arguments comes back the same way.
  auto missing = f.post(R"({"command":"plan_check_run","args":{"end":"2025-03-10"}})");
  EXPECT_EQ(missing.status, 422);
  EXPECT_EQ(missing.body,
            R"({"error":"invalid args `start` for command `plan_check_run`: command plan_check_run missing required key start"})");

  auto no_pool = f.post(R"({"command":"list_individuals","args":{}})");
  EXPECT_EQ(no_pool.status, 422);
  EXPECT_EQ(no_pool.body, R"({"error":"pool_unavailable"})");
}

TEST(IpcBridge, RefusesWithoutTheTokenAndMalformedCalls) {
  BridgeFixture f;
  std::string wrong = f.token;
  wrong.back() = wrong.back() == 'a' ? 'b' : 'a';
  for (const auto& t : {wrong, std::string(), f.token.substr(0, 63), f.token + "0"}) {
    auto r = f.post(R"({"command":"get_startup_state"})", t);
    EXPECT_EQ(r.status, 401) << t;
    EXPECT_EQ(r.body, R"({"error":"unauthorized"})");
  }
  EXPECT_EQ(f.post("[1]").status, 400);
  EXPECT_EQ(f.post(R"({"command":5})").status, 400);
  EXPECT_EQ(f.post(R"({"command":"get_startup_state","args":[1]})").body, R"({"error":"`args` must be a JSON object"})");
  // The call is read in one pass: a later key counts over an earlier one, null arguments are none,
  // and text after the object, or a faulty text anywhere in it, is not a call.
  struct Case {
    const char* body;
    int status;
    const char* answer;
  };
  for (const auto& c : {
           Case{R"( {"args" : null , "command":"get_startup_state"} )", 200, R"({"status":"loading"})"},
           Case{R"({"command":"x","command":"get_startup_state","args":[1],"args":{}})", 200, R"({"status":"loading"})"},
           Case{R"({"command":"get_startup_state","command":7})", 400, R"({"error":"`command` must be a string"})"},
           Case{R"({"args":{}})", 400, R"({"error":"`command` must be a string"})"},
           Case{R"({"command":"get_startup_state","args":"{}"})", 400, R"({"error":"`args` must be a JSON object"})"},
           Case{R"({"command":"get_startup_state"} {})", 400, R"({"error":"the body must be a JSON object"})"},
           Case{R"({"command":"get_startup_state","args":{"a":]}})", 400, R"({"error":"the body must be a JSON object"})"},
           Case{"{\"command\":\"get_startup_state\",\"x\":\"\xff\"}", 400, R"({"error":"the body must be a JSON object"})"},
       }) {
    auto r = f.post(c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.answer) << c.body;
  }
  {
    // The bridge answers 413 as soon as it sees the size and drops what the client still sends
    // before it closes, so the answer is read; nothing was dispatched.
    net::HttpRequest big;
    big.method = "POST";
    big.url = f.url("/__ipc/invoke");
    big.headers = {{"Authorization", "Bearer " + f.token}, {"Content-Type", "application/json"}};
    big.body = std::string(3 * 1024 * 1024, ' ');
    auto r = f.http.send(big);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 413);
    EXPECT_EQ(r->body, R"({"error":"request body too large"})");
  }

  net::HttpRequest get;
  get.url = f.url("/__ipc/invoke");
  get.headers = {{"Authorization", "Bearer " + f.token}};
  EXPECT_EQ(f.http.send(get)->status, 405);
  get.url = f.url("/__ipc/other");
  EXPECT_EQ(f.http.send(get)->status, 404);
}

TEST(IpcBridge, ServesTheDesktopAssetsAndChecksShellCommands) {
  BridgeFixture f;
  // The main window's files need no token; pages carry the policy with the scripts' tokens.
  net::HttpRequest get;
  for (auto path : {"/", "/people", "/index.html"}) {
    get.url = f.url(path);
    auto page = f.http.send(get);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(page->status, 200) << path;
    EXPECT_NE(page->body.find("<div id=\"app\"></div>"), std::string::npos) << path;
    auto csp = page->header("content-security-policy").value_or("");
    EXPECT_TRUE(csp.starts_with("default-src 'self'; connect-src 'self' ipc: http://* https://*;")) << csp;
    EXPECT_NE(csp.find("script-src 'self' 'sha256-"), std::string::npos) << csp;
  }
  get.url = f.url("/icon.png");
  auto icon = f.http.send(get);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->header("content-type").value_or(""), "image/png");
  EXPECT_FALSE(icon->header("content-security-policy"));

  auto refused = f.post(R"({"command":"plugin:fs|read_file","args":{}})");
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.body, R"({"error":"Command plugin:fs|read_file not allowed by ACL"})");
  EXPECT_EQ(f.post(R"({"command":"plugin:window|close"})").body,
            R"({"error":"Command plugin:window|close not allowed by ACL"})");
  auto version = f.post(R"({"command":"plugin:app|version"})");
  EXPECT_EQ(version.status, 200);
  EXPECT_EQ(version.body, R"("1.5.0")");
  // The program's own commands pass without any entry in the table.
  EXPECT_EQ(f.post(R"({"command":"get_startup_state"})").status, 200);
}

namespace {

// One GET over a connection of its own, as a browser sends it: the head in lower case, the body
// as it came.
struct RawAnswer {
  std::string head;
  std::string body;
};
RawAnswer raw_get(std::uint16_t port, std::string_view path, const char* accept_encoding) {
  fakes::RawConnection raw(port);
  raw.send(fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n{}\r\n", path, port,
                       accept_encoding ? fmt::format("Accept-Encoding: {}\r\n", accept_encoding) : std::string()));
  const std::string got = raw.read_until("\r\n\r\n\r\n\r\n");  // until the bridge closes
  const auto split = got.find("\r\n\r\n");
  if (split == std::string::npos) return {got, {}};
  RawAnswer a{got.substr(0, split + 2), got.substr(split + 4)};
  for (char& ch : a.head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return a;
}

// The answers here are the bridge's files, all well under 8 MiB.
std::string decoded(std::string_view coding, std::string_view in) {
  constexpr std::size_t kAtMost = 8 << 20;
  return coding == "br" ? test::unbrotli(in, kAtMost) : test::gunzip(in, kAtMost);
}

}  // namespace

TEST(IpcBridge, ScriptsAndStyleSheetsGoCompressedAsTheBrowserTakesThem) {
  BridgeFixture f;
  // The main script and the main style sheet: the largest of their kinds.
  const desktop::AssetSet& set = desktop::embedded_asset_set();
  const desktop::AssetEntry* largest[2] = {nullptr, nullptr};
  for (const auto& e : set.entries) {
    const int k = e.key.ends_with(".js") ? 0 : e.key.ends_with(".css") ? 1 : -1;
    if (k >= 0 && (!largest[k] || e.size > largest[k]->size)) largest[k] = &e;
  }
  for (const desktop::AssetEntry* file : largest) {
    ASSERT_NE(file, nullptr);
    const std::string path(file->key);
    const auto plain = raw_get(f.bridge->port(), path, nullptr);
    ASSERT_NE(plain.head.find("http/1.1 200"), std::string::npos) << plain.head;
    EXPECT_EQ(plain.head.find("content-encoding"), std::string::npos) << plain.head;
    EXPECT_EQ(plain.body, desktop::lookup_asset(set, file->key).value_or("")) << path;
    EXPECT_NE(plain.head.find("vary: accept-encoding"), std::string::npos) << plain.head;
    struct Want {
      const char* accept;
      const char* coding;  // none: the plain bytes
    };
    for (const Want& w : {Want{"gzip, deflate, br, zstd", "br"}, Want{"br", "br"}, Want{"gzip", "gzip"},
                          Want{"br;q=0, gzip;q=0", nullptr}, Want{"zstd", nullptr}}) {
      const auto got = raw_get(f.bridge->port(), path, w.accept);
      ASSERT_NE(got.head.find("http/1.1 200"), std::string::npos) << got.head;
      EXPECT_NE(got.head.find("vary: accept-encoding"), std::string::npos) << got.head;
      EXPECT_NE(got.head.find("cache-control: public, max-age=31536000, immutable"), std::string::npos) << got.head;
      EXPECT_NE(got.head.find("content-length: " + std::to_string(got.body.size()) + "\r\n"), std::string::npos)
          << got.head;
      if (!w.coding) {
        EXPECT_EQ(got.head.find("content-encoding"), std::string::npos) << path << " " << w.accept;
        EXPECT_EQ(got.body, plain.body) << path << " " << w.accept;
        continue;
      }
      EXPECT_NE(got.head.find(std::string("content-encoding: ") + w.coding + "\r\n"), std::string::npos)
          << path << " " << w.accept << "\n" << got.head;
      EXPECT_LT(got.body.size() * 2, plain.body.size()) << path << " " << w.accept;
      EXPECT_TRUE(decoded(w.coding, got.body) == plain.body) << path << " " << w.accept;
    }
  }
  // A page gets the bridge's script put in, so it goes as it is whatever the browser takes.
  const auto page = raw_get(f.bridge->port(), "/", "gzip, deflate, br");
  EXPECT_EQ(page.head.find("content-encoding"), std::string::npos) << page.head;
  EXPECT_NE(page.body.find("<head><script>"), std::string::npos);
}

TEST(IpcBridge, OnlyItsOwnHostAndOriginReachIt) {
  BridgeFixture f;
  const std::string port = std::to_string(f.bridge->port());
  const std::string other = std::to_string(f.bridge->port() == 65535 ? 1 : f.bridge->port() + 1);
  struct Case {
    std::optional<std::string> host;  // none: as the client writes it
    std::optional<std::string> origin;
    long status;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, 200},
      {"localhost:" + port, "http://localhost:" + port, 200},
      {"LocalHost:" + port, "http://127.0.0.1:" + port, 200},
      {std::nullopt, "http://127.0.0.1:" + other, 403},  // another port of this host
      {std::nullopt, "null", 403},
      {std::nullopt, "https://127.0.0.1:" + port, 403},
      {std::nullopt, "http://127.0.0.1:" + port + ".evil.test", 403},
      {"evil.test:" + port, std::nullopt, 421},  // a rebound name
      {"127.0.0.1:" + other, std::nullopt, 421},
      {"127.0.0.1", std::nullopt, 421},
      {"127.0.0.1.evil.test:" + port, std::nullopt, 421},
  };
  for (const auto& c : cases) {
    net::HttpRequest call;
    call.method = "POST";
    call.url = f.url("/__ipc/invoke");
    call.headers = {{"Authorization", "Bearer " + f.token}, {"Content-Type", "application/json"}};
    if (c.host) call.headers.emplace_back("Host", *c.host);
    if (c.origin) call.headers.emplace_back("Origin", *c.origin);
    // Nothing of a refused request runs: the shell would record the entry's write.
    call.body = R"({"command":"plugin:autostart|enable"})";
    auto before = f.shell->calls().size();
    auto r = f.http.send(call);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, c.status) << c.host.value_or("-") << " " << c.origin.value_or("-") << " " << r->body;
    EXPECT_EQ(f.shell->calls().size() > before, c.status == 200) << c.host.value_or("-") << " " << c.origin.value_or("-");
    EXPECT_FALSE(r->header("access-control-allow-origin"));
  }
  // A preflight of another origin gets no permission either.
  net::HttpRequest preflight;
  preflight.method = "OPTIONS";
  preflight.url = f.url("/__ipc/invoke");
  preflight.headers = {{"Origin", "http://127.0.0.1:5173"}};
  EXPECT_EQ(f.http.send(preflight)->status, 403);

  fakes::WsClient foreign;
  EXPECT_EQ(foreign.connect(f.bridge->port(), "/__ipc/events?token=" + f.token, {{"Origin", "http://127.0.0.1:" + other}}), 403);
  fakes::WsClient own;
  EXPECT_EQ(own.connect(f.bridge->port(), "/__ipc/events?token=" + f.token, {{"Origin", "http://127.0.0.1:" + port}}), 101);

  // A plain request of the events path: refused without the token, told to upgrade with it.
  net::HttpRequest plain;
  plain.url = f.url("/__ipc/events");
  EXPECT_EQ(f.http.send(plain)->status, 401);
  plain.url = f.url("/__ipc/events?token=" + f.token);
  auto upgrade = f.http.send(plain);
  EXPECT_EQ(upgrade->status, 426);
  EXPECT_EQ(upgrade->body, R"({"error":"a WebSocket upgrade is expected"})");
}

TEST(IpcBridge, ABrowserSignsInOnceWithEachAnnouncedAddress) {
  runtime::Runtime rt{2};
  auto shell = std::make_shared<test::FakeShell>();
  core::AppHandle app{std::make_shared<core::AppState>(), shell, rt.executor(), runtime::system_clock()};
  test::TempDir dir;
  std::mutex mu;
  std::vector<std::string> announced;
  desktop::IpcBridgeOptions options;
  options.announce = [&](const std::string& a) {
    std::lock_guard lk(mu);
    announced.push_back(a);
  };
  auto started = IpcBridge::start(app, std::move(options), dir / "data");
  ASSERT_TRUE(started) << started.error();
  auto bridge = std::move(*started);
  const std::string base = "http://127.0.0.1:" + std::to_string(bridge->port());
  auto last = [&] {
    std::lock_guard lk(mu);
    return announced.back();
  };
  ASSERT_EQ(announced.size(), 1u);
  const std::string first = last();
  ASSERT_TRUE(first.starts_with(base + "/__ipc/open#key=")) << first;
  const std::string key = first.substr(first.find("#key=") + 5);
  EXPECT_EQ(key.size(), 64u);

  net::HttpClient http;
  auto session = [&](std::string body) {
    net::HttpRequest req;
    req.method = "POST";
    req.url = base + "/__ipc/session";
    req.headers = {{"Content-Type", "application/json"}, {"Origin", base}};
    req.body = std::move(body);
    return *http.send(req);
  };
  auto invoke = [&](const std::string& secret) {
    net::HttpRequest req;
    req.method = "POST";
    req.url = base + "/__ipc/invoke";
    req.headers = {{"Authorization", "Bearer " + secret}, {"Origin", base}};
    req.body = R"({"command":"get_startup_state"})";
    return http.send(req)->status;
  };
  EXPECT_EQ(session(R"({"key":"0000"})").status, 403);
  EXPECT_EQ(session(R"({"key":7})").status, 400);
  auto granted = session(nlohmann::json{{"key", key}}.dump());
  ASSERT_EQ(granted.status, 200) << granted.body;
  const std::string token = nlohmann::json::parse(granted.body).at("token");
  EXPECT_NE(token, key);
  EXPECT_EQ(invoke(token), 200);
  EXPECT_EQ(invoke(key), 401) << "the address's key is no session";

  // Used once: the same key opens nothing again, and the next address was announced.
  EXPECT_EQ(session(nlohmann::json{{"key", key}}.dump()).status, 403);
  ASSERT_EQ(announced.size(), 2u);
  EXPECT_NE(last(), first);

  net::HttpRequest check;
  check.url = base + "/__ipc/session";
  check.headers = {{"Authorization", "Bearer " + token}};
  EXPECT_EQ(http.send(check)->status, 204);
  check.headers = {{"Authorization", "Bearer nope"}};
  EXPECT_EQ(http.send(check)->status, 401);

  // Pages carry the bridge's script before anything else, allowed by its hash; the bridge's own
  // pages run only their files.
  net::HttpRequest page;
  page.url = base + "/";
  auto index = http.send(page);
  ASSERT_TRUE(index);
  const std::string tag = "<head><script>";
  auto at = index->body.find(tag);
  ASSERT_NE(at, std::string::npos) << index->body.substr(0, 300);
  const auto from = at + tag.size();
  const std::string inlined = index->body.substr(from, index->body.find("</script>", from) - from);
  EXPECT_NE(inlined.find("__QUOREL_IPC__"), std::string::npos);
  // The tests run without an update feed: the page is told not to ask for update checks.
  EXPECT_NE(inlined.find("updateFeed: false,"), std::string::npos) << inlined;
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(inlined.data()), inlined.size(), digest.data());
  const std::string policy = index->header("content-security-policy").value_or("");
  const auto script_src = policy.find("script-src ");
  ASSERT_NE(script_src, std::string::npos) << policy;
  const std::string directive = policy.substr(script_src, policy.find(';', script_src) - script_src);
  EXPECT_NE(directive.find("'sha256-" + util::base64_encode(std::span<const std::uint8_t>(digest)) + "'"), std::string::npos)
      << directive;
  EXPECT_EQ(index->header("content-type"), "text/html; charset=utf-8") << "its own tag is past the bridge's script";
  EXPECT_EQ(index->header("x-frame-options"), "DENY");
  EXPECT_FALSE(index->header("cache-control").value_or("").contains("immutable")) << "the page names the current files";
  for (auto path : {"/__ipc/open", "/__ipc/signed-out"}) {
    page.url = base + path;
    auto own = http.send(page);
    EXPECT_EQ(own->status, 200) << path;
    EXPECT_TRUE(own->header("content-security-policy").value_or("").starts_with("default-src 'none'; script-src 'self';"));
  }
  // The same script as a file, for a page that loads it; the build's hashed files are kept by
  // the browser.
  page.url = base + "/__ipc/bridge.js";
  auto script = http.send(page);
  EXPECT_EQ(script->header("content-type"), "text/javascript");
  EXPECT_EQ(script->body, inlined);
  EXPECT_EQ(script->header("cache-control"), "no-store");
  const auto main_script = index->body.find("src=\"./assets/");
  ASSERT_NE(main_script, std::string::npos) << index->body;
  const auto file = main_script + std::string_view("src=\"./").size();
  page.url = base + "/" + index->body.substr(file, index->body.find('"', file) - file);
  auto asset = http.send(page);
  EXPECT_EQ(asset->status, 200) << page.url;
  EXPECT_EQ(asset->header("cache-control"), "public, max-age=31536000, immutable") << page.url;

  bridge.reset();
  rt.shutdown();
}

TEST(IpcBridge, WithoutAnnouncementsNoAddressOpensAndATakenPortMovesOn) {
  BridgeFixture f;
  net::HttpRequest req;
  req.method = "POST";
  req.url = f.url("/__ipc/session");
  req.body = R"({"key":""})";
  EXPECT_EQ(f.http.send(req)->status, 403);

  // The fixture's port is taken: one try names it, several move on.
  auto taken = IpcBridge::start(f.app, f.bridge->port(), f.dir / "other");
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().starts_with("127.0.0.1:" + std::to_string(f.bridge->port()) + ": ")) << taken.error();
  EXPECT_FALSE(std::filesystem::exists(f.dir / "other" / "ipc-bridge.token"));
  desktop::IpcBridgeOptions options;
  options.port = f.bridge->port();
  options.tries = 1;
  options.then_any_port = true;
  auto moved = IpcBridge::start(f.app, std::move(options), f.dir / "other");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_NE((*moved)->port(), f.bridge->port());
}

TEST(IpcBridge, EventsReachWebSocketClientsWithTheToken) {
  BridgeFixture f;
  fakes::WsClient refused;
  EXPECT_EQ(refused.connect(f.bridge->port(), "/__ipc/events?token=nope"), 401);

  fakes::WsClient client;
  ASSERT_EQ(client.connect(f.bridge->port(), "/__ipc/events?token=" + f.token), 101);
  f.shell->emit("update_available", R"({"version":"1.6.0","mandatory":false})");
  f.shell->emit("plans_updated", "null");
  EXPECT_EQ(client.read(), R"({"event":"update_available","payload":{"version":"1.6.0","mandatory":false}})");
  EXPECT_EQ(client.read(), R"({"event":"plans_updated","payload":null})");
}
