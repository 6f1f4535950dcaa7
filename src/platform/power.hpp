// Keep-awake: keeps the system from sleeping while the program runs, if the user wishes so.
// All changes are made, in the order asked, on one thread that lives as long as the process.
#pragma once

#include <condition_variable>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quorel::platform {

// Sets or clears the system-required state.
class SleepInhibitor {
 public:
  virtual ~SleepInhibitor() = default;
  // An error: the request was refused or the system could not be asked.
  virtual std::expected<void, std::string> set_system_required(bool on) = 0;
  // False when no login manager is reachable; the inhibitor then does nothing.
  virtual bool available() const = 0;
  virtual std::string unavailable_reason() const = 0;
};

// The login manager's sleep inhibitor over the system bus: on holds an inhibitor lock of the
// kind "sleep" (the screen may still turn off), off releases it. Without a reachable login
// manager it is unavailable and every call is a no-op.
std::unique_ptr<SleepInhibitor> make_logind_inhibitor();

// A channel of wishes, true: keep awake, false: let it sleep. Never blocks the sender.
class KeepAwakeChannel {
 public:
  void send(bool on);
  // Waits for the next wish; nothing once closed and drained.
  std::optional<bool> receive();
  void close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<bool> queue_;
  bool closed_ = false;
};

// The body of the keep-awake thread: applies each wish in order until the channel closes. What
// keeps a wish from holding (no login manager, a refused call) is a warning; `windowless`, an info
// line.
void power_thread_loop(KeepAwakeChannel& channel, SleepInhibitor& inhibitor, bool windowless = false);

// For a run without a window (a service, --headless): no desktop session of this program's may
// put the system to sleep, so a keep-awake that cannot hold is no fault worth a warning there.
// Called before the first apply_keep_awake (the thread it starts keeps the value); the wishes
// are applied all the same.
void set_keep_awake_windowless(bool windowless);

// Sends the wish to the keep-awake thread, starting it on first use ("zuv-keep-awake").
// Fails with "spawn keep-awake worker thread: {error}" when the thread cannot be created, then
// and on every later call.
std::expected<void, std::string> apply_keep_awake(bool on);

}  // namespace quorel::platform
