// The JSON writer of the records: compact in declaration order (direct answers), compact with
// the keys of every object sorted (generic values), or pretty-printed with two-space indent.
#pragma once

#include "util/calendar.hpp"
#include "wire/short_text.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::wire {

enum class Style {
  direct,  // compact, keys in declaration order
  sorted,  // compact, keys of every object in ascending byte order
  pretty,  // two-space indent, ": " between key and value
};

class Writer {
 public:
  explicit Writer(Style style = Style::direct) : style_(style) {}

  void null();
  void boolean(bool v);
  void integer(std::int64_t v);
  void uinteger(std::uint64_t v);
  // Shortest round-trip form; NaN and the infinities are written as null.
  void number(double v);
  void string(std::string_view v);

  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();

  // Room for this many bytes of output, for a long text whose size is known roughly.
  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }
  // Drops the text written so far and keeps its room, for a long text handed out in pieces
  // (text() before each drop); the values go on as if nothing had been dropped. Not while an
  // object of the sorted style is open: its members are rearranged in place at its end.
  void clear_text() { out_.clear(); }

 private:
  void before_value();
  struct Frame {
    bool object;
    bool empty = true;
    std::vector<std::pair<std::string, std::size_t>> members;  // sorted style: key, start offset
  };
  Style style_;
  std::string out_;
  std::vector<Frame> frames_;
  bool after_key_ = false;
};

// The escapes of the wire form: the quote, the backslash and the control characters.
void append_escaped(std::string& out, std::string_view s);
// Shortest round-trip text of a finite double ("0.1", "7.0", "1e20", "1.5e-7").
std::string format_double(double v);

void write_value(Writer& w, const std::string& v);
void write_value(Writer& w, std::string_view v);
inline void write_value(Writer& w, const ShortText& v) { write_value(w, v.view()); }
void write_value(Writer& w, const char* v);
// As their one writer writes them: "%Y-%m-%d", RFC 3339 in the value's own offset.
void write_value(Writer& w, std::chrono::year_month_day v);
void write_value(Writer& w, const util::OffsetInstant& v);
// The text it was read from.
void write_value(Writer& w, const util::StoredInstant& v);
void write_value(Writer& w, const util::InstantText& v);
void write_value(Writer& w, const util::UtcStamp& v);
#if defined(__cpp_lib_expected)  // as the calendar declares them
void write_value(Writer& w, const util::GivenDate& v);
void write_value(Writer& w, const util::RequestWallClock& v);
void write_value(Writer& w, const util::GivenInstant& v);
#endif
void write_value(Writer& w, bool v);
void write_value(Writer& w, std::int32_t v);
void write_value(Writer& w, std::int64_t v);
void write_value(Writer& w, std::uint8_t v);
void write_value(Writer& w, std::uint16_t v);
void write_value(Writer& w, std::uint32_t v);
void write_value(Writer& w, std::uint64_t v);
void write_value(Writer& w, double v);
void write_value(Writer& w, const nlohmann::json& v);
void write_value(Writer& w, const nlohmann::ordered_json& v);

template <class T>
void write_value(Writer& w, const std::vector<T>& v) {
  w.begin_array();
  for (const auto& e : v) write_value(w, e);
  w.end_array();
}

template <class T>
void write_value(Writer& w, const std::map<std::string, T>& v) {
  w.begin_object();
  for (const auto& [k, e] : v) {
    w.key(k);
    write_value(w, e);
  }
  w.end_object();
}

template <class T>
void write_value(Writer& w, const std::optional<T>& v) {
  if (v) write_value(w, *v);
  else w.null();
}

}  // namespace quorel::wire
