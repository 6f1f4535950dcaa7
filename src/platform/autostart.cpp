#include "platform/autostart.hpp"

#include "config/keys.hpp"
#include "platform/paths.hpp"

#include <system_error>

namespace quorel::platform {

std::expected<std::filesystem::path, std::string> autostart_dir() {
  if (auto x = env("XDG_CONFIG_HOME"); x && !x->empty() && std::filesystem::path(*x).is_absolute()) {
    return std::filesystem::path(*x) / "autostart";
  }
  auto home = env("HOME");
  if (!home || home->empty()) return std::unexpected(std::string("the user's home folder is unknown (HOME is unset)"));
  return std::filesystem::path(*home) / ".config" / "autostart";
}

namespace {

std::string quoted_argument(const std::string& arg) {
  // Inside a quoted Exec argument these four must be escaped, and "%" doubled since the launcher
  // reads field codes before it splits arguments.
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += "\\\\";
      quoted += c;
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

}  // namespace

std::string autostart_entry_text(const std::filesystem::path& exe, const std::vector<std::string>& args) {
  std::string exec = quoted_argument(exe.string());
  for (const auto& a : args) exec += " " + quoted_argument(a);
  return "[Desktop Entry]\nType=Application\nName=Quorel\nExec=" + exec + "\nX-GNOME-Autostart-enabled=true\n";
}

std::vector<std::string> autostart_arguments(const RunOverrides& overrides, bool headless) {
  std::vector<std::string> args;
  if (headless) args.emplace_back("--headless");
  if (overrides.data_dir) args.insert(args.end(), {"--data-dir", overrides.data_dir->string()});
  if (overrides.web_port) args.insert(args.end(), {"--web-port", std::to_string(*overrides.web_port)});
  if (overrides.lan_port) args.insert(args.end(), {"--lan-port", std::to_string(*overrides.lan_port)});
  // Without a window the bridge is where the desktop UI is opened, so it stays put; with one it is
  // a facility of that run alone.
  if (headless && overrides.ipc_bridge_port) {
    args.insert(args.end(), {"--ipc-bridge", std::to_string(*overrides.ipc_bridge_port)});
  }
  return args;
}

std::expected<void, std::string> write_autostart_entry(bool headless) {
  auto dir = autostart_dir();
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("the program's own path is unknown: " + ec.message());
  std::filesystem::create_directories(*dir, ec);
  if (ec) return std::unexpected(dir->string() + ": " + ec.message());
  return config::write_private_file(*dir / "quorel.desktop",
                                    autostart_entry_text(exe, autostart_arguments(run_overrides(), headless)));
}

std::expected<bool, std::string> autostart_entry_exists() {
  auto dir = autostart_dir();
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  bool present = std::filesystem::is_regular_file(*dir / "quorel.desktop", ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(dir->string() + ": " + ec.message());
  return present;
}

std::expected<void, std::string> remove_autostart_entry() {
  auto dir = autostart_dir();
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  std::filesystem::remove(*dir / "quorel.desktop", ec);
  if (ec) return std::unexpected(dir->string() + ": " + ec.message());
  return {};
}

}  // namespace quorel::platform
