// Captures the log lines written while it lives.
#pragma once

#include "log/log.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorel::test {

class LogCapture {
 public:
  explicit LogCapture(std::string_view filter = "debug") {
    auto sink = std::make_unique<Sink>(lines_);
    log::install(*log::Filter::parse(filter), std::move(sink), false);
  }
  ~LogCapture() { log::install(*log::Filter::parse("off"), log::stderr_sink(), false); }

  std::vector<std::string> lines() const {
    std::lock_guard lk(lines_->mu);
    return lines_->v;
  }
  std::size_t count(std::string_view needle) const {
    std::size_t n = 0;
    for (const auto& l : lines()) n += l.find(needle) != std::string::npos;
    return n;
  }

 private:
  struct Lines {
    mutable std::mutex mu;
    std::vector<std::string> v;
  };
  struct Sink : log::Sink {
    explicit Sink(std::shared_ptr<Lines> l) : lines(std::move(l)) {}
    void write_line(std::string line, std::chrono::system_clock::time_point) override {
      std::lock_guard lk(lines->mu);
      lines->v.push_back(std::move(line));
    }
    std::shared_ptr<Lines> lines;
  };
  std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
};

}  // namespace quorel::test
