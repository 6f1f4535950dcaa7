// Structured logging: records with a level, a target (the module path of the code that logged),
// a message and name=value fields, passed through one process-wide filter to one destination.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::log {

enum class Level : std::uint8_t { trace, debug, info, warn, error, off };

// The module root under which the program's own targets live.
inline constexpr std::string_view kRoot = "quorel_desktop_lib";

// "quorel_desktop_lib::" + module.
std::string target(std::string_view module);

struct Field {
  std::string name;
  std::string value;
};

// A filter: comma-separated directives, each a level ("warn") or a target with a level
// ("quorel_desktop_lib=debug"). The most specific target directive that matches decides.
class Filter {
 public:
  static std::optional<Filter> parse(std::string_view directives);
  bool enabled(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;  // empty: the default
    Level level;
  };
  std::vector<Directive> directives_;
  Level default_ = Level::error;
};

// Where formatted lines go.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write_line(std::string line, std::chrono::system_clock::time_point at) = 0;
};

// Sinks for standard output and standard error.
std::unique_ptr<Sink> stdout_sink();
std::unique_ptr<Sink> stderr_sink();

// Whether lines written to descriptor `fd` get colours: only when it is a terminal and NO_COLOR
// (its value `no_color`) is unset or empty.
bool colour_wanted(int fd, const std::optional<std::string>& no_color);

// Installs the filter and the sink for the whole process; the sink's colour choice is `colour`.
// Before the first install every record is dropped.
void install(Filter filter, std::unique_ptr<Sink> sink, bool colour);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

inline void trace(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
  write(Level::trace, t, m, f);
}
inline void debug(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
  write(Level::debug, t, m, f);
}
inline void info(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
  write(Level::info, t, m, f);
}
inline void warn(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
  write(Level::warn, t, m, f);
}
inline void error(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
  write(Level::error, t, m, f);
}

// The most a message or a field value keeps of its text on the line, in bytes after escaping.
// What is longer is cut on a character boundary and marked "…[N bytes cut]" (N: the bytes of the
// text left out), so one outsized value cannot flood the file.
inline constexpr std::size_t kValueLimit = 4096;

// One formatted line, without the line feed: RFC 3339 UTC time, level, target, message, fields.
// Whatever the callers pass stays on this one line: in the target, the message and each field's
// name and value, line breaks, tabs and the other control characters (C0, DEL, the C1 range with
// U+0085, and U+2028, U+2029) are written as escapes ("\n", "\r", "\t", "\x1b", "\u009b",
// "\u2028"), a byte that is not UTF-8 as "\xNN", and a message or value longer than kValueLimit
// is cut. Other text, Turkish letters included, is written as it came. A field is written
// `name=value`, its value between double quotes when it holds a space, a '=' or a '"' or is cut,
// a '"' and a '\' inside the quotes escaped ("\"", "\\"): the fields split back at the spaces
// outside quotes, and a value from outside cannot add a field of its own. A value of one word
// (an empty one included) is written without quotes.
std::string format_line(std::chrono::system_clock::time_point at, Level level, std::string_view target,
                        std::string_view message, std::initializer_list<Field> fields, bool colour);

}  // namespace quorel::log
