#include "platform/shell.hpp"


#include <condition_variable>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <thread>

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

class HeadlessShell final : public Shell {
 public:
  void register_facility(Facility f, std::string setting) override {
    std::lock_guard lk(mu_);
    auto entry = "facility:" + std::string(facility_name(f));
    if (!setting.empty()) entry += "=" + setting;
    record_.registrations.push_back(std::move(entry));
  }
  void register_hook(Hook h) override {
    std::lock_guard lk(mu_);
    record_.registrations.push_back("hook:" + std::string(hook_name(h)));
  }
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lk(mu_);
    // Kept short: a headless run has no webview, the record only serves tests.
    if (record_.emitted.size() < 1024) record_.emitted.emplace_back(std::string(event), std::move(payload_json));
  }
  std::shared_ptr<Window> get_window(std::string_view) override { return nullptr; }

  int run(std::function<void()> setup) override {
    // Block the stop signals in this thread (and every thread started from now on) and wait for
    // them on a dedicated thread, so no handler runs in the middle of other work.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread waiter([this, set] {
      int sig = 0;
      sigwait(&set, &sig);
      exit(0);
    });
    waiter.detach();

    if (setup) setup();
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

  const ShellRecord& record() const { return record_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool exited_ = false;
  int code_ = 0;
  ShellRecord record_;
};

}  // namespace

std::shared_ptr<Shell> make_headless_shell() { return std::make_shared<HeadlessShell>(); }

const ShellRecord* headless_record(const Shell& shell) {
  if (auto h = dynamic_cast<const HeadlessShell*>(&shell)) return &h->record();
  return nullptr;
}

}  // namespace quorel::platform
