#include "platform/paths.hpp"

#include <cstdlib>
#include <system_error>

namespace quorel::platform {

RunOverrides& run_overrides() {
  static RunOverrides o;
  return o;
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

namespace {
std::expected<std::filesystem::path, std::string> user_dir(const char* xdg_var, const char* home_rel) {
  if (auto x = env(xdg_var); x && !x->empty() && std::filesystem::path(*x).is_absolute()) {
    return std::filesystem::path(*x) / kAppIdentifier;
  }
  auto home = env("HOME");
  if (!home || home->empty()) {
    return std::unexpected(std::string("the user's home folder is unknown (HOME is unset)"));
  }
  return std::filesystem::path(*home) / home_rel / kAppIdentifier;
}
}  // namespace

std::expected<std::filesystem::path, std::string> app_data_dir() {
  if (run_overrides().data_dir) return *run_overrides().data_dir;
  return user_dir("XDG_DATA_HOME", ".local/share");
}

std::expected<std::filesystem::path, std::string> app_config_dir() {
  return user_dir("XDG_CONFIG_HOME", ".config");
}

std::expected<void, std::string> create_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  // The folder is named: "Read-only file system" alone does not say which one to fix.
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected("cannot create the folder " + dir.string() + ": " + ec.message());
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                               ec);
  if (ec) return std::unexpected("cannot restrict the folder " + dir.string() + " to its owner: " + ec.message());
  return {};
}

}  // namespace quorel::platform
