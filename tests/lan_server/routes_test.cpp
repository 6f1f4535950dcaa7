// The LAN server over real HTTP on 127.0.0.1: the embedded screen app, the manifest, /config,
// /diag, the fallback and the cross-origin answers.
#include "accounts/settings.hpp"
#include "fakes/loopback_clients.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "lan_server/routes.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace quorel::lan_server {
namespace {

struct Answer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

boost::asio::awaitable<void> lan_serve(http::Listener listener, std::shared_ptr<const http::Router> router) {
  http::ServerLimits limits;
  limits.body_limit = 8192;
  auto serving = listener.serve(std::move(router), limits);
  co_await std::move(serving);
}

class LanServer : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = test::open_migrated_pool(dir_ / "quorel.db");
    auto state = std::make_shared<LanServerState>();
    state->data_dir = dir_.path();
    state->pool = pool_;
    auto bound = http::Listener::bind(rt_.executor(), 0, "127.0.0.1");
    ASSERT_TRUE(bound) << bound.error();
    listener_ = *bound;
    runtime::spawn(rt_.executor(), lan_serve(*listener_, build_local_router(state)));
  }
  void TearDown() override {
    if (listener_) listener_->close();
    rt_.shutdown();
  }

  Answer ask(std::string method, std::string target, std::string body = {}, std::string extra = {}) {
    fakes::RawConnection c(listener_->port());
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra;
    if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    EXPECT_TRUE(c.send(req));
    const std::string raw = c.read_until("\r\n\r\n\r\n\r\n");  // until the server closes
    Answer a;
    const auto head_end = raw.find("\r\n\r\n");
    if (head_end == std::string::npos) return a;
    std::istringstream head(raw.substr(0, head_end));
    std::string line;
    std::getline(head, line);
    a.status = std::atoi(line.substr(9, 3).c_str());
    while (std::getline(head, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      a.headers[name] = line.substr(colon + 2);
    }
    a.body = raw.substr(head_end + 4);
    return a;
  }

  test::TempDir dir_;
  std::shared_ptr<db::Pool> pool_;
  runtime::Runtime rt_{2};
  std::optional<http::Listener> listener_;
};

const util::TreeEntry& bundle_file(std::string_view path) {
  const auto* e = util::find_tree_entry(util::screen_app_bundle(), path);
  if (!e) throw std::runtime_error("bundle lacks " + std::string(path));
  return *e;
}

TEST_F(LanServer, FilesGoInTheStoredFormTheClientAccepts) {
  // The largest script of the build, the entry page and a root file, each asked with every
  // coding: the stored bytes themselves, or the plain ones.
  const util::TreeEntry* script = nullptr;
  for (const auto& e : bundle_file("assets").entries) {
    if (e.path.ends_with(".js") && (!script || e.contents.size() > script->contents.size())) script = &e;
  }
  ASSERT_NE(script, nullptr);
  ASSERT_FALSE(script->br.empty());
  ASSERT_FALSE(script->gzip.empty());
  struct Case {
    std::string path;
    const util::TreeEntry* file;
  };
  for (const Case& c : {Case{"/" + std::string(script->path), script}, Case{"/", &bundle_file("index.html")},
                        Case{"/e/ABCD2345", &bundle_file("index.html")}}) {
    struct Want {
      std::string accept;
      std::string_view body;
      std::string coding;
    };
    for (const Want& w : {Want{"gzip, deflate, br", c.file->br, "br"}, Want{"gzip", c.file->gzip, "gzip"},
                          Want{"", c.file->contents, ""}}) {
      auto a = ask("GET", c.path, {}, w.accept.empty() ? "" : "Accept-Encoding: " + w.accept + "\r\n");
      EXPECT_EQ(a.status, 200) << c.path;
      EXPECT_TRUE(a.body == w.body) << c.path << " with " << w.accept;
      EXPECT_EQ(a.headers["content-encoding"], w.coding) << c.path;
      EXPECT_EQ(a.headers["content-length"], std::to_string(w.body.size())) << c.path;
      // The cross-origin answers' own Vary is kept.
      EXPECT_EQ(a.headers["vary"], "origin, access-control-request-method, access-control-request-headers, "
                                   "Accept-Encoding") << c.path;
    }
  }
}

