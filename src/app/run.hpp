// The whole life of the process: logging, state, shell, event loop.
#pragma once

#include "log/log.hpp"
#include "platform/shell.hpp"

#include <chrono>
#include <expected>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorel::app {

// Without --ipc-bridge a program without a window serves its desktop UI on 127.0.0.1 from this
// port, or the next free one of the few after it, else any free port: the address is printed.
inline constexpr std::uint16_t kDefaultUiPort = 8790;
inline constexpr std::uint16_t kDefaultUiPortTries = 10;

struct RunOptions {
  bool debug = false;
  bool headless = false;
  // --help and --version: print and end without starting anything.
  bool help = false;
  bool version = false;
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::uint16_t> web_port;
  std::optional<std::uint16_t> lan_port;
  // The loopback command bridge's port (--ipc-bridge); off when not given.
  std::optional<std::uint16_t> ipc_bridge_port;
};

// Reads the command line (the program path first). An unknown option, an argument that is no
// option, or an option whose value is missing or invalid is an error. "--name=value" is read as
// "--name value".
std::expected<RunOptions, std::string> parse_args(const std::vector<std::string>& args);

// What --help prints: the options and every environment variable a user may set.
std::string help_text();
// The one line of an error of the command line is followed by this.
std::string usage_text();

// "--debug" anywhere among the arguments, else QUOREL_DEBUG exactly "true", "TRUE" or "1".
bool decide_debug(const std::vector<std::string>& args, const std::optional<std::string>& quorel_debug);

// The mode's default directive: "info,quorel_desktop_lib=debug" or "warn".
std::string default_log_directive(bool debug);
// QUOREL_LOG when it holds a valid filter, else the mode's default.
log::Filter choose_log_filter(bool debug, const std::optional<std::string>& quorel_log);

// Points WEBVIEW2_USER_DATA_FOLDER at a private folder of the user, unless it is set already.
void webview2_data_dir();

// Registers the shell's facilities, then its hooks with their handlers, in the order the shell runs them.
void configure_shell(platform::Shell& shell);

// The program: answers the process exit status.
int run(int argc, char** argv);

}  // namespace quorel::app
