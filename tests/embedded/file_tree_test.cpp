#include "util/file_tree.hpp"

#include "support/decode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorel::util {
namespace {

constexpr auto kDirKind = TreeEntry::Kind::directory;
constexpr auto kFileKind = TreeEntry::Kind::file;
constexpr TreeEntry kDeep[] = {{kFileKind, "assets/img/logo.svg", {}, "<svg/>"}};
constexpr TreeEntry kAssetsDir[] = {
    {kDirKind, "assets/img", kDeep, {}},
    {kFileKind, "assets/main.js", {}, "js"},
};
constexpr TreeEntry kTopEntries[] = {
    {kFileKind, "README.txt", {}, "readme"},
    {kDirKind, "assets", kAssetsDir, {}},
    {kFileKind, "index.html", {}, "<html>"},
};
constexpr FileTree kSample{kTopEntries};

TEST(FileTree, FindsEntriesComponentByComponent) {
  struct Case {
    std::string_view path;
    std::string_view found;  // the entry's path; empty: none
  };
  const Case cases[] = {
      {"index.html", "index.html"},
      {"assets/main.js", "assets/main.js"},
      {"assets//main.js", "assets/main.js"},
      {"/assets/img/logo.svg", ""},
      {"assets/img/logo.svg/", "assets/img/logo.svg"},
      {"assets", "assets"},
      {"assets/img", "assets/img"},
      {"assets/missing.js", ""},
      {"ASSETS/main.js", ""},
      {"assets/main%2ejs", ""},  // nothing is decoded
      {"assets/../index.html", ""},
      {"", ""},
      {"/", ""},
      {"assets/main.js.map", ""},
      {"main.js", ""},
  };
  for (const auto& c : cases) {
    const TreeEntry* e = find_tree_entry(kSample, c.path);
    if (c.found.empty()) {
      EXPECT_EQ(e, nullptr) << c.path;
    } else {
      ASSERT_NE(e, nullptr) << c.path;
      EXPECT_EQ(e->path, c.found) << c.path;
    }
  }
  EXPECT_EQ(find_tree_entry(kSample, "assets")->kind, kDirKind);
  EXPECT_EQ(find_tree_entry(kSample, "assets/img/logo.svg")->contents, "<svg/>");
}

TEST(FileTree, ContentTypesOfTheSixExtensions) {
  EXPECT_EQ(tree_content_type("assets/a.js"), "text/javascript");
  EXPECT_EQ(tree_content_type("a.css"), "text/css");
  EXPECT_EQ(tree_content_type("icon-192.png"), "image/png");
  EXPECT_EQ(tree_content_type("x.svg"), "image/svg+xml");
  EXPECT_EQ(tree_content_type("index.html"), "text/html");
  EXPECT_EQ(tree_content_type("robots.txt"), "text/plain");
  EXPECT_EQ(tree_content_type("a.json"), "application/octet-stream");
  EXPECT_EQ(tree_content_type("assets.v2/LICENSE"), "application/octet-stream");
  EXPECT_EQ(tree_content_type("font.woff2"), "application/octet-stream");
}

// Entries of a tree are byte-ordered in each directory, and every directory's entries carry the
// directory's path as their prefix.
void check_layout(std::span<const TreeEntry> entries, std::string_view dir) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (i) {
      EXPECT_LT(entries[i - 1].path, e.path);
    }
    if (dir.empty()) {
      EXPECT_EQ(e.path.find('/'), std::string_view::npos) << e.path;
    } else {
      EXPECT_TRUE(e.path.starts_with(std::string(dir) + "/")) << e.path;
      EXPECT_EQ(e.path.find('/', dir.size() + 1), std::string_view::npos) << e.path;
    }
    if (e.kind == TreeEntry::Kind::directory) {
      EXPECT_TRUE(e.contents.empty());
      check_layout(e.entries, e.path);
    } else {
      EXPECT_TRUE(e.entries.empty());
      EXPECT_EQ(find_tree_entry(FileTree{entries}, e.path), &e);
    }
  }
}

