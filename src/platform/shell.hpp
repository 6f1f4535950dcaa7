// The desktop shell as the program sees it: windows, the tray, events to the webviews, the event
// loop and its facilities. The headless shell serves tests and machines without a display.
// Every operation may be called from any thread; a windowed shell forwards it to its own loop.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::platform {

class Shell;

// The webview inside a window, as the process-failed signal hands it over.
class Webview {
 public:
  virtual ~Webview() = default;
  virtual std::string label() const = 0;
  virtual std::expected<void, std::string> reload() = 0;
};

// A failure of one of the webview's processes. `kind` is absent when the platform could not say
// which process failed; `sender` is absent when the signal carried no webview.
// Kinds: 0 browser process exited, 1 render process exited, 2 render process unresponsive,
// anything else another process (GPU, utility, ...).
using ProcessFailedHandler =
    std::function<void(std::optional<std::uint32_t> kind, std::shared_ptr<Webview> sender)>;

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual std::expected<bool, std::string> is_visible() const = 0;
  virtual std::expected<bool, std::string> is_minimized() const = 0;
  virtual std::expected<void, std::string> show() = 0;
  virtual std::expected<void, std::string> hide() = 0;
  virtual std::expected<void, std::string> unminimize() = 0;
  virtual std::expected<void, std::string> set_focus() = 0;
  // Destroys the window and its webview; the shell forgets it.
  virtual std::expected<void, std::string> destroy() = 0;
  // Attaches a handler to the webview's process-failed signal; it stays for the webview's life.
  virtual std::expected<void, std::string> on_process_failed(ProcessFailedHandler handler) = 0;
};

struct WindowOptions {
  std::string label;
  std::string title;
  std::string url;  // the page; empty: the application's default page
  double width = 0;
  double height = 0;
  double min_width = 0;
  double min_height = 0;
  bool resizable = true;
  bool visible = true;
  std::optional<std::string> data_directory;  // the webview's user-data folder
};

struct WindowEvent {
  enum class Kind { close_requested, other };
  Kind kind = Kind::other;
  // Set by the handler of a close request to keep the window open.
  bool prevent_close = false;
};

struct PageLoadEvent {
  enum class Phase { started, finished };
  std::string label;  // the webview's label
  Phase phase = Phase::started;
  std::string url;
};

struct MenuItem {
  std::string id;
  std::string label;
  bool enabled = true;
  std::optional<std::string> accelerator;
};

struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave };
  enum class Button { left, right, middle };
  enum class State { up, down };
  Kind kind = Kind::click;
  Button button = Button::left;
  State state = State::up;
};

struct TrayOptions {
  std::string id;
  std::string tooltip;
  std::vector<MenuItem> menu;
  bool menu_on_left_click = true;
  bool default_window_icon = true;  // the application's icon, when it has one
  std::function<void(Shell&, const std::string& item_id)> on_menu;
  std::function<void(Shell&, const TrayIconEvent&)> on_icon;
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

// What the pages ask of the shell's facilities through its own commands ("plugin:...").
struct SaveDialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};
struct SaveDialogOptions {
  std::optional<std::string> default_path;
  std::vector<SaveDialogFilter> filters;
};
struct Notification {
  std::string title;
  std::optional<std::string> body;
};
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

std::string_view facility_name(Facility f);
std::string_view hook_name(Hook h);

using WindowEventHandler = std::function<void(Shell&, Window&, WindowEvent&)>;
using PageLoadHandler = std::function<void(Shell&, const PageLoadEvent&)>;
using SecondInstanceHandler =
    std::function<void(Shell&, const std::vector<std::string>& args, const std::string& cwd)>;
// Sees every event the shell emits, after the webviews (the loopback command bridge forwards them).
using EmitListener = std::function<void(std::string_view event, const std::string& payload_json)>;

class Shell {
 public:
  virtual ~Shell() = default;

  virtual void register_facility(Facility f, std::string setting) = 0;
  virtual void register_hook(Hook h) = 0;

  // The handlers the hooks and the single-instance facility call. Set before run().
  virtual void set_window_event_handler(WindowEventHandler handler) = 0;
  virtual void set_page_load_handler(PageLoadHandler handler) = 0;
  virtual void set_second_instance_handler(SecondInstanceHandler handler) = 0;

  // Sends an event with its payload (JSON text) to every webview; errors are the shell's and are dropped.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // Listeners stay for the life of the shell; they run on the emitting thread.
  virtual void add_emit_listener(EmitListener listener) = 0;

  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  virtual std::expected<std::shared_ptr<Window>, std::string> build_window(const WindowOptions& options) = 0;
  // The tray stays for the life of the process.
  virtual std::expected<void, std::string> build_tray(TrayOptions options) = 0;

  // Runs `setup` once, then the event loop, until exit() is called or the process is told to
  // stop; answers the exit status. An error of `setup` ends run() with that error. With the
  // single-instance facility registered and another copy running, that copy is told of this
  // start and run() answers 0 at once without calling `setup`.
  virtual std::expected<int, std::string> run(std::function<std::expected<void, std::string>()> setup) = 0;
  virtual void exit(int code) = 0;
  // Ends this process and starts the same program again with the same arguments.
  virtual void restart() = 0;
  // Starts the program when the user logs on, from now on.
  virtual std::expected<void, std::string> enable_autostart() = 0;

  // The facilities' operations that pages reach. A shell that lacks one answers the error
  // "not supported by this shell".
  // The save dialog: the chosen path, or none when the user cancelled.
  virtual std::expected<std::optional<std::string>, std::string> save_dialog(const SaveDialogOptions& options);
  virtual std::expected<bool, std::string> notification_permission_granted();
  // "granted", "denied" or "default" (not asked yet).
  virtual std::expected<std::string, std::string> request_notification_permission();
  virtual std::expected<void, std::string> show_notification(const Notification& notification);
  // The notifications shown and not yet dismissed.
  virtual std::expected<std::vector<Notification>, std::string> active_notifications();
  // The window's background behind its page; none: the platform's default.
  virtual std::expected<void, std::string> set_window_background_color(std::string_view label,
                                                                       std::optional<Rgba> color);
  virtual std::expected<bool, std::string> autostart_enabled();
  virtual std::expected<void, std::string> disable_autostart();
};

// No display: windows and the tray live in memory only, events go nowhere but the broadcast;
// SIGINT and SIGTERM end the loop. Its save dialog answers the path in QUOREL_TEST_SAVE_PATH
// (none, as if cancelled, without it); notifications are granted and recorded.
std::shared_ptr<Shell> make_headless_shell();

// What a headless shell recorded, for tests of the start-up order.
struct ShellRecord {
  std::vector<std::string> registrations;  // "facility:updater=win-x64", "hook:setup", ...
  std::vector<std::pair<std::string, std::string>> emitted;  // event name, payload text
  std::vector<std::string> tray_items;                       // ids of the tray menu, once built
  std::vector<Notification> notifications;                   // shown, in order
  std::vector<std::pair<std::string, std::optional<Rgba>>> background_colors;  // window label, colour
};
const ShellRecord* headless_record(const Shell& shell);

}  // namespace quorel::platform
