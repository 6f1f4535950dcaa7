#include "desktop/shell_commands.hpp"

#include "desktop/window_debug_log.hpp"
#include "log/log.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "telemetry/crash_reporter.hpp"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/wait.h>
#include <future>
#include <memory>
#include <thread>
#include <unistd.h>

namespace quorel::desktop {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

std::string_view trim(std::string_view s, std::string_view chars = kBlanks) {
  auto b = s.find_first_not_of(chars);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(chars);
  return s.substr(b, e - b + 1);
}

bool is_executable_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// A bare name is looked up on the search path; a path is taken as it is.
std::optional<std::filesystem::path> resolve_executable(const std::string& name, std::string_view search_path) {
  if (name.find('/') != std::string::npos) return std::filesystem::path(name);
  std::size_t pos = 0;
  while (pos <= search_path.size()) {
    auto end = search_path.find(':', pos);
    if (end == std::string_view::npos) end = search_path.size();
    auto dir = search_path.substr(pos, end - pos);
    if (!dir.empty()) {
      auto candidate = std::filesystem::path(dir) / name;
      if (is_executable_file(candidate)) return candidate;
    }
    pos = end + 1;
  }
  return std::nullopt;
}

}  // namespace

BrowserLookup BrowserLookup::from_environment() {
  BrowserLookup l;
  if (auto b = platform::env("BROWSER")) {
    auto first = std::string_view(*b).substr(0, b->find(':'));
    if (!trim(first).empty()) l.default_browser_command = std::string(first);
  }
  l.known_browsers = {"microsoft-edge", "microsoft-edge-stable", "google-chrome", "google-chrome-stable",
                      "chromium",       "chromium-browser",      "firefox",       "firefox-esr"};
  l.install_paths = {"/opt/microsoft/msedge/msedge", "/opt/google/chrome/chrome", "/usr/lib/chromium/chromium",
                     "/usr/lib/firefox/firefox",     "/usr/lib/firefox-esr/firefox-esr"};
  l.system_opener = "xdg-open";
  l.search_path = platform::env("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  return l;
}

bool is_web_url(std::string_view url) {
  std::string lower(trim(url));
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.starts_with("http://") || lower.starts_with("https://");
}

std::optional<std::string> exe_from_open_command(std::string_view command) {
  auto s = trim(command);
  if (s.empty()) return std::nullopt;
  std::string_view path;
  if (s.front() == '"') {
    auto close = s.find('"', 1);
    if (close == std::string_view::npos) return std::nullopt;
    path = s.substr(1, close - 1);
  } else {
    path = s.substr(0, s.find_first_of(kBlanks));
  }
  std::string out;
  for (std::size_t i = 0; i < path.size();) {
    if (path[i] == '%') {
      auto close = path.find('%', i + 1);
      if (close != std::string_view::npos && close > i + 1) {
        auto name = std::string(path.substr(i + 1, close - i - 1));
        if (auto value = platform::env(name.c_str())) {
          out += *value;
          i = close + 1;
          continue;
        }
      }
    }
    out.push_back(path[i]);
    ++i;
  }
  auto t = trim(out);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

namespace {

// Starts the executable with the URL as its one argument, for the user: under the mask the
// program was started with, in a session of its own, with default signals and the standard
// descriptors only.
std::expected<pid_t, std::string> spawn_with_url(const std::filesystem::path& exe, const std::string& url) {
  if (!is_executable_file(exe)) return std::unexpected(fmt::format("çalıştırılabilir yok: {}", exe.string()));
  return platform::spawn_for_user(exe, {exe.string(), url});
}

// The exit status of a child, once it has ended.
int wait_for_child_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// How long the system opener is given to say whether it could open the address. It normally hands
// the address on and ends at once; one that stays (some desktops run the browser in it) has
// evidently started something, and the user is not kept waiting for it.
constexpr std::chrono::seconds kOpenerWait{5};

// The system opener: started like a browser, then waited for; a failed start, a non-zero exit or
// an end by a signal is its failure.
std::expected<void, std::string> run_opener_with_url(const std::filesystem::path& exe, const std::string& url) {
  auto pid = spawn_with_url(exe, url);
  if (!pid) return std::unexpected(pid.error());
  auto exited = std::make_shared<std::promise<int>>();
  auto status = exited->get_future();
  // The thread reaps the opener whenever it ends, also after the wait below has given up.
  std::thread([p = *pid, exited] { exited->set_value(wait_for_child_exit(p)); }).detach();
  if (status.wait_for(kOpenerWait) != std::future_status::ready) return {};
  const int s = status.get();
  if (WIFEXITED(s) && WEXITSTATUS(s) == 0) return {};
  if (WIFEXITED(s)) return std::unexpected(fmt::format("{} çıkış kodu {}", exe.filename().string(), WEXITSTATUS(s)));
  if (WIFSIGNALED(s)) return std::unexpected(fmt::format("{} {} sinyaliyle sonlandı", exe.filename().string(), WTERMSIG(s)));
  return std::unexpected(fmt::format("{} beklenmedik biçimde sonlandı", exe.filename().string()));
}

}  // namespace

std::expected<void, std::string> launch_browser_with_url(const std::filesystem::path& exe, const std::string& url) {
  auto pid = spawn_with_url(exe, url);
  if (!pid) return std::unexpected(pid.error());
  // Not waited for; only reaped, so no zombie stays behind.
  std::thread([p = *pid] { (void)wait_for_child_exit(p); }).detach();
  return {};
}

std::expected<void, std::string> open_url_in_browser(const std::string& url, const BrowserLookup& lookup) {
  if (!is_web_url(url)) return std::unexpected(fmt::format("izin verilmeyen URL: {}", url));
  // The browser gets the address as the user meant it, without the blanks around it.
  const std::string clean(trim(url));
  std::vector<std::string> failures;

  if (lookup.default_browser_command) {
    if (auto exe = exe_from_open_command(*lookup.default_browser_command)) {
      if (auto path = resolve_executable(*exe, lookup.search_path); path && is_executable_file(*path)) {
        auto r = launch_browser_with_url(*path, clean);
        if (r) return {};
        failures.push_back(fmt::format("varsayılan tarayıcı ({}): {}", path->string(), r.error()));
      }
    }
  }

  std::optional<std::filesystem::path> other;
  for (const auto& name : lookup.known_browsers) {
    if (auto p = resolve_executable(name, lookup.search_path); p && is_executable_file(*p)) {
      other = *p;
      break;
    }
  }
  if (!other) {
    for (const auto& p : lookup.install_paths) {
      if (is_executable_file(p)) {
        other = p;
        break;
      }
    }
  }
  if (other) {
    auto r = launch_browser_with_url(*other, clean);
    if (r) return {};
    failures.push_back(fmt::format("tarayıcı ({}): {}", other->string(), r.error()));
  }

  auto opener = resolve_executable(lookup.system_opener, lookup.search_path);
  auto r = opener ? run_opener_with_url(*opener, clean)
                  : std::expected<void, std::string>(
                        std::unexpected(fmt::format("çalıştırılabilir yok: {}", lookup.system_opener)));
  if (r) return {};
  failures.push_back(fmt::format("sistem açma: {}", r.error()));

  std::string joined;
  for (const auto& f : failures) {
    if (!joined.empty()) joined += "; ";
    joined += f;
  }
  return std::unexpected("URL açılamadı: " + joined);
}

std::expected<void, std::string> open_external_url(const std::string& url) {
  return open_url_in_browser(url, BrowserLookup::from_environment());
}

InterfaceAddresses list_interface_addresses() {
  InterfaceAddresses out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (auto* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr) continue;
    char buf[INET6_ADDRSTRLEN] = {};
    if (a->ifa_addr->sa_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, buf, sizeof buf);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, buf, sizeof buf);
    } else {
      continue;
    }
    out.emplace_back(a->ifa_name ? a->ifa_name : "", buf);
  }
  ::freeifaddrs(list);
  return out;
}

