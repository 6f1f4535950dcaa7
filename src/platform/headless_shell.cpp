#include "platform/shell.hpp"

#include "log/log.hpp"
#include "platform/paths.hpp"
#include "platform/autostart.hpp"
#include "platform/process.hpp"
#include "platform/single_instance.hpp"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace quorel::platform {

std::string_view facility_name(Facility f) {
  switch (f) {
    case Facility::crash_report_bridge: return "crash_report_bridge";
    case Facility::single_instance: return "single_instance";
    case Facility::autostart: return "autostart";
    case Facility::opener: return "opener";
    case Facility::dialog: return "dialog";
    case Facility::notification: return "notification";
    case Facility::updater: return "updater";
    case Facility::process: return "process";
  }
  return "unknown";
}

std::string_view hook_name(Hook h) {
  switch (h) {
    case Hook::page_load: return "page_load";
    case Hook::window_event: return "window_event";
    case Hook::command_dispatcher: return "command_dispatcher";
    case Hook::setup: return "setup";
  }
  return "unknown";
}

namespace {
std::unexpected<std::string> not_supported() { return std::unexpected(std::string("not supported by this shell")); }
}  // namespace

std::expected<std::optional<std::string>, std::string> Shell::save_dialog(const SaveDialogOptions&) {
  return not_supported();
}
std::expected<bool, std::string> Shell::notification_permission_granted() { return not_supported(); }
std::expected<std::string, std::string> Shell::request_notification_permission() { return not_supported(); }
std::expected<void, std::string> Shell::show_notification(const Notification&) { return not_supported(); }
std::expected<std::vector<Notification>, std::string> Shell::active_notifications() { return not_supported(); }
std::expected<void, std::string> Shell::set_window_background_color(std::string_view, std::optional<Rgba>) {
  return not_supported();
}
std::expected<bool, std::string> Shell::autostart_enabled() { return not_supported(); }
std::expected<void, std::string> Shell::disable_autostart() { return not_supported(); }

namespace {

class HeadlessShell;

// A window without a display: it only keeps its flags, so the window code runs unchanged.
class HeadlessWindow final : public Window {
 public:
  HeadlessWindow(HeadlessShell* shell, std::string label, bool visible)
      : shell_(shell), label_(std::move(label)), visible_(visible) {}
  std::string label() const override { return label_; }
  std::expected<bool, std::string> is_visible() const override {
    std::lock_guard lk(mu_);
    return visible_;
  }
  std::expected<bool, std::string> is_minimized() const override {
    std::lock_guard lk(mu_);
    return minimized_;
  }
  std::expected<void, std::string> show() override { return set(visible_, true); }
  std::expected<void, std::string> hide() override { return set(visible_, false); }
  std::expected<void, std::string> unminimize() override { return set(minimized_, false); }
  std::expected<void, std::string> set_focus() override { return alive(); }
  std::expected<void, std::string> destroy() override;
  // There is no webview process to fail.
  std::expected<void, std::string> on_process_failed(ProcessFailedHandler) override { return alive(); }

 private:
  std::expected<void, std::string> alive() const {
    std::lock_guard lk(mu_);
    if (destroyed_) return std::unexpected("window destroyed");
    return {};
  }
  std::expected<void, std::string> set(bool& flag, bool value) {
    std::lock_guard lk(mu_);
    if (destroyed_) return std::unexpected("window destroyed");
    flag = value;
    return {};
  }

  HeadlessShell* shell_;
  std::string label_;
  mutable std::mutex mu_;
  bool visible_;
  bool minimized_ = false;
  bool destroyed_ = false;
};

class HeadlessShell final : public Shell {
 public:
  void register_facility(Facility f, std::string setting) override {
    std::lock_guard lk(mu_);
    auto entry = "facility:" + std::string(facility_name(f));
    if (!setting.empty()) entry += "=" + setting;
    record_.registrations.push_back(std::move(entry));
    if (f == Facility::single_instance) single_instance_ = true;
  }
  void register_hook(Hook h) override {
    std::lock_guard lk(mu_);
    record_.registrations.push_back("hook:" + std::string(hook_name(h)));
  }
  void set_window_event_handler(WindowEventHandler) override {}  // a headless window raises no events
  void set_page_load_handler(PageLoadHandler) override {}        // nor loads pages
  void set_second_instance_handler(SecondInstanceHandler handler) override {
    std::lock_guard lk(mu_);
    on_second_ = std::move(handler);
  }
  void emit(std::string_view event, std::string payload_json) override {
    std::vector<EmitListener> listeners;
    {
      std::lock_guard lk(mu_);
      listeners = listeners_;
      // Kept short: a headless run has no webview, the record only serves tests.
      if (record_.emitted.size() < 1024) record_.emitted.emplace_back(std::string(event), payload_json);
    }
    for (const auto& l : listeners) l(event, payload_json);
  }
  void add_emit_listener(EmitListener listener) override {
    std::lock_guard lk(mu_);
    listeners_.push_back(std::move(listener));
  }
  std::shared_ptr<Window> get_window(std::string_view label) override {
    std::lock_guard lk(mu_);
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }
  std::expected<std::shared_ptr<Window>, std::string> build_window(const WindowOptions& options) override {
    std::lock_guard lk(mu_);
    if (windows_.contains(options.label)) return std::unexpected("a window labelled " + options.label + " exists");
    auto w = std::make_shared<HeadlessWindow>(this, options.label, options.visible);
    windows_[options.label] = w;
    return w;
  }
  std::expected<void, std::string> build_tray(TrayOptions options) override {
    std::lock_guard lk(mu_);
    record_.tray_items.clear();
    for (const auto& item : options.menu) record_.tray_items.push_back(item.id);
    tray_ = std::move(options);
    return {};
  }

