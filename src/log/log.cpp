#include "log/log.hpp"

#include "log/daily_file.hpp"
#include "util/calendar.hpp"
#include "util/utf8.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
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

// A character's escape, or nothing when it is written as it came.
std::optional<std::string> escape_of(char32_t c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: break;
  }
  if (c < 0x20 || c == 0x7F) return std::string{'\\', 'x', kHex[c >> 4], kHex[c & 15]};
  // C1 (U+0085 ends a line in some readers, U+009B opens a terminal's control sequence) and the
  // two Unicode separators.
  if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029) return fmt::format("\\u{:04x}", static_cast<unsigned>(c));
  return std::nullopt;
}

// Appends `text` to `out` so that it stays on the line: see format_line. A text from outside (a
// server's reply, a name a phone sent) must not start a line that reads like one of our entries.
// Between quotes (`quoted`) a '"' and a '\\' are escaped too, so the quoted text ends at the one
// quote that closes it. Whether the text was cut is the answer.
bool append_on_line(std::string& out, std::string_view text, bool quoted = false) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto written_as_is = [quoted](char ch) {
    const auto b = static_cast<unsigned char>(ch);
    return b >= 0x20 && b < 0x7F && !(quoted && (ch == '"' || ch == '\\'));
  };
  if (text.size() <= kValueLimit && std::all_of(text.begin(), text.end(), written_as_is)) {
    out.append(text);  // most lines: nothing to look at
    return false;
  }
  const std::size_t start = out.size();
  // Every written byte comes from at least one byte of the text, so no character starting past
  // the limit is written: only that far is looked at.
  const std::string_view seen = text.substr(0, kValueLimit + 4);
  std::size_t valid_end = util::utf8_valid_up_to(seen);
  std::size_t i = 0;
  std::string piece;
  while (i < seen.size()) {
    std::size_t next = i;
    if (i == valid_end) {
      const auto b = static_cast<unsigned char>(seen[i]);
      piece = {'\\', 'x', kHex[b >> 4], kHex[b & 15]};
      next = i + 1;
    } else {
      const char32_t c = util::decode_utf8(seen, next);
      auto escaped = escape_of(c);
      if (escaped) {
        piece = std::move(*escaped);
      } else if (quoted && (c == '"' || c == '\\')) {
        piece = {'\\', static_cast<char>(c)};
      } else {
        piece = std::string(seen.substr(i, next - i));
      }
    }
    if (out.size() - start + piece.size() > kValueLimit) break;
    out += piece;
    i = next;
    if (i > valid_end) valid_end = i + util::utf8_valid_up_to(seen.substr(i));
  }
  if (i == text.size()) return false;
  fmt::format_to(std::back_inserter(out), "…[{} bytes cut]", text.size() - i);
  return true;
}

// A field's value: as it came when it is one word, else between quotes. A reader splits the
// fields at the spaces outside quotes, so a value holding a space or a '=' (a server's text,
// "uuid=m-1 activity_time=… uuid=m-forged") must not read as fields of its own; a '"' would open a
// quote the reader must then find closed. An empty value stays "name=": the space after it, or the
// line's end, already ends it, and every line written before reads the same.
void append_value(std::string& out, std::string_view value) {
  const bool needs_quotes = value.find_first_of(" =\"") != std::string_view::npos;
  const std::size_t start = out.size();
  if (!needs_quotes) {
    if (!append_on_line(out, value)) return;
    out.resize(start);  // cut: its mark holds spaces, so it goes between quotes with the value
  }
  out += '"';
  append_on_line(out, value, true);
  out += '"';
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
    fmt::format_to(std::back_inserter(out), "{}{}\x1b[0m \x1b[2m", level_colour(level), level_text(level));
    append_on_line(out, target);
    out += ":\x1b[0m ";
  } else {
    fmt::format_to(std::back_inserter(out), "{} ", level_text(level));
    append_on_line(out, target);
    out += ": ";
  }
  append_on_line(out, message);
  for (const auto& f : fields) {
    out += ' ';
    append_on_line(out, f.name);
    out += '=';
    append_value(out, f.value);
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
