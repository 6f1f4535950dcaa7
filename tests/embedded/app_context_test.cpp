#include "desktop/app_context.hpp"

#include "util/json.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quorel::desktop {
namespace {

TEST(AppContext, SemanticVersionsParseAndOrder) {
  auto v = SemVer::parse("1.5.0");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 5u);
  EXPECT_EQ(v->patch, 0u);
  EXPECT_TRUE(v->pre.empty() && v->build.empty());
  EXPECT_LT(*v, *SemVer::parse("1.5.1"));
  EXPECT_LT(*v, *SemVer::parse("1.6.0"));
  EXPECT_GT(*v, *SemVer::parse("1.4.99"));
  EXPECT_LT(*SemVer::parse("1.5.0-rc.1"), *v);
  EXPECT_LT(*SemVer::parse("1.5.0-alpha"), *SemVer::parse("1.5.0-alpha.1"));
  EXPECT_LT(*SemVer::parse("1.5.0-alpha.2"), *SemVer::parse("1.5.0-alpha.10"));
  EXPECT_LT(*SemVer::parse("1.5.0-2"), *SemVer::parse("1.5.0-alpha"));
  EXPECT_EQ(*SemVer::parse("1.5.0+build.7"), *v);
  EXPECT_LT(*SemVer::parse("1.10.0"), *SemVer::parse("2.0.0"));
  EXPECT_GT(*SemVer::parse("1.10.0"), *SemVer::parse("1.9.0"));
  EXPECT_EQ(SemVer::parse("1.5.0-rc.1+b")->text(), "1.5.0-rc.1+b");
  for (auto bad : {"", "1.5", "1.5.0.0", "01.5.0", "1.5.x", "1.5.0-", "1.5.0-01", "v1.5.0", "1.5.0-a..b"}) {
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
  }
}

TEST(AppContext, UpdaterSettingsAndEndpoint) {
  auto s = nlohmann::json::parse(updater_settings("https://updates.example.test/quorel/", "cHVia2V5"));
  ASSERT_EQ(s["endpoints"].size(), 1u);
  std::string endpoint = s["endpoints"][0];
  EXPECT_EQ(endpoint, "https://updates.example.test/quorel/{{target}}/latest.json");
  EXPECT_TRUE(update_endpoint_for(endpoint, "win-x64").ends_with("/win-x64/latest.json"));
  EXPECT_EQ(update_endpoint_for(endpoint, "win-x64"), "https://updates.example.test/quorel/win-x64/latest.json");
  EXPECT_EQ(s["pubkey"], "cHVia2V5");
  EXPECT_EQ(s["windows"], (nlohmann::json{{"installMode", "passive"}}));
  // No feed configured: no endpoint to ask.
  auto none = nlohmann::json::parse(updater_settings(std::nullopt, std::nullopt));
  EXPECT_TRUE(none["endpoints"].empty());
  EXPECT_EQ(none["pubkey"], "");
}

TEST(AppContext, TheGeneratedContext) {
  ::setenv("QUOREL_UPDATE_URL", "https://updates.example.test", 1);
  ::setenv("QUOREL_UPDATE_PUBKEY", "a2V5", 1);
  AppContext ctx = generate_app_context(embedded_asset_set());
  ::unsetenv("QUOREL_UPDATE_URL");
  ::unsetenv("QUOREL_UPDATE_PUBKEY");

  EXPECT_EQ(ctx.product_name, "Quorel");
  EXPECT_EQ(ctx.version.text(), "1.5.0");
  EXPECT_EQ(ctx.package.version, ctx.version);
  EXPECT_EQ(ctx.package.name, "Quorel");
  EXPECT_EQ(ctx.package.short_name, "desktop");
  EXPECT_EQ(std::count(ctx.identifier.begin(), ctx.identifier.end(), '.'), 1) << ctx.identifier;
  EXPECT_EQ(ctx.security_policy,
            "default-src 'self'; connect-src 'self' ipc: http://* https://*; img-src 'self' data:; "
            "style-src 'self' 'unsafe-inline'; script-src 'self'");
  EXPECT_EQ(ctx.dev_url, "http://localhost:1430/");
  EXPECT_EQ(ctx.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                        "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"}));
  ASSERT_EQ(ctx.component_settings.size(), 1u);
  auto updater = ctx.settings_of("updater");
  ASSERT_TRUE(updater);
  EXPECT_EQ(nlohmann::json::parse(*updater)["endpoints"][0], "https://updates.example.test/{{target}}/latest.json");
  EXPECT_FALSE(ctx.settings_of("dialog"));
  EXPECT_FALSE(ctx.settings_of("Updater"));
  EXPECT_EQ(ctx.assets.entries.data(), embedded_asset_set().entries.data());
  ASSERT_NE(ctx.permissions, nullptr);
  EXPECT_EQ(ctx.permissions->commands.size(), 120u);
}

TEST(AppContext, TheDefaultWindowIcon) {
  Icon icon = draw_product_icon(32);
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  auto px = [&](int x, int y) { return &icon.rgba[(y * 32 + x) * 4]; };
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(px(x, y)[3], 0) << x << "," << y;
  // The square is opaque green at its edge's middle, the bars white.
  EXPECT_EQ(px(1, 16)[3], 255);
  EXPECT_GT(px(1, 16)[1], px(1, 16)[0] + 100);
  auto white = [&](int x, int y) { return px(x, y)[0] == 255 && px(x, y)[1] == 255 && px(x, y)[2] == 255; };
  EXPECT_TRUE(white(16, 9));   // top bar
  EXPECT_TRUE(white(16, 15));  // middle bar
  EXPECT_TRUE(white(16, 21));  // bottom bar
  EXPECT_FALSE(white(16, 12)); // between bars
  // Each lower bar sits further left: the bottom bar reaches x = 8, the top one does not.
  EXPECT_TRUE(white(8, 21));
  EXPECT_FALSE(white(8, 9));
  EXPECT_TRUE(white(24, 9));
  EXPECT_FALSE(white(24, 21));
}

}  // namespace
}  // namespace quorel::desktop
