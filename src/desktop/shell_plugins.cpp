#include "desktop/shell_plugins.hpp"

#include "desktop/shell_commands.hpp"
#include "log/log.hpp"
#include "util/json.hpp"

#include <atomic>
#include <chrono>
#include <thread>

namespace quorel::desktop {

namespace {

const std::string kPluginsTarget = log::target("desktop::shell_plugins");

using PluginJson = nlohmann::json;
using PluginAnswer = std::expected<std::string, std::string>;

// The pages pass a facility's options either as the arguments themselves or under "options".
const PluginJson& plugin_options(const PluginJson& args) {
  if (args.is_object()) {
    if (auto it = args.find("options"); it != args.end() && it->is_object()) return *it;
  }
  return args;
}

std::unexpected<std::string> plugin_bad_args(std::string_view key, std::string_view what) {
  return std::unexpected("invalid args for command " + std::string(key) + ": " + std::string(what));
}

std::optional<std::string> plugin_text(const PluginJson& o, const char* name) {
  if (!o.is_object()) return std::nullopt;
  auto it = o.find(name);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

PluginAnswer plugin_error(const std::string& e) { return std::unexpected(e); }

template <typename T>
PluginAnswer plugin_json_answer(const std::expected<T, std::string>& r) {
  if (!r) return plugin_error(r.error());
  return PluginJson(*r).dump();
}

PluginAnswer plugin_null_answer(const std::expected<void, std::string>& r) {
  if (!r) return plugin_error(r.error());
  return std::string("null");
}

std::atomic<std::uint64_t> next_plugin_listener_id{1};

// A page may hand only web addresses to the default browser, by the same rule as the window's
// links; anything else is refused and logged.
PluginAnswer plugin_shell_open(std::string_view key, const PluginJson& args) {
  auto path = plugin_text(plugin_options(args), "path");
  if (!path) return plugin_bad_args(key, "`path` must be a text");
  auto opened = open_external_url(*path);
  if (!opened) {
    log::warn(kPluginsTarget, "shell open refused or failed", {{"error", opened.error()}});
    return plugin_error(opened.error());
  }
  return std::string("null");
}

PluginAnswer plugin_dialog_save(platform::Shell& shell, std::string_view key, const PluginJson& args) {
  const PluginJson& o = plugin_options(args);
  platform::SaveDialogOptions opts;
  opts.default_path = plugin_text(o, "defaultPath");
  if (o.is_object()) {
    if (auto f = o.find("filters"); f != o.end() && !f->is_null()) {
      if (!f->is_array()) return plugin_bad_args(key, "`filters` must be a list");
      for (const auto& item : *f) {
        platform::SaveDialogFilter filter;
        filter.name = plugin_text(item, "name").value_or("");
        if (auto ex = item.find("extensions"); item.is_object() && ex != item.end() && ex->is_array()) {
          for (const auto& e : *ex) {
            if (!e.is_string()) return plugin_bad_args(key, "`extensions` must be texts");
            filter.extensions.push_back(e.get<std::string>());
          }
        }
        opts.filters.push_back(std::move(filter));
      }
    }
  }
  auto chosen = shell.save_dialog(opts);
  if (!chosen) return plugin_error(chosen.error());
  return *chosen ? PluginJson(**chosen).dump() : std::string("null");
}

PluginAnswer plugin_notify(platform::Shell& shell, std::string_view key, const PluginJson& args) {
  const PluginJson& o = plugin_options(args);
  auto title = plugin_text(o, "title");
  if (!title) return plugin_bad_args(key, "`title` must be a text");
  return plugin_null_answer(shell.show_notification(platform::Notification{*title, plugin_text(o, "body")}));
}

PluginAnswer plugin_active_notifications(platform::Shell& shell) {
  auto list = shell.active_notifications();
  if (!list) return plugin_error(list.error());
  PluginJson out = PluginJson::array();
  for (std::size_t i = 0; i < list->size(); ++i) {
    const auto& n = (*list)[i];
    out.push_back({{"id", i}, {"title", n.title}, {"body", n.body ? PluginJson(*n.body) : PluginJson(nullptr)}});
  }
  return out.dump();
}

PluginAnswer plugin_set_background(platform::Shell& shell, std::string_view key, const PluginJson& args, const ShellCaller& caller) {
  PluginJson value = args.is_object() && args.contains("value") ? args["value"] : PluginJson(nullptr);
  auto color = parse_color(value);
  if (!color) return plugin_bad_args(key, color.error());
  std::string label = args.is_object() ? plugin_text(args, "label").value_or(caller.window) : caller.window;
  return plugin_null_answer(shell.set_window_background_color(label, *color));
}

PluginAnswer plugin_restart(platform::Shell& shell) {
  // The answer goes out first; the process is replaced a moment later.
  std::thread([&shell] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    log::info(kPluginsTarget, "restart asked by the page");
    shell.restart();
  }).detach();
  return std::string("null");
}

}  // namespace

bool is_shell_command(std::string_view command) { return command.starts_with("plugin:"); }

std::expected<std::optional<platform::Rgba>, std::string> parse_color(const PluginJson& value) {
  if (value.is_null()) return std::optional<platform::Rgba>();
  auto channel = [](const PluginJson& v) -> std::optional<std::uint8_t> {
    if (!v.is_number_integer() && !v.is_number_unsigned()) return std::nullopt;
    auto n = v.get<std::int64_t>();
    if (n < 0 || n > 255) return std::nullopt;
    return static_cast<std::uint8_t>(n);
  };
  platform::Rgba c;
  if (value.is_array() && (value.size() == 3 || value.size() == 4)) {
    std::uint8_t* parts[] = {&c.r, &c.g, &c.b, &c.a};
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto ch = channel(value[i]);
      if (!ch) return std::unexpected(std::string("colour channels are 0 to 255"));
      *parts[i] = *ch;
    }
    return c;
  }
  if (value.is_object()) {
    std::uint8_t* parts[] = {&c.r, &c.g, &c.b, &c.a};
    const char* names[] = {"r", "g", "b", "a"};
    for (int i = 0; i < 4; ++i) {
      auto it = value.find(names[i]);
      if (it == value.end()) {
        if (i == 3) break;
        return std::unexpected(std::string("a colour needs r, g and b"));
      }
      auto ch = channel(*it);
      if (!ch) return std::unexpected(std::string("colour channels are 0 to 255"));
      *parts[i] = *ch;
    }
    return c;
  }
  if (value.is_string()) {
    std::string s = value.get<std::string>();
    if ((s.size() == 7 || s.size() == 9) && s[0] == '#') {
      auto hex = [](char ch) -> int {
        if (ch >= '0' && ch <= '9') return ch - '0';
        if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
        if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
        return -1;
      };
      std::uint8_t* parts[] = {&c.r, &c.g, &c.b, &c.a};
      for (std::size_t i = 0; i * 2 + 1 < s.size(); ++i) {
        int hi = hex(s[1 + 2 * i]), lo = hex(s[2 + 2 * i]);
        if (hi < 0 || lo < 0) return std::unexpected("not a colour: " + s);
        *parts[i] = static_cast<std::uint8_t>(hi * 16 + lo);
      }
      return c;
    }
    return std::unexpected("not a colour: " + s);
  }
  return std::unexpected(std::string("not a colour"));
}

