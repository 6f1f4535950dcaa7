#include "platform/autostart.hpp"

#include "platform/file_write.hpp"
#include "platform/ownership.hpp"
#include "platform/paths.hpp"
#include "util/utf8.hpp"

#include <fmt/format.h>

#include <fcntl.h>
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

// The argument as an error may show it: its control characters and the bytes that are not UTF-8
// as \xNN, so that the text is one line of valid UTF-8.
std::string shown(std::string_view arg) {
  std::string out;
  for (std::size_t i = 0; i < arg.size();) {
    const auto u = static_cast<unsigned char>(arg[i]);
    const std::size_t len = u < 0x80 ? 1 : u >= 0xF0 ? 4 : u >= 0xE0 ? 3 : 2;
    if (len > 1 && util::is_valid_utf8(arg.substr(i, len))) {
      out += arg.substr(i, len);
      i += len;
      continue;
    }
    out += u < 0x20 || u >= 0x7F ? fmt::format("\\x{:02X}", u) : std::string(1, arg[i]);
    ++i;
  }
  return out;
}

std::expected<std::string, std::string> quoted_argument(const std::string& arg) {
  if (!util::is_valid_utf8(arg)) {
    return std::unexpected(fmt::format(
        "the start-at-login entry cannot hold the argument \"{}\": it is not valid UTF-8", shown(arg)));
  }
  std::string quoted = "\"";
  for (char c : arg) {
    if (const auto u = static_cast<unsigned char>(c); u < 0x20 || u == 0x7F) {
      return std::unexpected(fmt::format(
          "the start-at-login entry cannot hold the argument \"{}\": it has a control character", shown(arg)));
    }
    // The Exec key's own quoting: a backslash before these four inside a quoted argument. Then the
    // string escape of every value: each backslash doubled, the quoting's included.
    if (c == '"' || c == '`' || c == '$') {
      quoted += "\\\\";
      quoted += c;
    } else if (c == '\\') {
      quoted += "\\\\\\\\";
    } else if (c == '%') {
      // The launcher reads field codes before it splits arguments.
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

}  // namespace

std::expected<std::string, std::string> autostart_entry_text(const std::filesystem::path& exe,
                                                             const std::vector<std::string>& args) {
  auto exec = quoted_argument(exe.string());
  if (!exec) return exec;
  for (const auto& a : args) {
    auto q = quoted_argument(a);
    if (!q) return q;
    *exec += " " + *q;
  }
  return "[Desktop Entry]\nType=Application\nName=Quorel\nExec=" + *exec + "\nX-GNOME-Autostart-enabled=true\n";
}

std::optional<std::filesystem::path> install_root_of(const std::filesystem::path& exe) {
  if (exe.filename() != "quorel") return std::nullopt;
  const auto versions = exe.parent_path().parent_path();
  if (versions.filename() != "versions") return std::nullopt;
  auto root = versions.parent_path();
  std::error_code ec;
  if (!std::filesystem::is_symlink(root / "current", ec)) return std::nullopt;
  return root;
}

std::filesystem::path autostart_program(const std::filesystem::path& exe) {
  if (auto root = install_root_of(exe)) return *root / "current" / "quorel";
  return exe;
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
  auto text = autostart_entry_text(autostart_program(exe), autostart_arguments(run_overrides(), headless));
  if (!text) return std::unexpected(text.error());
  std::filesystem::create_directories(*dir, ec);
  if (ec) return std::unexpected(dir->string() + ": " + ec.message());
  // What the login starts is written there: through a link to another user's folder they would
  // own the entry, and with it what the next login runs.
  const auto look = look_if_users_own(AT_FDCWD, dir->c_str(), {.kind = OwnRule::Kind::folder, .follow_link = true});
  const auto why = look.unreadable ? "it cannot be read: " + *look.unreadable
                   : look.missing  ? std::string("it is missing")
                   : look.refusal  ? "it " + *look.refusal
                                   : std::string();
  if (!why.empty()) return std::unexpected(fmt::format("the autostart folder {} is refused: {}", dir->string(), why));
  return write_private_file(*dir / "quorel.desktop", *text);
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
