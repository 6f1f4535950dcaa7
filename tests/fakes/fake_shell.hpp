// A desktop shell for tests: windows and tray in memory, every call recorded, any operation made
// to fail on demand.
#pragma once

#include "platform/shell.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorel::test {

class FakeShell;

class FakeWebview : public platform::Webview {
 public:
  explicit FakeWebview(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  std::expected<void, std::string> reload() override;

  std::optional<std::string> reload_error;
  int reloads = 0;

 private:
  std::string label_;
};

class FakeWindow : public platform::Window {
 public:
  FakeWindow(FakeShell* shell, std::string label, bool visible) : shell_(shell), label_(std::move(label)), visible_(visible) {}
  std::string label() const override { return label_; }
  std::expected<bool, std::string> is_visible() const override;
  std::expected<bool, std::string> is_minimized() const override;
  std::expected<void, std::string> show() override;
  std::expected<void, std::string> hide() override;
  std::expected<void, std::string> unminimize() override;
  std::expected<void, std::string> set_focus() override;
  std::expected<void, std::string> destroy() override;
  std::expected<void, std::string> on_process_failed(platform::ProcessFailedHandler handler) override;

  // Raises the process-failed signal as the webview would.
  void fail_process(std::optional<std::uint32_t> kind, std::shared_ptr<platform::Webview> sender);
  bool armed() const;
  void set_minimized(bool m);

 private:
  friend class FakeShell;
  std::expected<void, std::string> op(const char* name, bool* flag, bool value);

  FakeShell* shell_;
  std::string label_;
  bool visible_;
  bool minimized_ = false;
  platform::ProcessFailedHandler handler_;
};

class FakeShell : public platform::Shell {
 public:
  void register_facility(platform::Facility f, std::string setting) override;
  void register_hook(platform::Hook h) override;
  void set_window_event_handler(platform::WindowEventHandler handler) override { window_event_ = std::move(handler); }
  void set_page_load_handler(platform::PageLoadHandler handler) override { page_load_ = std::move(handler); }
  void set_second_instance_handler(platform::SecondInstanceHandler handler) override { second_ = std::move(handler); }
  void emit(std::string_view event, std::string payload_json) override;
  void add_emit_listener(platform::EmitListener listener) override;
  std::shared_ptr<platform::Window> get_window(std::string_view label) override;
  std::expected<std::shared_ptr<platform::Window>, std::string> build_window(const platform::WindowOptions& o) override;
  std::expected<void, std::string> build_tray(platform::TrayOptions options) override;
  std::expected<int, std::string> run(std::function<std::expected<void, std::string>()> setup) override;
  void exit(int code) override;
  void restart() override;
  std::expected<void, std::string> enable_autostart() override;

  // What was called, in order: "show:main", "build_window:main", "build_tray", "exit:0", ...
  std::vector<std::string> calls() const;
  std::shared_ptr<FakeWindow> window(std::string_view label);
  std::optional<platform::WindowOptions> last_window_options() const;
  std::optional<platform::TrayOptions> tray() const;

  // Operations named here fail with the text given: "show", "hide", "unminimize", "set_focus",
  // "is_visible", "is_minimized", "destroy", "attach", "build_window", "build_tray",
  // "enable_autostart".
  void fail(const std::string& op, std::string error);
  // A destroyed window stays listed (a shell slow to let it go).
  void keep_destroyed_windows(bool keep);

  // Drives the registered handlers as the real shell's loop would.
  void raise_window_event(platform::Window& w, platform::WindowEvent& e) { if (window_event_) window_event_(*this, w, e); }
  void raise_page_load(const platform::PageLoadEvent& e) { if (page_load_) page_load_(*this, e); }
  void raise_second_instance() { if (second_) second_(*this, {}, {}); }
  void click_tray_item(const std::string& id);
  void raise_tray_icon(const platform::TrayIconEvent& e);

 private:
  friend class FakeWindow;
  void record(std::string call);
  std::optional<std::string> failure(const std::string& op) const;

  mutable std::recursive_mutex mu_;
  std::vector<std::string> calls_;
  std::map<std::string, std::string> failures_;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
  std::optional<platform::WindowOptions> last_options_;
  std::optional<platform::TrayOptions> tray_;
  bool keep_destroyed_ = false;
  platform::WindowEventHandler window_event_;
  platform::PageLoadHandler page_load_;
  platform::SecondInstanceHandler second_;
  std::vector<platform::EmitListener> listeners_;
};

}  // namespace quorel::test
