#include "log/log.hpp"

#include "log/daily_file.hpp"
#include "util/calendar.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <unistd.h>

#include <cstdio>
#include <shared_mutex>

namespace quorel::log {

std::string target(std::string_view module) { return fmt::format("{}::{}", kRoot, module); }

namespace {

std::optional<Level> parse_level(std::string_view s) {
  std::string l(s);
  for (auto& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (l == "trace") return Level::trace;
  if (l == "debug") return Level::debug;
  if (l == "info") return Level::info;
  if (l == "warn" || l == "warning") return Level::warn;
  if (l == "error") return Level::error;
  if (l == "off") return Level::off;
  return std::nullopt;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' || c == '.'))
      return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool target_matches(std::string_view directive, std::string_view target) {
  if (target.size() < directive.size() || target.substr(0, directive.size()) != directive) return false;
  return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

}  // namespace

std::optional<Filter> Filter::parse(std::string_view text) {
  Filter f;
  bool any = false;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto comma = text.find(',', pos);
    auto part = trim(text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    pos = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
    if (part.empty()) continue;
    auto eq = part.find('=');
    if (eq == std::string_view::npos) {
      if (auto l = parse_level(part)) {
        f.default_ = *l;
      } else if (valid_target(part)) {
        f.directives_.push_back({std::string(part), Level::trace});
      } else {
        return std::nullopt;
      }
    } else {
      auto t = trim(part.substr(0, eq));
      auto l = parse_level(trim(part.substr(eq + 1)));
      if (!l || !valid_target(t)) return std::nullopt;
      f.directives_.push_back({std::string(t), *l});
    }
    any = true;
  }
  if (!any) return std::nullopt;
  return f;
}

bool Filter::enabled(Level level, std::string_view target) const {
  if (level == Level::off) return false;
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    if (target_matches(d.target, target) && (!best || d.target.size() > best->target.size())) best = &d;
  }
  Level limit = best ? best->level : default_;
  return limit != Level::off && level >= limit;
}

namespace {

class StreamSink final : public Sink {
 public:
  explicit StreamSink(std::FILE* f) : f_(f) {}
  void write_line(std::string line, std::chrono::system_clock::time_point) override {
    line.push_back('\n');
    std::lock_guard lk(mu_);
    std::fwrite(line.data(), 1, line.size(), f_);
    std::fflush(f_);
  }

 private:
  std::FILE* f_;
  std::mutex mu_;
};

struct Installed {
  std::shared_mutex mu;
  std::optional<Filter> filter;
  std::unique_ptr<Sink> sink;
  bool colour = false;
};

Installed& installed() {
  static Installed* i = new Installed();  // never destroyed: threads may log during exit
  return *i;
}

std::string_view level_text(Level l) {
  switch (l) {
    case Level::trace: return "TRACE";
    case Level::debug: return "DEBUG";
    case Level::info: return " INFO";
    case Level::warn: return " WARN";
    case Level::error: return "ERROR";
    case Level::off: break;
  }
  return "  OFF";
}

std::string_view level_colour(Level l) {
  switch (l) {
    case Level::trace: return "\x1b[35m";
    case Level::debug: return "\x1b[34m";
    case Level::info: return "\x1b[32m";
    case Level::warn: return "\x1b[33m";
    case Level::error: return "\x1b[31m";
    case Level::off: break;
  }
  return "";
}

}  // namespace

bool colour_wanted(int fd, const std::optional<std::string>& no_color) {
  if (no_color && !no_color->empty()) return false;
  return ::isatty(fd) == 1;
}

std::unique_ptr<Sink> stdout_sink() { return std::make_unique<StreamSink>(stdout); }
std::unique_ptr<Sink> stderr_sink() { return std::make_unique<StreamSink>(stderr); }

void install(Filter filter, std::unique_ptr<Sink> sink, bool colour) {
  auto& i = installed();
  std::unique_lock lk(i.mu);
  i.filter = std::move(filter);
  i.sink = std::move(sink);
  i.colour = colour;
}

bool enabled(Level level, std::string_view target) {
  auto& i = installed();
  std::shared_lock lk(i.mu);
  return i.filter && i.sink && i.filter->enabled(level, target);
}

std::string format_line(std::chrono::system_clock::time_point at, Level level, std::string_view target,
                        std::string_view message, std::initializer_list<Field> fields, bool colour) {
  std::string out = util::utc_text_micros(std::chrono::floor<std::chrono::microseconds>(at));
  out += ' ';
  if (colour) {
    fmt::format_to(std::back_inserter(out), "{}{}\x1b[0m \x1b[2m{}:\x1b[0m ", level_colour(level),
                   level_text(level), target);
  } else {
    fmt::format_to(std::back_inserter(out), "{} {}: ", level_text(level), target);
  }
  out.append(message);
  for (const auto& f : fields) {
    fmt::format_to(std::back_inserter(out), " {}={}", f.name, f.value);
  }
  return out;
}

void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
  auto& i = installed();
  std::shared_lock lk(i.mu);
  if (!i.filter || !i.sink || !i.filter->enabled(level, target)) return;
  auto now = std::chrono::system_clock::now();
  i.sink->write_line(format_line(now, level, target, message, fields, i.colour), now);
}

}  // namespace quorel::log
