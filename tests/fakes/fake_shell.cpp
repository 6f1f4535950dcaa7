#include "fakes/fake_shell.hpp"

namespace quorel::test {

std::expected<void, std::string> FakeWebview::reload() {
  ++reloads;
  if (reload_error) return std::unexpected(*reload_error);
  return {};
}

std::expected<bool, std::string> FakeWindow::is_visible() const {
  std::lock_guard lk(shell_->mu_);
  if (auto f = shell_->failure("is_visible")) return std::unexpected(*f);
  return visible_;
}

std::expected<bool, std::string> FakeWindow::is_minimized() const {
  std::lock_guard lk(shell_->mu_);
  if (auto f = shell_->failure("is_minimized")) return std::unexpected(*f);
  return minimized_;
}

std::expected<void, std::string> FakeWindow::op(const char* name, bool* flag, bool value) {
  std::lock_guard lk(shell_->mu_);
  shell_->record(std::string(name) + ":" + label_);
  if (auto f = shell_->failure(name)) return std::unexpected(*f);
  if (flag) *flag = value;
  return {};
}

std::expected<void, std::string> FakeWindow::show() { return op("show", &visible_, true); }
std::expected<void, std::string> FakeWindow::hide() { return op("hide", &visible_, false); }
std::expected<void, std::string> FakeWindow::unminimize() { return op("unminimize", &minimized_, false); }
std::expected<void, std::string> FakeWindow::set_focus() { return op("set_focus", nullptr, false); }

std::expected<void, std::string> FakeWindow::destroy() {
  std::lock_guard lk(shell_->mu_);
  auto r = op("destroy", nullptr, false);
  if (r && !shell_->keep_destroyed_) shell_->windows_.erase(label_);
  return r;
}

std::expected<void, std::string> FakeWindow::on_process_failed(platform::ProcessFailedHandler handler) {
  std::lock_guard lk(shell_->mu_);
  auto r = op("attach", nullptr, false);
  if (r) handler_ = std::move(handler);
  return r;
}

void FakeWindow::fail_process(std::optional<std::uint32_t> kind, std::shared_ptr<platform::Webview> sender) {
  platform::ProcessFailedHandler h;
  {
    std::lock_guard lk(shell_->mu_);
    h = handler_;
  }
  if (h) h(kind, std::move(sender));
}

bool FakeWindow::armed() const {
  std::lock_guard lk(shell_->mu_);
  return static_cast<bool>(handler_);
}

void FakeWindow::set_minimized(bool m) {
  std::lock_guard lk(shell_->mu_);
  minimized_ = m;
}

void FakeShell::record(std::string call) {
  std::lock_guard lk(mu_);
  calls_.push_back(std::move(call));
}

std::optional<std::string> FakeShell::failure(const std::string& op) const {
  std::lock_guard lk(mu_);
  auto it = failures_.find(op);
  if (it == failures_.end()) return std::nullopt;
  return it->second;
}

void FakeShell::register_facility(platform::Facility f, std::string setting) {
  record("facility:" + std::string(platform::facility_name(f)) + (setting.empty() ? "" : "=" + setting));
}

void FakeShell::register_hook(platform::Hook h) { record("hook:" + std::string(platform::hook_name(h))); }

void FakeShell::emit(std::string_view event, std::string payload_json) {
  record("emit:" + std::string(event));
  std::vector<platform::EmitListener> listeners;
  {
    std::lock_guard lk(mu_);
    listeners = listeners_;
  }
  for (const auto& l : listeners) l(event, payload_json);
}

void FakeShell::add_emit_listener(platform::EmitListener listener) {
  std::lock_guard lk(mu_);
  listeners_.push_back(std::move(listener));
}

std::shared_ptr<platform::Window> FakeShell::get_window(std::string_view label) { return window(label); }

std::shared_ptr<FakeWindow> FakeShell::window(std::string_view label) {
  std::lock_guard lk(mu_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::expected<std::shared_ptr<platform::Window>, std::string> FakeShell::build_window(const platform::WindowOptions& o) {
  std::lock_guard lk(mu_);
  record("build_window:" + o.label);
  last_options_ = o;
  if (auto f = failure("build_window")) return std::unexpected(*f);
  auto w = std::make_shared<FakeWindow>(this, o.label, o.visible);
  windows_[o.label] = w;  // replaces a destroyed window kept listed
  return w;
}

std::expected<void, std::string> FakeShell::build_tray(platform::TrayOptions options) {
  std::lock_guard lk(mu_);
  record("build_tray");
  if (auto f = failure("build_tray")) return std::unexpected(*f);
  tray_ = std::move(options);
  return {};
}

std::expected<int, std::string> FakeShell::run(std::function<std::expected<void, std::string>()> setup) {
  record("run");
  if (setup) {
    if (auto r = setup(); !r) return std::unexpected(r.error());
  }
  return 0;
}

void FakeShell::exit(int code) { record("exit:" + std::to_string(code)); }
void FakeShell::restart() { record("restart"); }

std::expected<void, std::string> FakeShell::enable_autostart() {
  record("enable_autostart");
  if (auto f = failure("enable_autostart")) return std::unexpected(*f);
  return {};
}

std::vector<std::string> FakeShell::calls() const {
  std::lock_guard lk(mu_);
  return calls_;
}

std::optional<platform::WindowOptions> FakeShell::last_window_options() const {
  std::lock_guard lk(mu_);
  return last_options_;
}

std::optional<platform::TrayOptions> FakeShell::tray() const {
  std::lock_guard lk(mu_);
  return tray_;
}

void FakeShell::fail(const std::string& op, std::string error) {
  std::lock_guard lk(mu_);
  failures_[op] = std::move(error);
}

void FakeShell::keep_destroyed_windows(bool keep) {
  std::lock_guard lk(mu_);
  keep_destroyed_ = keep;
}

void FakeShell::click_tray_item(const std::string& id) {
  auto t = tray();
  if (t && t->on_menu) t->on_menu(*this, id);
}

void FakeShell::raise_tray_icon(const platform::TrayIconEvent& e) {
  auto t = tray();
  if (t && t->on_icon) t->on_icon(*this, e);
}

}  // namespace quorel::test
