#include "desktop/window_debug_log.hpp"

#include "log/rotating_file.hpp"
#include "platform/paths.hpp"
#include "util/outside_text.hpp"

#include <fmt/format.h>

#include <ctime>
#include <mutex>
#include <unistd.h>

namespace quorel::desktop {

namespace {
struct LogCell {
  std::mutex mu;
  std::optional<std::filesystem::path> path;
  std::atomic<bool> set{false};
};
LogCell& cell() {
  static LogCell* c = new LogCell();
  return *c;
}
}  // namespace

bool window_debug_enabled() {
  auto v = platform::env("QUOREL_WINDOW_DEBUG");
  return v && (*v == "true" || *v == "TRUE" || *v == "1");
}

std::string local_rfc3339(std::chrono::system_clock::time_point at) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ns / 1000000000);
  long frac = static_cast<long>(ns % 1000000000);
  if (frac < 0) {
    frac += 1000000000;
    secs -= 1;
  }
  std::tm tm{};
  localtime_r(&secs, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (frac != 0) {
    if (frac % 1000000 == 0) {
      out += fmt::format(".{:03}", frac / 1000000);
    } else if (frac % 1000 == 0) {
      out += fmt::format(".{:06}", frac / 1000);
    } else {
      out += fmt::format(".{:09}", frac);
    }
  }
  long off = tm.tm_gmtoff;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  out += fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
  return out;
}

std::string format_window_debug_line(std::chrono::system_clock::time_point at, long pid, std::string_view event,
                                     std::string_view detail) {
  return fmt::format("{} pid={} event={} {}", local_rfc3339(at), pid, event, detail);
}

std::expected<std::filesystem::path, std::string> init_window_debug_log(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  auto path = folder / "window-debug.log";
  {
    auto& c = cell();
    std::lock_guard lk(c.mu);
    if (!c.path) c.path = path;
    c.set = true;
  }
  write_window_debug_line("log.init", "path=" + path.string());
  return path;
}

void reset_window_debug_log_for_tests() {
  auto& c = cell();
  std::lock_guard lk(c.mu);
  c.path.reset();
  c.set = false;
}

void write_window_debug_line(std::string_view event, std::string_view detail) {
  auto& c = cell();
  if (!c.set.load(std::memory_order_acquire)) return;
  std::filesystem::path path;
  {
    std::lock_guard lk(c.mu);
    if (!c.path) return;
    path = *c.path;
  }
  // The renderer names its own events and details: a line break or an escape code in them must
  // neither start a line that reads like one of ours nor reach the terminal that shows the file.
  auto line = format_window_debug_line(std::chrono::system_clock::now(), static_cast<long>(::getpid()),
                                       util::escaped_controls(event), util::escaped_controls(detail));
  line.push_back('\n');
  // A debug aid: a line that cannot be written is left out.
  (void)log::append_rotating({path, kWindowDebugRotateBytes}, line);
}

std::string format_window_flag(const std::expected<bool, std::string>& answer) {
  if (!answer) return "error:" + answer.error();
  return *answer ? "true" : "false";
}

std::string describe_window_state(const platform::Window& window) {
  return fmt::format("label={} visible={} minimized={}", window.label(), format_window_flag(window.is_visible()),
                     format_window_flag(window.is_minimized()));
}

void append_renderer_debug_line(std::string_view event, std::optional<std::string_view> detail) {
  write_window_debug_line(fmt::format("renderer.{}", event), detail.value_or(""));
}

runtime::awaitable<void> log_startup_window_snapshot(std::shared_ptr<platform::Shell> shell,
                                                     std::shared_ptr<runtime::Clock> clock) {
  for (int delay : {250, 1000, 3000, 10000}) {
    co_await clock->sleep(std::chrono::milliseconds(delay));
    auto window = shell->get_window("main");
    if (window) {
      write_window_debug_line("startup.window_snapshot",
                              fmt::format("after_ms={} {}", delay, describe_window_state(*window)));
    } else {
      write_window_debug_line("startup.window_snapshot", fmt::format("after_ms={} missing=true", delay));
    }
  }
}

}  // namespace quorel::desktop
