#include "log/daily_file.hpp"
#include "util/fd.hpp"
#include "util/calendar.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace quorel::log {

DailyFileSink::DailyFileSink(std::filesystem::path folder, std::string prefix, std::size_t max_queue)
    : folder_(std::move(folder)), prefix_(std::move(prefix)), max_queue_(max_queue) {
  thread_ = std::thread([this] { run(); });
}

DailyFileSink::~DailyFileSink() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::string DailyFileSink::file_name(std::string_view prefix, std::chrono::system_clock::time_point at) {
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(at)};
  return std::string(prefix) + "." + util::date_text(day);
}

void DailyFileSink::write_line(std::string line, std::chrono::system_clock::time_point at) {
  {
    std::lock_guard lk(mu_);
    if (queue_.size() >= max_queue_) {
      ++dropped_;
      return;
    }
    queue_.emplace_back(std::move(line), at);
  }
  cv_.notify_one();
}

void DailyFileSink::flush() {
  std::unique_lock lk(mu_);
  idle_cv_.wait(lk, [this] { return queue_.empty() && !busy_; });
}

std::size_t DailyFileSink::dropped() const {
  std::lock_guard lk(mu_);
  return dropped_;
}

namespace {
// Appends the whole text, going on after a short write.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    auto n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}
}  // namespace

void DailyFileSink::run() {
  std::string open_name;
  util::Fd out;
  std::string pending;
  std::unique_lock lk(mu_);
  for (;;) {
    cv_.wait(lk, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty() && stopping_) break;
    auto batch = std::move(queue_);
    queue_.clear();
    busy_ = true;
    lk.unlock();
    for (auto& [line, at] : batch) {
      auto name = file_name(prefix_, at);
      if (name != open_name) {
        if (out) write_all(out.get(), pending);
        pending.clear();
        // Close-on-exec: a program this one starts must not inherit its log.
        out = util::Fd(::open((folder_ / name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        open_name = name;
      }
      if (out) {
        pending += line;
        pending += '\n';
      }
    }
    if (out) write_all(out.get(), pending);
    pending.clear();
    lk.lock();
    busy_ = false;
    idle_cv_.notify_all();
  }
}

}  // namespace quorel::log