TEST_F(LanServer, EntryPageAndBundleFiles) {
  const auto& index = bundle_file("index.html");
  for (std::string path : {"/", "/index.html", "/e/ABCD2345", "/assets", "/nope/../index.html"}) {
    auto a = ask("GET", path);
    EXPECT_EQ(a.status, 200) << path;
    EXPECT_EQ(a.body, index.contents) << path;
    EXPECT_EQ(a.headers["content-type"], "text/html; charset=utf-8") << path;
    EXPECT_EQ(a.headers["cache-control"], "no-cache, must-revalidate") << path;
    EXPECT_EQ(a.headers["pragma"], "no-cache") << path;
    EXPECT_EQ(a.headers["access-control-allow-origin"], "*") << path;
  }
  for (std::string path : {"/robots.txt", "//robots.txt"}) {
    auto a = ask("GET", path);
    EXPECT_EQ(a.status, 200) << path;
    EXPECT_EQ(a.body, bundle_file("robots.txt").contents);
    EXPECT_EQ(a.headers["content-type"], "text/plain");
    EXPECT_EQ(a.headers["cache-control"], "public, max-age=86400");
  }
  // A hashed asset of the build, whatever its name.
  const auto& assets = bundle_file("assets");
  ASSERT_FALSE(assets.entries.empty());
  const auto& asset = assets.entries.front();
  auto a = ask("GET", "/" + std::string(asset.path));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, asset.contents);
  EXPECT_EQ(a.headers["cache-control"], "public, max-age=31536000, immutable");
  auto missing = ask("GET", "/assets/missing.js");
  EXPECT_EQ(missing.status, 404);
  EXPECT_TRUE(missing.body.empty());

  EXPECT_EQ(ask("POST", "/").status, 405);
  EXPECT_EQ(ask("POST", "/somewhere/else").body, index.contents);  // the fallback takes any method
  auto pre = ask("OPTIONS", "/config", "", "Origin: http://elsewhere\r\nAccess-Control-Request-Method: GET\r\n");
  EXPECT_EQ(pre.status, 200);
  EXPECT_EQ(pre.headers["access-control-allow-origin"], "*");
  EXPECT_TRUE(pre.body.empty());
}

// Every file of the screen app, the page under the screens' addresses, and the other routes.
TEST_F(LanServer, EveryAnswerSaysNosniffAndThePageCarriesTheScriptPolicy) {
  std::vector<std::string> paths{"/", "/index.html", "/e/ABCD2345", "/e/ABCD2345/screen", "/assets", "/config",
                                 "/manifest/ABCD2345", "/assets/missing.js", "/diag"};
  for (const auto& e : util::screen_app_bundle().root) {
    if (e.kind == util::TreeEntry::Kind::file) paths.push_back("/" + std::string(e.path));
    for (const auto& f : e.entries) paths.push_back("/" + std::string(f.path));
  }
  // The page's inline scripts, counted here on their own: each must have its hash.
  const std::string index(bundle_file("index.html").contents);
  std::size_t inline_scripts = 0;
  for (std::size_t at = index.find("<script"); at != std::string::npos; at = index.find("<script", at + 1)) {
    const auto tag = index.substr(at, index.find('>', at) - at);
    if (tag.find(" src=") == std::string::npos && index.compare(index.find('>', at) + 1, 9, "</script>") != 0) {
      ++inline_scripts;
    }
  }
  int pages = 0;
  for (const auto& path : paths) {
    auto a = ask("GET", path);
    EXPECT_EQ(a.headers["x-content-type-options"], "nosniff") << path;
    if (!a.headers["content-type"].starts_with("text/html")) {
      EXPECT_FALSE(a.headers.contains("content-security-policy")) << path;
      continue;
    }
    ++pages;
    const std::string csp = a.headers["content-security-policy"];
    const std::string script_src = csp.substr(csp.find("script-src"), csp.find(';', csp.find("script-src")) -
                                                                          csp.find("script-src"));
    EXPECT_TRUE(script_src.starts_with("script-src 'self'")) << csp;
    EXPECT_EQ(script_src.find("unsafe"), std::string::npos) << csp;
    std::size_t hashes = 0;
    for (auto at = script_src.find("'sha256-"); at != std::string::npos; at = script_src.find("'sha256-", at + 1)) {
      ++hashes;
    }
    EXPECT_EQ(hashes, inline_scripts) << csp;
    EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos) << csp;
    EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos) << csp;
    // The feed, the worker and the presence service, whose addresses come with the settings.
    EXPECT_NE(csp.find("connect-src 'self' http: https: ws: wss:;"), std::string::npos) << csp;
    EXPECT_EQ(a.headers["x-frame-options"], "DENY") << path;
    // The hashes are of the page itself, whatever coding it is sent in.
    for (const char* accept : {"br", "gzip"}) {
      auto coded = ask("GET", path, {}, std::string("Accept-Encoding: ") + accept + "\r\n");
      EXPECT_EQ(coded.headers["content-encoding"], accept) << path;
      EXPECT_EQ(coded.headers["content-security-policy"], csp) << path << " " << accept;
    }
  }
  EXPECT_EQ(pages, 6);  // five addresses and the file itself
  EXPECT_GE(inline_scripts, 1u);  // the legacy loader's
}

