// Finding files of an embedded tree by a requested path.
#include "lan_server/bundle.hpp"

#include <gtest/gtest.h>

namespace quorel::lan_server {
namespace {

using util::TreeEntry;

const TreeEntry kAssets[] = {
    {TreeEntry::Kind::file, "assets/index-1a2b.js", {}, "js"},
    {TreeEntry::Kind::directory, "assets/img", {}, {}},
};
const TreeEntry kRoot[] = {
    {TreeEntry::Kind::directory, "assets", kAssets, {}},
    {TreeEntry::Kind::file, "index.html", {}, "<html>"},
};

TEST(BundleLookup, PathsCompareByParts) {
  struct Case {
    std::string path;
    const TreeEntry* entry;
    const TreeEntry* file;
  } cases[] = {
      {"index.html", &kRoot[1], &kRoot[1]},
      {"assets", &kRoot[0], nullptr},
      {"assets/", &kRoot[0], nullptr},
      {"assets/index-1a2b.js", &kAssets[0], &kAssets[0]},
      {"assets//index-1a2b.js", &kAssets[0], &kAssets[0]},
      {"assets\\index-1a2b.js", &kAssets[0], &kAssets[0]},
      {"assets/./index-1a2b.js", &kAssets[0], &kAssets[0]},
      {"assets/img", &kAssets[1], nullptr},
      {"Assets/index-1a2b.js", nullptr, nullptr},
      {"assets/../index.html", nullptr, nullptr},
      {"./index.html", nullptr, nullptr},
      {"/index.html", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get_entry(kRoot, c.path), c.entry) << c.path;
    EXPECT_EQ(get_file(kRoot, c.path), c.file) << c.path;
  }
  EXPECT_TRUE(bundle_path_equal("a/b", "a\\\\b\\"));
  EXPECT_FALSE(bundle_path_equal("a/b", "a/b/c"));
  EXPECT_FALSE(bundle_path_equal("a/b/c", "a/b"));
}

TEST(BundleLookup, TheScreenAppBundle) {
  const auto& bundle = util::screen_app_bundle();
  ASSERT_NE(get_file(bundle.root, "index.html"), nullptr);
  ASSERT_NE(get_file(bundle.root, "robots.txt"), nullptr);
  EXPECT_EQ(get_file(bundle.root, "assets"), nullptr);
  EXPECT_NE(get_entry(bundle.root, "assets"), nullptr);
}

}  // namespace
}  // namespace quorel::lan_server
