// The windowed shell of a Linux desktop: GTK 3 windows hosting WebKitGTK webviews, a tray icon
// (AppIndicator), the save dialog and desktop notifications. The GTK main loop owns the thread
// that calls run(); every operation called from another thread is handed to that loop and waits
// for it. GTK and WebKit headers stay in the shell's own sources.
//
// GTK, WebKit and their two hundred libraries live in a module of their own (kWindowModuleFile)
// that the program loads when it opens a window: a start without a window loads none of them.
//
// The shell knows nothing of the program's commands, assets or permissions: run() hands it plain
// callbacks (the page's files, the page's command calls, the external browser).
#pragma once

#include "platform/shell.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::platform {

// One file of the application's own pages.
struct PageResource {
  std::string body;
  std::string content_type;
  std::optional<std::string> content_security_policy;
};

// The answer to a page's command call: the result's JSON text, or (ok false) the error value's
// JSON text. May be called on any thread, once.
using PageReply = std::function<void(bool ok, std::string json)>;

struct GtkShellOptions {
  // The scheme the application's pages are served on ("quorel" → "quorel://app/...").
  std::string scheme = "quorel";
  // The page a window opens when its options name none.
  std::string start_url = "quorel://app/index.html";
  // The only origin whose main frame may call commands and that navigation may stay on; the
  // origin of start_url.
  std::string app_origin = "quorel://app";
  // The file at a path of the scheme ("/index.html"), or none (answered 404).
  std::function<std::optional<PageResource>(std::string_view path)> resource;
  // A command call of a page: the command's name and its arguments as a JSON object's text.
  std::function<void(std::string command, std::string args_json, PageReply reply)> invoke;
  // Opens an http(s) address in the user's browser.
  std::function<std::expected<void, std::string>(const std::string& url)> open_external;
  // The windows' and the tray's icon, RGBA rows top to bottom; none when empty.
  std::uint32_t icon_width = 0;
  std::uint32_t icon_height = 0;
  std::vector<std::uint8_t> icon_rgba;
  std::string app_name = "Quorel";
  // Whether this copy checks for updates (an update feed is configured): the page's bridge says
  // so as `updateFeed`, before any of its scripts runs.
  bool update_feed = false;
};

// The error text a page's call from anywhere but the main frame of the application's origin gets.
inline constexpr std::string_view kOriginNotAllowed = "origin not allowed";
// The event the shell emits to a window's page when the window gains the focus.
inline constexpr std::string_view kWindowFocusEvent = "window-focus";

using MadeShell = std::expected<std::shared_ptr<Shell>, std::string>;

// The window module's file, and where the program looks for it: beside the executable, then in
// <prefix>/lib/quorel/ of a program installed as <prefix>/bin/quorel.
inline constexpr std::string_view kWindowModuleFile = "quorel-window.so";
std::vector<std::filesystem::path> window_module_candidates(const std::filesystem::path& exe);

// Loads the window module (once; it stays loaded) and initialises GTK on the calling thread,
// which then owns the loop. Errors: the module missing or not matching this program's version,
// or no display to open.
MadeShell make_gtk_shell(GtkShellOptions options);
// The same with the module at `module`.
MadeShell make_gtk_shell_from(const std::filesystem::path& module, GtkShellOptions options);

// Whether `url` is the origin itself or a path below it ("quorel://app", "quorel://app/x").
bool url_within_origin(std::string_view url, std::string_view origin);

// The origin (scheme://host[:port]) of an absolute URL; empty when it has none.
std::string url_origin(std::string_view url);

}  // namespace quorel::platform