TEST_F(LanServer, Manifests) {
  auto a = ask("GET", "/manifest/ABCD2345");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.headers["content-type"], "application/manifest+json; charset=utf-8");
  EXPECT_EQ(a.headers["cache-control"], "no-cache, must-revalidate");
  EXPECT_EQ(a.body,
            R"({"background_color":"#0f172a","display":"standalone","icons":[{"sizes":"192x192","src":"/icon-192.png",)"
            R"("type":"image/png"},{"sizes":"512x512","src":"/icon-512.png","type":"image/png"}],)"
            R"("name":"Quorel · ABCD2345","scope":"/e/ABCD2345","short_name":"Quorel ABCD",)"
            R"("start_url":"/e/ABCD2345","theme_color":"#0f172a"})");
  EXPECT_EQ(ask("GET", "/manifest/ABCD2345.webmanifest").body, a.body);
  for (std::string bad : {"abcd2345", "ABCD1234", "ABCD234", "ABCD23456", ".webmanifest", "ABCDOI23"}) {
    auto r = ask("GET", "/manifest/" + bad);
    EXPECT_EQ(r.status, 404) << bad;
    EXPECT_TRUE(r.body.empty()) << bad;
  }
  EXPECT_TRUE(is_access_code("HJKN2389"));
  EXPECT_FALSE(is_access_code("HJKN238"));
}

TEST_F(LanServer, ConfigFromTheSettingsRow) {
  ::setenv("QUOREL_WORKER_URL", "http://127.0.0.1:9/worker", 1);
  auto a = ask("GET", "/config", "", "Origin: http://screen.lan\r\n");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.headers["content-type"], "application/json");
  EXPECT_EQ(a.headers["access-control-allow-origin"], "*");
  EXPECT_EQ(a.body, R"({"worker_url":"http://127.0.0.1:9/worker","presence_url":null,"relay_url":null})");
  ASSERT_TRUE(accounts::update_service_urls(*pool_, std::string("wss://relay"), std::string("wss://presence")));
  ::setenv("QUOREL_WORKER_URL", "", 1);
  EXPECT_EQ(ask("GET", "/config").body, R"({"worker_url":"","presence_url":"wss://presence","relay_url":"wss://relay"})");
  ::unsetenv("QUOREL_WORKER_URL");
}

TEST_F(LanServer, DiagnosticReports) {
  auto a = ask("POST", "/diag", R"({"b":2,"a":1})", "Content-Type: text/plain\r\n");
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(a.body.empty());
  EXPECT_EQ(ask("POST", "/diag", std::string(5000, ' ')).status, 413);
  EXPECT_EQ(ask("POST", "/diag", std::string(9000, ' ')).status, 413);
  EXPECT_EQ(ask("POST", "/diag", "{").status, 400);
  EXPECT_EQ(ask("GET", "/diag").status, 405);
  std::ifstream in(dir_.path() / "diag.log");
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), "{\"a\":1,\"b\":2}\n");
}

}  // namespace
}  // namespace quorel::lan_server
