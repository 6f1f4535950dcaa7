// The desktop shell as the program sees it: windows, events to the webviews, the event loop and
// its facilities. The headless shell serves tests and machines without a display.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::platform {

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual std::expected<bool, std::string> is_visible() const = 0;
  virtual std::expected<bool, std::string> is_minimized() const = 0;
};

// The shell's facilities, registered by run() in this order.
enum class Facility {
  crash_report_bridge,
  single_instance,
  autostart,
  opener,
  dialog,
  notification,
  updater,
  process,
};

enum class Hook { page_load, window_event, command_dispatcher, setup };

std::string_view facility_name(Facility f);
std::string_view hook_name(Hook h);

class Shell {
 public:
  virtual ~Shell() = default;

  virtual void register_facility(Facility f, std::string setting) = 0;
  virtual void register_hook(Hook h) = 0;

  // Sends an event with its payload (JSON text) to every webview; errors are the shell's and are dropped.
  virtual void emit(std::string_view event, std::string payload_json) = 0;

  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;

  // Runs `setup` once, then the event loop, until exit() is called or the process is told to
  // stop; answers the exit status.
  virtual int run(std::function<void()> setup) = 0;
  virtual void exit(int code) = 0;
};

// No window and no webview: events go nowhere but the broadcast; SIGINT and SIGTERM end the loop.
std::shared_ptr<Shell> make_headless_shell();

// What a headless shell recorded, for tests of the start-up order.
struct ShellRecord {
  std::vector<std::string> registrations;  // "facility:updater=win-x64", "hook:setup", ...
  std::vector<std::pair<std::string, std::string>> emitted;  // event name, payload text
};
const ShellRecord* headless_record(const Shell& shell);

}  // namespace quorel::platform
