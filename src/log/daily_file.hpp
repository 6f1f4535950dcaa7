// The daily rolling log file behind a writer thread.
#pragma once

#include "log/log.hpp"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace quorel::log {

// Appends lines to "<folder>/<prefix>.YYYY-MM-DD" (UTC date of each line). A writer thread does
// all file work; callers only enqueue. When `max_queue` lines wait already, new lines are dropped.
class DailyFileSink final : public Sink {
 public:
  DailyFileSink(std::filesystem::path folder, std::string prefix, std::size_t max_queue = 128000);
  ~DailyFileSink() override;
  void write_line(std::string line, std::chrono::system_clock::time_point at) override;
  // Waits until every queued line has been written (tests, shutdown).
  void flush();
  std::size_t dropped() const;

  static std::string file_name(std::string_view prefix, std::chrono::system_clock::time_point at);

 private:
  void run();
  std::filesystem::path folder_;
  std::string prefix_;
  std::size_t max_queue_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::deque<std::pair<std::string, std::chrono::system_clock::time_point>> queue_;
  bool stopping_ = false;
  bool busy_ = false;
  std::size_t dropped_ = 0;
  std::thread thread_;
};

}  // namespace quorel::log
