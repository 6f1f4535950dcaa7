#include "desktop/permissions.hpp"

#include <algorithm>
#include <initializer_list>

namespace quorel::desktop {

namespace {

struct PermissionGrant {
  std::string_view component;
  std::initializer_list<std::string_view> commands;
  int entries;  // grants that reach each of these commands
};

// The main window's grants resolved: the default sets of core (which names the nine core sets),
// core:app, core:event, core:path, core:webview, core:window, autostart, dialog, notification,
// process, shell, updater and the crash-report bridge, plus dialog's allow-save and window's
// allow-set-background-color. The sets granted both directly and through core's default reach
// their commands twice.
constexpr std::string_view kWindowReads[] = {
    "get_all_windows", "scale_factor",  "inner_position",   "outer_position",     "inner_size",
    "outer_size",      "is_fullscreen", "is_minimized",     "is_maximized",       "is_focused",
    "is_decorated",    "is_resizable",  "is_maximizable",   "is_minimizable",     "is_closable",
    "is_visible",      "is_enabled",    "title",            "current_monitor",    "primary_monitor",
    "monitor_from_point", "available_monitors", "cursor_position", "theme", "is_always_on_top",
    "internal_toggle_maximize"};

PermittedCommands resolve_grants() {
  const PermissionGrant grants[] = {
      {"app", {"version", "name", "identifier", "bundle_type", "register_listener", "remove_listener", "shell_version"}, 2},
      {"event", {"listen", "unlisten", "emit", "emit_to"}, 2},
      {"path",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
       2},
      {"webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}, 2},
      {"window", {"set_background_color"}, 1},
      {"image", {"new", "from_bytes", "from_path", "rgba", "size"}, 1},
      {"resources", {"close"}, 1},
      {"menu", {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
                "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled",
                "set_enabled", "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp",
                "is_checked", "set_checked", "set_icon"}, 1},
      {"tray", {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
                "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"}, 1},
      {"autostart", {"enable", "disable", "is_enabled"}, 1},
      {"dialog", {"message", "open"}, 1},
      {"dialog", {"save"}, 2},
      {"notification", {"is_permission_granted", "request_permission", "notify", "register_action_types",
                        "register_listener", "cancel", "get_pending", "remove_active", "get_active",
                        "check_permissions", "show", "batch", "list_channels", "delete_channel", "create_channel",
                        "permission_state"}, 1},
      {"process", {"exit", "restart"}, 1},
      {"crash_report", {"breadcrumb", "envelope"}, 1},
      {"shell", {"open"}, 1},
      {"updater", {"check", "download", "install", "download_and_install"}, 1},
  };
  const PermitEntry entry{{"main"}, {}, true, false};
  PermittedCommands table;
  auto add = [&](std::string_view component, std::string_view command, int entries) {
    PermittedCommand c{"plugin:" + std::string(component) + "|" + std::string(command), {}};
    c.entries.assign(static_cast<std::size_t>(entries), entry);
    table.commands.push_back(std::move(c));
  };
  for (const auto& g : grants) {
    for (auto cmd : g.commands) add(g.component, cmd, g.entries);
  }
  for (auto cmd : kWindowReads) add("window", cmd, 2);
  std::sort(table.commands.begin(), table.commands.end(),
            [](const PermittedCommand& a, const PermittedCommand& b) { return a.key < b.key; });
  return table;
}

bool permission_glob_match(std::string_view p, std::string_view s) {
  std::size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == s[si])) {
      ++pi;
      ++si;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = si;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

const PermittedCommand* PermittedCommands::find(std::string_view key) const {
  auto it = std::lower_bound(commands.begin(), commands.end(), key,
                             [](const PermittedCommand& c, std::string_view k) { return c.key < k; });
  return it != commands.end() && it->key == key ? &*it : nullptr;
}

std::size_t PermittedCommands::entry_count() const {
  std::size_t n = 0;
  for (const auto& c : commands) n += c.entries.size();
  return n;
}

const PermittedCommands& permitted_commands() {
  static const PermittedCommands table = resolve_grants();
  return table;
}

bool label_matches(std::string_view pattern, std::string_view label) { return permission_glob_match(pattern, label); }

std::expected<void, std::string> check_shell_command(std::string_view key, std::string_view window_label, bool local,
                                                     const PermittedCommands& table) {
  auto refused = [&] { return std::unexpected("Command " + std::string(key) + " not allowed by ACL"); };
  auto reaches = [&](const PermittedCommand& c) {
    for (const auto& e : c.entries) {
      if (e.local != local) continue;
      for (const auto& w : e.windows) {
        if (label_matches(w, window_label)) return true;
      }
    }
    return false;
  };
  // A denial that reaches the caller wins over any grant.
  for (const auto& d : table.denied) {
    if (d.key == key && reaches(d)) return refused();
  }
  const PermittedCommand* c = table.find(key);
  if (!c || !reaches(*c)) return refused();
  return {};
}

}  // namespace quorel::desktop
