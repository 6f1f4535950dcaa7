#include "desktop/shell_plugins.hpp"

#include "fakes/fake_shell.hpp"
#include "support/test_support.hpp"
#include "util/json.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace quorel;
using desktop::invoke_shell_command;
using nlohmann::json;

namespace {

platform::WindowOptions main_window() {
  platform::WindowOptions o;
  o.label = "main";
  return o;
}

struct PluginFixture {
  std::shared_ptr<platform::Shell> shell = platform::make_headless_shell();
  desktop::AppContext context = desktop::generate_app_context(desktop::embedded_asset_set());

  std::expected<std::string, std::string> call(std::string_view key, json args = json::object(),
                                               desktop::ShellCaller caller = {}) {
    return invoke_shell_command(*shell, context, key, args, caller);
  }
};

TEST(ShellPlugins, RefusedBeforeAnythingRuns) {
  PluginFixture f;
  ASSERT_TRUE(f.shell->build_window(main_window()));
  struct Case {
    std::string_view key;
    desktop::ShellCaller caller;
  };
  const Case cases[] = {
      {"plugin:fs|read_file", {}},
      {"plugin:window|set_title", {}},
      {"plugin:opener|open_url", {}},
      {"plugin:app|version", {"settings", true}},
      {"plugin:window|set_background_color", {"main", false}},
      {"get_startup_state", {}},
  };
  for (const auto& c : cases) {
    auto r = f.call(c.key, json{{"value", "#000000"}}, c.caller);
    ASSERT_FALSE(r) << c.key;
    EXPECT_EQ(r.error(), "Command " + std::string(c.key) + " not allowed by ACL");
  }
  EXPECT_TRUE(platform::headless_record(*f.shell)->background_colors.empty());
  // Permitted, but nothing this program carries out.
  EXPECT_EQ(f.call("plugin:updater|check").error(), "not supported: plugin:updater|check");
  EXPECT_EQ(f.call("plugin:window|is_focused").error(), "not supported: plugin:window|is_focused");
  // Only web addresses reach the browser; nothing is started for the others.
  EXPECT_EQ(f.call("plugin:shell|open", json{{"path", "file:///etc/passwd"}}).error(),
            "izin verilmeyen URL: file:///etc/passwd");
  EXPECT_EQ(f.call("plugin:shell|open", json{{"path", "javascript:alert(1)"}}).error(),
            "izin verilmeyen URL: javascript:alert(1)");
  EXPECT_EQ(f.call("plugin:shell|open", json::object()).error(),
            "invalid args for command plugin:shell|open: `path` must be a text");
}

TEST(ShellPlugins, VersionEventsAndTheSaveDialog) {
  PluginFixture f;
  EXPECT_EQ(f.call("plugin:app|version").value(), "\"1.5.0\"");
  auto first = json::parse(f.call("plugin:event|listen", {{"event", "activity_new"}, {"handler", 1}}).value());
  auto second = json::parse(f.call("plugin:event|listen", {{"event", "plans_updated"}, {"handler", 2}}).value());
  EXPECT_LT(first.get<std::uint64_t>(), second.get<std::uint64_t>());
  EXPECT_EQ(f.call("plugin:event|unlisten", {{"event", "activity_new"}, {"eventId", first}}).value(), "null");

  ::unsetenv("QUOREL_TEST_SAVE_PATH");
  json save{{"options", {{"defaultPath", "rapor.xlsx"}, {"filters", {{{"name", "Excel"}, {"extensions", {"xlsx"}}}}}}}};
  EXPECT_EQ(f.call("plugin:dialog|save", save).value(), "null");  // cancelled
  ::setenv("QUOREL_TEST_SAVE_PATH", "/tmp/çıktı/rapor.xlsx", 1);
  EXPECT_EQ(json::parse(f.call("plugin:dialog|save", save).value()), "/tmp/çıktı/rapor.xlsx");
  EXPECT_EQ(json::parse(f.call("plugin:dialog|save", {{"defaultPath", "a.xlsx"}}).value()), "/tmp/çıktı/rapor.xlsx");
  ::unsetenv("QUOREL_TEST_SAVE_PATH");
  EXPECT_FALSE(f.call("plugin:dialog|save", {{"filters", "xlsx"}}));

  // A shell without the facility says so.
  auto fake = std::make_shared<test::FakeShell>();
  EXPECT_EQ(invoke_shell_command(*fake, f.context, "plugin:dialog|save", save).error(), "not supported by this shell");
}

TEST(ShellPlugins, NotificationsAndTheBackground) {
  PluginFixture f;
  EXPECT_EQ(f.call("plugin:notification|is_permission_granted").value(), "true");
  EXPECT_EQ(f.call("plugin:notification|request_permission").value(), "\"granted\"");
  EXPECT_EQ(f.call("plugin:notification|get_active").value(), "[]");
  EXPECT_EQ(f.call("plugin:notification|notify", {{"options", {{"title", "Geç kaldı"}, {"body", "Ayşe 10:40"}}}}).value(),
            "null");
  EXPECT_EQ(f.call("plugin:notification|notify", {{"title", "Yalnız başlık"}}).value(), "null");
  EXPECT_FALSE(f.call("plugin:notification|notify", {{"body", "no title"}}));
  auto active = json::parse(f.call("plugin:notification|get_active").value());
  ASSERT_EQ(active.size(), 2u);
  EXPECT_EQ(active[0]["title"], "Geç kaldı");
  EXPECT_EQ(active[0]["body"], "Ayşe 10:40");
  EXPECT_TRUE(active[1]["body"].is_null());

  // No window yet: the shell says so.
  EXPECT_FALSE(f.call("plugin:window|set_background_color", {{"value", {15, 23, 42}}}));
  ASSERT_TRUE(f.shell->build_window(main_window()));
  EXPECT_EQ(f.call("plugin:window|set_background_color", {{"value", {15, 23, 42}}}).value(), "null");
  EXPECT_EQ(f.call("plugin:window|set_background_color", {{"value", "#ffffff80"}}).value(), "null");
  EXPECT_EQ(f.call("plugin:window|set_background_color", {{"value", nullptr}}).value(), "null");
  EXPECT_FALSE(f.call("plugin:window|set_background_color", {{"value", {300, 0, 0}}}));
  EXPECT_FALSE(f.call("plugin:window|set_background_color", {{"value", "red"}}));
  // A window the shell does not have.
  EXPECT_EQ(f.call("plugin:window|set_background_color", {{"label", "other"}, {"value", {0, 0, 0}}}).error(),
            "no window labelled other");
  const auto& colours = platform::headless_record(*f.shell)->background_colors;
  ASSERT_EQ(colours.size(), 3u);
  EXPECT_EQ(colours[0].second, (platform::Rgba{15, 23, 42, 255}));
  EXPECT_EQ(colours[1].second, (platform::Rgba{255, 255, 255, 128}));
  EXPECT_FALSE(colours[2].second);
}

TEST(ShellPlugins, AutostartFollowsItsEntry) {
  PluginFixture f;
  test::TempDir dir;
  const char* old = std::getenv("XDG_CONFIG_HOME");
  std::string saved = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  EXPECT_EQ(f.call("plugin:autostart|is_enabled").value(), "false");
  EXPECT_EQ(f.call("plugin:autostart|enable").value(), "null");
  EXPECT_EQ(f.call("plugin:autostart|is_enabled").value(), "true");
  EXPECT_TRUE(std::filesystem::exists(dir / "autostart" / "quorel.desktop"));
  EXPECT_EQ(f.call("plugin:autostart|disable").value(), "null");
  EXPECT_EQ(f.call("plugin:autostart|is_enabled").value(), "false");
  EXPECT_EQ(f.call("plugin:autostart|disable").value(), "null");  // twice is no error
  if (old) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
