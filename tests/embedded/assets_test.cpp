#include "desktop/assets.hpp"

#include "util/base64.hpp"

#include "support/decode.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <memory>
#include <set>

namespace quorel::desktop {
namespace {

using test::gunzip;

std::string sha256_token(std::string_view bytes) {
  unsigned char md[32];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  return "'sha256-" + util::base64_encode(std::span<const std::uint8_t>(md, len)) + "'";
}

// A small set of our own, with the index built as the embedding tool builds it. Its bodies are
// Brotli streams taken from the embedded set: two real files under keys of the test's choosing.
struct FixtureSet {
  std::vector<std::string> keys;
  std::vector<AssetEntry> entries;
  std::vector<util::Displacement> displacements;
  std::vector<HashToken> scripts;
  std::vector<HashToken> index_tokens;
  std::vector<PageHashes> pages;
  std::vector<util::Displacement> page_displacements;
  AssetSet set;
  std::string html, png;
};

std::unique_ptr<FixtureSet> make_fixture(const std::vector<std::string>& html_keys, const std::vector<std::string>& png_keys) {
  const AssetSet& real = embedded_asset_set();
  const AssetEntry* page = find_asset(real, "/index.html");
  const AssetEntry* icon = find_asset(real, "/icon.png");
  EXPECT_TRUE(page && icon);
  auto f = std::make_unique<FixtureSet>();
  f->html = *lookup_asset(real, "/index.html");
  f->png = *lookup_asset(real, "/icon.png");
  std::vector<const AssetEntry*> bodies;
  for (const auto& k : html_keys) f->keys.push_back(k), bodies.push_back(page);
  for (const auto& k : png_keys) f->keys.push_back(k), bodies.push_back(icon);
  std::vector<std::string_view> views(f->keys.begin(), f->keys.end());
  auto ph = util::build_perfect_hash(kAssetIndexKey, views);
  EXPECT_TRUE(ph);
  f->displacements = ph->displacements;
  f->entries.resize(f->keys.size());
  for (std::size_t i = 0; i < f->keys.size(); ++i) {
    f->entries[ph->slot_of[i]] = AssetEntry{f->keys[i], bodies[i]->body, bodies[i]->size};
  }
  f->scripts = {{HashToken::Kind::script, "'sha256-AAAA'"}, {HashToken::Kind::script, "'sha256-BBBB'"}};
  f->index_tokens = {{HashToken::Kind::style, "'sha256-STYLE'"}, {HashToken::Kind::script, "'sha256-INLINE'"}};
  f->pages = {{"/index.html", f->index_tokens}};
  f->page_displacements = {{0, 0}};
  f->set = AssetSet{kAssetIndexKey, f->displacements, f->entries, f->scripts, f->page_displacements, f->pages};
  return f;
}

TEST(AssetSet, ResolvesRequestsInItsFourTries) {
  auto f = make_fixture({"/index.html", "/docs/index.html", "/guide.html"},
                        {"/icon.png", "/a b.png", "/caf\xc3\xa9.png", "/assets/logo.png"});
  struct Case {
    std::string_view request;
    std::string_view key;
  };
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/icon.png", "/icon.png"},
      {"/icon.png/", "/icon.png"},
      {"/index", "/index.html"},
      {"/guide", "/guide.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"//assets//logo.png", "/assets/logo.png"},
      {"/a%20b.png", "/a b.png"},
      {"/caf%C3%A9.png", "/caf\xc3\xa9.png"},
      {"/caf%c3%a9.png", "/caf\xc3\xa9.png"},
      {"/people", "/index.html"},
      {"/assets/index-missing.js", "/index.html"},
      {"/ICON.png", "/index.html"},
      {"/Index.html", "/index.html"},
      {"/%FF%FE", "/index.html"},
      {"/a%2", "/index.html"},
      {"/../index.html", "/index.html"},
  };
  for (const auto& c : cases) {
    auto r = resolve_asset_path(f->set, c.request);
    ASSERT_TRUE(r) << c.request;
    EXPECT_EQ(r->key, c.key) << c.request;
    bool page = c.key.ends_with(".html");
    EXPECT_EQ(r->body, page ? f->html : f->png) << c.request;
    EXPECT_EQ(r->content_type, page ? "text/html" : "image/png") << c.request;
    EXPECT_EQ(r->content_security_policy.has_value(), page) << c.request;
  }
  // Every absent key lands on the slot of some present key, and is still absent.
  for (auto absent : {"/index.htm", "/icon.png ", "/docs", "", "/assets/logo.PNG"}) {
    EXPECT_EQ(find_asset(f->set, absent), nullptr) << absent;
    EXPECT_FALSE(lookup_asset(f->set, absent)) << absent;
  }
}

TEST(AssetSet, PagesCarryThePolicyWithTheirTokens) {
  auto f = make_fixture({"/index.html", "/guide.html"}, {"/icon.png"});
  auto tokens = page_tokens(f->set, "/index.html");
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[0].text, "'sha256-AAAA'");  // every script first, then the page's own
  EXPECT_EQ(tokens[3].text, "'sha256-INLINE'");
  EXPECT_EQ(page_tokens(f->set, "/guide.html").size(), 2u);  // a page without an entry

