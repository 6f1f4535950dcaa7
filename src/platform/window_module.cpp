// Loading the window module. It is built from this very source tree and shares the program's C++
// types, so a module of another version is refused rather than called.
#include "platform/gtk_shell.hpp"

#include <dlfcn.h>

#include <mutex>
#include <system_error>

namespace quorel::platform {

namespace {

using ModuleVersionFn = const char* (*)();
using ModuleMakeShellFn = void (*)(GtkShellOptions*, MadeShell*);

struct LoadedModule {
  std::filesystem::path path;
  ModuleMakeShellFn make = nullptr;
};

std::mutex module_mu;
std::optional<LoadedModule> loaded_module;

std::expected<ModuleMakeShellFn, std::string> load_window_module(const std::filesystem::path& path) {
  std::lock_guard lk(module_mu);
  if (loaded_module && loaded_module->path == path) return loaded_module->make;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    return std::unexpected("the window module is missing: " + path.string() +
                           " (it is installed beside the program; a start with --headless needs none)");
  }
  if (loaded_module) {
    return std::unexpected("another window module is already loaded: " + loaded_module->path.string());
  }
  // Never unloaded: GTK cannot be shut down, and the shell's objects outlive any caller.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    const char* why = dlerror();
    return std::unexpected("the window module " + path.string() + " cannot be loaded: " + (why ? why : "unknown error"));
  }
  auto version = reinterpret_cast<ModuleVersionFn>(dlsym(handle, "quorel_window_module_version"));
  auto make = reinterpret_cast<ModuleMakeShellFn>(dlsym(handle, "quorel_window_module_make_shell"));
  if (!version || !make) {
    dlclose(handle);
    return std::unexpected("the file " + path.string() + " is not a window module of this program");
  }
  if (std::string_view(version()) != QUOREL_VERSION) {
    std::string theirs = version();
    dlclose(handle);
    return std::unexpected("the window module " + path.string() + " is of version " + theirs + ", the program of " +
                           QUOREL_VERSION);
  }
  loaded_module = LoadedModule{path, make};
  return make;
}

}  // namespace

bool url_within_origin(std::string_view url, std::string_view origin) {
  if (origin.empty() || !url.starts_with(origin)) return false;
  auto rest = url.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string url_origin(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return {};
  auto end = url.find_first_of("/?#", sep + 3);
  auto origin = url.substr(0, end);
  if (origin.size() == sep + 3) return {};
  return std::string(origin);
}

std::vector<std::filesystem::path> window_module_candidates(const std::filesystem::path& exe) {
  auto dir = exe.parent_path();
  std::vector<std::filesystem::path> out{dir / kWindowModuleFile};
  if (dir.filename() == "bin") out.push_back(dir.parent_path() / "lib" / "quorel" / kWindowModuleFile);
  return out;
}

MadeShell make_gtk_shell_from(const std::filesystem::path& module, GtkShellOptions options) {
  auto make = load_window_module(module);
  if (!make) return std::unexpected(make.error());
  MadeShell out = std::unexpected(std::string("the window module made no shell"));
  (*make)(&options, &out);
  return out;
}

MadeShell make_gtk_shell(GtkShellOptions options) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("the program's own path is unknown: " + ec.message());
  auto candidates = window_module_candidates(exe);
  for (const auto& c : candidates) {
    if (std::filesystem::is_regular_file(c, ec)) return make_gtk_shell_from(c, std::move(options));
  }
  return make_gtk_shell_from(candidates.front(), std::move(options));
}

}  // namespace quorel::platform