std::expected<std::string, std::string> invoke_shell_command(platform::Shell& shell, const AppContext& context,
                                                             std::string_view key, const PluginJson& args,
                                                             const ShellCaller& caller) {
  const PermittedCommands& table = context.permissions ? *context.permissions : permitted_commands();
  if (auto allowed = check_shell_command(key, caller.window, caller.local, table); !allowed) {
    return std::unexpected(allowed.error());
  }
  if (key == "plugin:app|version") return PluginJson(context.version.text()).dump();
  // Events reach the page over the bridge's events socket whatever it listens to; a listener only
  // needs an id to be removed by.
  if (key == "plugin:event|listen") return PluginJson(next_plugin_listener_id.fetch_add(1)).dump();
  if (key == "plugin:event|unlisten") return std::string("null");
  if (key == "plugin:dialog|save") return plugin_dialog_save(shell, key, args);
  if (key == "plugin:notification|is_permission_granted") return plugin_json_answer(shell.notification_permission_granted());
  if (key == "plugin:notification|request_permission") return plugin_json_answer(shell.request_notification_permission());
  if (key == "plugin:notification|notify") return plugin_notify(shell, key, args);
  if (key == "plugin:notification|get_active") return plugin_active_notifications(shell);
  if (key == "plugin:window|set_background_color") return plugin_set_background(shell, key, args, caller);
  if (key == "plugin:autostart|is_enabled") return plugin_json_answer(shell.autostart_enabled());
  if (key == "plugin:autostart|enable") return plugin_null_answer(shell.enable_autostart());
  if (key == "plugin:autostart|disable") return plugin_null_answer(shell.disable_autostart());
  if (key == "plugin:process|restart") return plugin_restart(shell);
  if (key == "plugin:shell|open") return plugin_shell_open(key, args);
  return std::unexpected("not supported: " + std::string(key));
}

}  // namespace quorel::desktop