  auto r = resolve_asset_path(f->set, "/");
  ASSERT_TRUE(r && r->content_security_policy);
  EXPECT_EQ(*r->content_security_policy,
            "default-src 'self'; connect-src 'self' ipc: http://* https://*; img-src 'self' data:; "
            "style-src 'self' 'unsafe-inline' 'sha256-STYLE'; "
            "script-src 'self' 'sha256-AAAA' 'sha256-BBBB' 'sha256-INLINE'");
  EXPECT_EQ(policy_with_tokens(kContentSecurityPolicy, {}), kContentSecurityPolicy);
  EXPECT_EQ(kContentSecurityPolicy.size(), 137u);
}

TEST(AssetSet, WithoutIndexPageAndWithADamagedBody) {
  auto f = make_fixture({"/guide.html"}, {"/icon.png"});
  EXPECT_FALSE(resolve_asset_path(f->set, "/people"));
  EXPECT_TRUE(resolve_asset_path(f->set, "/icon.png"));

  std::string damaged = "\x1b\xff\xff garbage";
  for (auto& e : f->entries) {
    if (e.key == "/icon.png") e.body = damaged;
  }
  EXPECT_FALSE(lookup_asset(f->set, "/icon.png"));
  // A body that decompresses to another length than recorded is damaged too.
  for (auto& e : f->entries) {
    if (e.key == "/guide.html") e.size += 1;
  }
  EXPECT_FALSE(lookup_asset(f->set, "/guide.html"));
}

TEST(AssetSet, TheEmbeddedSetIsTheDesktopBuild) {
  const AssetSet& set = embedded_asset_set();
  EXPECT_EQ(set.index_key, 0xe09129f7ea9fee74ULL);
  EXPECT_EQ(set.displacements.size(), (set.entries.size() + 4) / 5);
  std::set<std::string> script_tokens;
  for (const auto& t : set.script_hashes) {
    EXPECT_EQ(t.kind, HashToken::Kind::script);
    script_tokens.insert(std::string(t.text));
  }
  std::size_t scripts = 0;
  for (auto key : asset_keys(set)) {
    ASSERT_NE(find_asset(set, key), nullptr) << key;
    EXPECT_EQ(find_asset(set, key)->key, key);
    auto body = lookup_asset(set, key);
    ASSERT_TRUE(body) << key;
    // A fresh buffer every time: two lookups never share one.
    auto again = lookup_asset(set, key);
    EXPECT_EQ(*body, *again);
    if (!body->empty()) {
      EXPECT_NE(body->data(), again->data());
    }
    // The gzip form, where there is one, is the file once decoded and worth sending; every script
    // and style sheet of some size has one.
    const AssetEntry* e = find_asset(set, key);
    if (!e->gzip.empty()) {
      EXPECT_TRUE(gunzip(e->gzip, e->size) == *body) << key;
      EXPECT_TRUE(worth_sending(e->gzip.size(), e->size)) << key;
    } else {
      EXPECT_FALSE((key.ends_with(".js") || key.ends_with(".css")) && e->size >= 4096) << key;
    }
    if (key.ends_with(".js")) {
      ++scripts;
      // The desktop build carries the command bridge's platform only.
      EXPECT_EQ(body->find("/api/"), std::string::npos) << key;
      EXPECT_TRUE(script_tokens.contains(sha256_token(*body))) << key;
    }
  }
  EXPECT_EQ(scripts, set.script_hashes.size());

  auto page = resolve_asset_path(set, "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->key, "/index.html");
  EXPECT_NE(page->body.find("<div id=\"app\"></div>"), std::string::npos);
  EXPECT_NE(page->body.find("src=\"./assets/"), std::string::npos);  // relative: the window's own origin
  for (const auto& t : script_tokens) EXPECT_NE(page->content_security_policy->find(t), std::string::npos);
  EXPECT_TRUE(page_tokens(set, "/index.html").size() >= set.script_hashes.size());
  EXPECT_EQ(resolve_asset_path(set, "/people/list")->key, "/index.html");
}

}  // namespace
}  // namespace quorel::desktop