TEST(FileTree, TheEmbeddedTreesHaveTheirFiles) {
  check_layout(web_shell_bundle().root, "");
  check_layout(screen_app_bundle().root, "");

  const TreeEntry* page = find_tree_entry(web_shell_bundle(), "web.html");
  ASSERT_NE(page, nullptr);
  EXPECT_NE(page->contents.find("<div id=\"app\"></div>"), std::string_view::npos);
  EXPECT_NE(page->contents.find("src=\"/assets/"), std::string_view::npos);
  ASSERT_NE(find_tree_entry(web_shell_bundle(), "icon.png"), nullptr);
  EXPECT_TRUE(find_tree_entry(web_shell_bundle(), "icon.png")->contents.starts_with("\x89PNG"));
  EXPECT_EQ(find_tree_entry(web_shell_bundle(), "index.html"), nullptr);  // the desktop's page is not here

  // The LAN build carries the HTTP platform only.
  const TreeEntry* assets = find_tree_entry(web_shell_bundle(), "assets");
  ASSERT_NE(assets, nullptr);
  bool api_calls = false;
  for (const auto& e : assets->entries) {
    if (!e.path.ends_with(".js")) continue;
    EXPECT_EQ(e.contents.find("desktop command bridge unavailable"), std::string_view::npos) << e.path;
    api_calls = api_calls || e.contents.find("/api/") != std::string_view::npos;
  }
  EXPECT_TRUE(api_calls);

  const auto& screen = screen_app_bundle();
  const TreeEntry* robots = find_tree_entry(screen, "robots.txt");
  ASSERT_NE(robots, nullptr);
  EXPECT_EQ(robots->contents, "User-agent: *\r\nDisallow: /\r\n");
  const TreeEntry* index = find_tree_entry(screen, "index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_NE(index->contents.find("#0f172a"), std::string_view::npos);
  EXPECT_NE(index->contents.find("nomodule"), std::string_view::npos);  // the legacy build
  for (auto icon : {"icon-192.png", "icon-512.png"}) {
    ASSERT_NE(find_tree_entry(screen, icon), nullptr) << icon;
  }
}

using test::gunzip;
using test::unbrotli;

// Every stored form is the file's bytes once decoded, and at most nine tenths of them.
void check_forms(std::span<const TreeEntry> entries, std::size_t& stored, std::size_t& files) {
  for (const auto& e : entries) {
    if (e.kind == kDirKind) {
      EXPECT_TRUE(e.gzip.empty() && e.br.empty()) << e.path;
      check_forms(e.entries, stored, files);
      continue;
    }
    ++files;
    if (!e.gzip.empty()) {
      ++stored;
      EXPECT_LE(e.gzip.size() * 10, e.contents.size() * 9) << e.path;
      EXPECT_EQ(gunzip(e.gzip, e.contents.size()), e.contents) << e.path;
    }
    if (!e.br.empty()) {
      ++stored;
      EXPECT_LE(e.br.size() * 10, e.contents.size() * 9) << e.path;
      EXPECT_EQ(unbrotli(e.br, e.contents.size()), e.contents) << e.path;
    }
  }
}

TEST(FileTree, StoredFormsDecodeToTheFilesAndTheScriptsHaveThem) {
  for (const FileTree* tree : {&web_shell_bundle(), &screen_app_bundle()}) {
    std::size_t stored = 0, files = 0;
    check_forms(tree->root, stored, files);
    EXPECT_GT(stored, files);  // most files have both forms
  }
  // Every script and style sheet of some size has both forms, Brotli's the smaller.
  const TreeEntry* assets = find_tree_entry(web_shell_bundle(), "assets");
  ASSERT_NE(assets, nullptr);
  for (const auto& e : assets->entries) {
    if (!e.path.ends_with(".js") && !e.path.ends_with(".css")) continue;
    if (e.contents.size() < 4096) continue;
    EXPECT_FALSE(e.gzip.empty()) << e.path;
    EXPECT_FALSE(e.br.empty()) << e.path;
    EXPECT_LE(e.br.size(), e.gzip.size()) << e.path;
  }
}

}  // namespace
}  // namespace quorel::util
