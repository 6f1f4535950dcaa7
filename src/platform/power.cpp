#include "platform/power.hpp"

#include "log/log.hpp"

#include <fmt/format.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace quorel::platform {

namespace {

const std::string& power_target() {
  static const std::string t = log::target("power");
  return t;
}

std::string bus_error(const sd_bus_error& e, int r) {
  if (e.message) return e.message;
  return std::strerror(r < 0 ? -r : r);
}

class LogindInhibitor final : public SleepInhibitor {
 public:
  LogindInhibitor() {
    int r = sd_bus_open_system(&bus_);
    if (r < 0) {
      bus_ = nullptr;
      reason_ = fmt::format("system bus: {}", std::strerror(-r));
    }
  }
  ~LogindInhibitor() override {
    release();
    if (bus_) sd_bus_flush_close_unref(bus_);
  }

  bool available() const override { return bus_ != nullptr; }
  std::string unavailable_reason() const override { return reason_; }

  std::expected<void, std::string> set_system_required(bool on) override {
    if (!bus_) return {};
    if (!on) {
      release();
      return {};
    }
    if (fd_ >= 0) return {};
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus_, "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss", "sleep", "Quorel",
                               "Quorel keeps the system awake", "block");
    if (r < 0) {
      auto text = bus_error(error, r);
      sd_bus_error_free(&error);
      return std::unexpected(text);
    }
    int fd = -1;
    r = sd_bus_message_read(reply, "h", &fd);
    if (r >= 0) fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);  // the reply owns its descriptor
    sd_bus_message_unref(reply);
    if (r < 0 || fd_ < 0) return std::unexpected(fmt::format("inhibitor lock: {}", std::strerror(r < 0 ? -r : errno)));
    return {};
  }

 private:
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  sd_bus* bus_ = nullptr;
  std::string reason_;
  int fd_ = -1;
};

struct PowerThread {
  std::shared_ptr<KeepAwakeChannel> channel;
  std::optional<std::string> spawn_error;
};

std::atomic<bool> keep_awake_windowless{false};

void* power_thread_main(void* arg) {
  auto* channel = static_cast<std::shared_ptr<KeepAwakeChannel>*>(arg);
  auto inhibitor = make_logind_inhibitor();
  power_thread_loop(**channel, *inhibitor, keep_awake_windowless.load());
  delete channel;
  return nullptr;
}

PowerThread start_power_thread() {
  PowerThread p;
  p.channel = std::make_shared<KeepAwakeChannel>();
  auto* arg = new std::shared_ptr<KeepAwakeChannel>(p.channel);
  pthread_t th;
  int r = pthread_create(&th, nullptr, power_thread_main, arg);
  if (r != 0) {
    delete arg;
    p.spawn_error = fmt::format("spawn keep-awake worker thread: {}", std::strerror(r));
    return p;
  }
  pthread_setname_np(th, "zuv-keep-awake");
  pthread_detach(th);
  return p;
}

}  // namespace

std::unique_ptr<SleepInhibitor> make_logind_inhibitor() { return std::make_unique<LogindInhibitor>(); }

void KeepAwakeChannel::send(bool on) {
  {
    std::lock_guard lk(mu_);
    if (closed_) return;
    queue_.push_back(on);
  }
  cv_.notify_one();
}

std::optional<bool> KeepAwakeChannel::receive() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [this] { return closed_ || !queue_.empty(); });
  if (queue_.empty()) return std::nullopt;
  bool v = queue_.front();
  queue_.pop_front();
  return v;
}

void KeepAwakeChannel::close() {
  {
    std::lock_guard lk(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

void set_keep_awake_windowless(bool windowless) { keep_awake_windowless.store(windowless); }

void power_thread_loop(KeepAwakeChannel& channel, SleepInhibitor& inhibitor, bool windowless) {
  const auto level = windowless ? log::Level::info : log::Level::warn;
  bool told_unavailable = false;
  while (auto on = channel.receive()) {
    if (!inhibitor.available()) {
      // Nothing to ask on this machine: say so once, then apply nothing quietly.
      if (!told_unavailable) {
        log::write(level, power_target(), "keep_awake: no login manager reachable; the system's own sleep settings apply",
                   {{"error", inhibitor.unavailable_reason()}});
        told_unavailable = true;
      }
      log::debug(power_target(), fmt::format("keep_awake: enabled={} (no-op)", *on ? "true" : "false"));
      continue;
    }
    if (auto r = inhibitor.set_system_required(*on); r) {
      log::debug(power_target(), fmt::format("keep_awake: enabled={}", *on ? "true" : "false"));
    } else {
      log::write(level, power_target(), "keep_awake: sleep inhibitor call failed", {{"error", r.error()}});
    }
  }
}

std::expected<void, std::string> apply_keep_awake(bool on) {
  static const PowerThread* power = new PowerThread(start_power_thread());  // once, never dropped
  if (power->spawn_error) return std::unexpected(*power->spawn_error);
  power->channel->send(on);
  return {};
}

}  // namespace quorel::platform