std::optional<IpRangeSuggestion> pick_private_subnet(const InterfaceAddresses& addresses) {
  std::optional<in_addr> chosen;
  for (const auto& [name, text] : addresses) {
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) continue;  // IPv6 and anything unreadable
    auto h = ntohl(a.s_addr);
    unsigned o1 = h >> 24, o2 = (h >> 16) & 0xFF;
    if (o1 == 192 && o2 == 168) {
      chosen = a;
      break;
    }
    if (!chosen && (o1 == 10 || (o1 == 172 && o2 >= 16 && o2 <= 31))) chosen = a;
  }
  if (!chosen) return std::nullopt;
  auto h = ntohl(chosen->s_addr);
  auto prefix = fmt::format("{}.{}.{}", h >> 24, (h >> 16) & 0xFF, (h >> 8) & 0xFF);
  return IpRangeSuggestion{prefix + ".1", prefix + ".254"};
}

std::optional<IpRangeSuggestion> suggest_ip_range() { return pick_private_subnet(list_interface_addresses()); }

void report_command_failure(std::string_view command, std::optional<std::string_view> kind,
                            std::optional<std::string_view> detail) {
  telemetry::capture_command_failure(telemetry::kDesktopShellTag, command, kind.value_or("error"),
                                     detail.value_or(""));
}

void log_window_debug_event(std::string_view event, std::optional<std::string_view> detail) {
  append_renderer_debug_line(event, detail);
}

void restart_app(platform::Shell& shell) {
  log::info(log::target("commands::app"), "restarting");
  shell.restart();
}

}  // namespace quorel::desktop
