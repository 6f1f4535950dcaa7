// The desktop commands of the shell itself: open a web address in the user's browser, suggest a
// LAN range to scan, report a failed command, write a renderer line into the window debug log,
// restart the program. They take decoded arguments; the dispatcher decodes and answers.
#pragma once

#include "platform/shell.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorel::desktop {

// ---- open_external_url ----

// Where a browser is looked for, in this order: the default browser's command, known browsers
// by name on the search path, known install locations, and last the system's URL opener.
struct BrowserLookup {
  std::optional<std::string> default_browser_command;  // $BROWSER's first entry
  std::vector<std::string> known_browsers;             // executable names, in order of preference
  std::vector<std::filesystem::path> install_paths;    // full paths, in order of preference
  std::string system_opener;                           // "xdg-open"
  std::string search_path;                             // $PATH

  static BrowserLookup from_environment();
};

// Only http and https, whatever the case, after trimming white space.
bool is_web_url(std::string_view url);

// The executable of a command line: the quoted first token, or the text up to the first blank;
// %NAME% references of set variables expanded. Nothing when empty.
std::optional<std::string> exe_from_open_command(std::string_view command);

// Starts the executable with the URL as its only argument, without a shell, and does not wait.
std::expected<void, std::string> launch_browser_with_url(const std::filesystem::path& exe, const std::string& url);

// The command: "izin verilmeyen URL: {url}" for anything but http(s); "URL açılamadı: ..." with
// the failures collected when no browser could be started.
std::expected<void, std::string> open_url_in_browser(const std::string& url, const BrowserLookup& lookup);
std::expected<void, std::string> open_external_url(const std::string& url);

// ---- suggest_ip_range ----

struct IpRangeSuggestion {
  std::string start;
  std::string end;
  bool operator==(const IpRangeSuggestion&) const = default;
};

// Interface name and address text (IPv4 dotted or IPv6), in the order the system lists them.
using InterfaceAddresses = std::vector<std::pair<std::string, std::string>>;
InterfaceAddresses list_interface_addresses();

// The first 192.168/16 address wins; otherwise the first 10/8 or 172.16/12 one; a.b.c.1 to a.b.c.254.
std::optional<IpRangeSuggestion> pick_private_subnet(const InterfaceAddresses& addresses);
std::optional<IpRangeSuggestion> suggest_ip_range();

// ---- the others ----

// Hands the failure to the crash reporter; "error" when no kind, empty detail when none.
void report_command_failure(std::string_view command, std::optional<std::string_view> kind,
                            std::optional<std::string_view> detail);

void log_window_debug_event(std::string_view event, std::optional<std::string_view> detail);

// Ends this process and starts the program again; no answer reaches the caller.
void restart_app(platform::Shell& shell);

}  // namespace quorel::desktop
