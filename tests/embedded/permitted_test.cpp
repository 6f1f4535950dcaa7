#include "desktop/permissions.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quorel::desktop {
namespace {

TEST(PermittedCommands, TheMainWindowsTable) {
  const auto& table = permitted_commands();
  EXPECT_EQ(table.commands.size(), 120u);
  EXPECT_EQ(table.entry_count(), 170u);
  EXPECT_TRUE(table.denied.empty());
  EXPECT_TRUE(std::is_sorted(table.commands.begin(), table.commands.end(),
                             [](const auto& a, const auto& b) { return a.key < b.key; }));
  EXPECT_EQ(std::adjacent_find(table.commands.begin(), table.commands.end(),
                               [](const auto& a, const auto& b) { return a.key == b.key; }),
            table.commands.end());
  for (const auto& c : table.commands) {
    EXPECT_TRUE(c.key.starts_with("plugin:")) << c.key;
    for (const auto& e : c.entries) {
      EXPECT_EQ(e.windows, std::vector<std::string>{"main"}) << c.key;
      EXPECT_TRUE(e.webviews.empty());
      EXPECT_TRUE(e.local);
      EXPECT_FALSE(e.has_scope);
    }
  }
  // Commands reached by two grants have two entries.
  EXPECT_EQ(table.find("plugin:dialog|save")->entries.size(), 2u);
  EXPECT_EQ(table.find("plugin:dialog|open")->entries.size(), 1u);
  EXPECT_EQ(table.find("plugin:window|is_focused")->entries.size(), 2u);
  EXPECT_EQ(table.find("plugin:window|set_background_color")->entries.size(), 1u);
  EXPECT_EQ(table.find("plugin:app|version")->entries.size(), 2u);
}

TEST(PermittedCommands, ChecksKeyWindowAndOrigin) {
  struct Case {
    std::string_view key;
    std::string_view window;
    bool local;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:dialog|save", "main", true, true},
      {"plugin:window|set_background_color", "main", true, true},
      {"plugin:app|version", "main", true, true},
      {"plugin:notification|notify", "main", true, true},
      {"plugin:process|restart", "main", true, true},
      {"plugin:window|set_title", "main", true, false},
      {"plugin:window|close", "main", true, false},
      {"plugin:window|set_size", "main", true, false},
      {"plugin:opener|open_url", "main", true, false},
      {"plugin:fs|read_file", "main", true, false},
      {"plugin:dialog|ask", "main", true, false},  // the component exists, the command is not granted
      {"plugin:dialog|save", "settings", true, false},
      {"plugin:dialog|save", "main2", true, false},
      {"plugin:dialog|save", "", true, false},
      {"plugin:dialog|save", "main", false, false},  // a remote page
      {"get_startup_state", "main", true, false},  // program commands are not in the table at all
  };
  for (const auto& c : cases) {
    auto r = check_shell_command(c.key, c.window, c.local);
    EXPECT_EQ(r.has_value(), c.allowed) << c.key << " from " << c.window;
    if (!r) {
      EXPECT_EQ(r.error(), "Command " + std::string(c.key) + " not allowed by ACL");
    }
  }
}

TEST(PermittedCommands, ADenialWinsForTheWindowsItNames) {
  PermittedCommands table = permitted_commands();
  table.denied.push_back({"plugin:dialog|save", {PermitEntry{{"main"}, {}, true, false}}});
  EXPECT_EQ(check_shell_command("plugin:dialog|save", "main", true, table).error(),
            "Command plugin:dialog|save not allowed by ACL");
  EXPECT_TRUE(check_shell_command("plugin:dialog|open", "main", true, table));
  table.denied.back().entries[0].windows = {"other"};
  EXPECT_TRUE(check_shell_command("plugin:dialog|save", "main", true, table));
}

TEST(PermittedCommands, WindowPatternsAreGlobs) {
  EXPECT_TRUE(label_matches("main", "main"));
  EXPECT_FALSE(label_matches("main", "Main"));
  EXPECT_TRUE(label_matches("main-*", "main-2"));
  EXPECT_TRUE(label_matches("*", ""));
  EXPECT_TRUE(label_matches("m?in", "main"));
  EXPECT_FALSE(label_matches("m?in", "mn"));
  EXPECT_TRUE(label_matches("a*b*c", "axxbyyc"));
  EXPECT_FALSE(label_matches("a*b*c", "axxbyy"));
}

}  // namespace
}  // namespace quorel::desktop