  void forget(const std::string& label) {
    std::lock_guard lk(mu_);
    windows_.erase(label);
  }

  std::expected<int, std::string> run(std::function<std::expected<void, std::string>()> setup) override {
    // Block the stop signals in this thread (and every thread started from now on) and wait for
    // them on a dedicated thread, so no handler runs in the middle of other work.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    std::unique_ptr<SingleInstance> instance;
    if (single_instance_) {
      auto claimed = claim_for_shell(*this, mu_, on_second_);
      if (!claimed) return 0;
      instance = std::move(*claimed);
    }

    // The waiter is woken and joined before run returns: a signal that arrives while the program
    // winds down (after a failed start, say) must not reach a shell that is gone.
    auto returning = std::make_shared<std::atomic<bool>>(false);
    std::thread waiter([this, set, returning] {
      int sig = 0;
      sigwait(&set, &sig);
      if (!returning->load()) exit(0);
    });
    struct JoinWaiter {
      std::thread& waiter;
      std::atomic<bool>& returning;
      ~JoinWaiter() {
        returning.store(true);
        pthread_kill(waiter.native_handle(), SIGTERM);
        waiter.join();
      }
    } join_waiter{waiter, *returning};

    if (setup) {
      if (auto r = setup(); !r) return std::unexpected(r.error());
    }
    std::unique_lock lk(mu_);
    cv_.wait(lk, [this] { return exited_; });
    return code_;
  }

  void exit(int code) override {
    {
      std::lock_guard lk(mu_);
      if (exited_) return;
      exited_ = true;
      code_ = code;
    }
    cv_.notify_all();
  }

  void restart() override {
    auto error = reexec(restart_plan(process_args()));
    log::error(log::target("platform::shell"), "restart failed", {{"error", error}});
  }

  // The login starts the program as this run was started: without a window.
  std::expected<void, std::string> enable_autostart() override { return write_autostart_entry(true); }
  std::expected<bool, std::string> autostart_enabled() override { return autostart_entry_exists(); }
  std::expected<void, std::string> disable_autostart() override { return remove_autostart_entry(); }

  std::expected<std::optional<std::string>, std::string> save_dialog(const SaveDialogOptions&) override {
    auto path = env("QUOREL_TEST_SAVE_PATH");
    if (!path || path->empty()) return std::optional<std::string>();
    return path;
  }
  std::expected<bool, std::string> notification_permission_granted() override { return true; }
  std::expected<std::string, std::string> request_notification_permission() override {
    return std::string("granted");
  }
  std::expected<void, std::string> show_notification(const Notification& n) override {
    std::lock_guard lk(mu_);
    if (record_.notifications.size() < 1024) record_.notifications.push_back(n);
    return {};
  }
  std::expected<std::vector<Notification>, std::string> active_notifications() override {
    std::lock_guard lk(mu_);
    return record_.notifications;
  }
  std::expected<void, std::string> set_window_background_color(std::string_view label,
                                                               std::optional<Rgba> color) override {
    std::lock_guard lk(mu_);
    if (!windows_.contains(std::string(label))) return std::unexpected("no window labelled " + std::string(label));
    record_.background_colors.emplace_back(std::string(label), color);
    return {};
  }

  const ShellRecord& record() const { return record_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool exited_ = false;
  int code_ = 0;
  bool single_instance_ = false;
  SecondInstanceHandler on_second_;
  std::vector<EmitListener> listeners_;
  std::map<std::string, std::shared_ptr<HeadlessWindow>> windows_;
  std::optional<TrayOptions> tray_;
  ShellRecord record_;
};

std::expected<void, std::string> HeadlessWindow::destroy() {
  {
    std::lock_guard lk(mu_);
    if (destroyed_) return std::unexpected("window destroyed");
    destroyed_ = true;
  }
  shell_->forget(label_);
  return {};
}

}  // namespace

std::shared_ptr<Shell> make_headless_shell() { return std::make_shared<HeadlessShell>(); }

const ShellRecord* headless_record(const Shell& shell) {
  if (auto h = dynamic_cast<const HeadlessShell*>(&shell)) return &h->record();
  return nullptr;
}

}  // namespace quorel::platform
