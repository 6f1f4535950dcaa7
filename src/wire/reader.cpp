#include "wire/reader.hpp"

#include "util/utf8.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorel::wire {

namespace {

constexpr int kMaxDepth = 127;

// Shortest round-trip digits of a double with at least one decimal place ("7.0", "3.5").
std::string float_text(double d) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, res.ptr);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

std::string join_path(const std::vector<std::string>& rev) {
  std::string out;
  for (auto it = rev.rbegin(); it != rev.rend(); ++it) {
    if (!out.empty() && (*it)[0] != '[') out += '.';
    out += *it;
  }
  return out;
}

void add_segment(Failure& f, std::string seg) { f.path.push_back(std::move(seg)); }

// Kept out of line: it only builds a failure's path, and inlined into the flattened record reader
// it made that reader larger for nothing.
[[gnu::noinline]] std::string index_segment(std::size_t i) { return "[" + std::to_string(i) + "]"; }

std::size_t utf8_sequence(const unsigned char* p, std::size_t avail) {
  unsigned char c = p[0];
  std::size_t n;
  std::uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (avail < n) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  return n;
}

// Key names are short: compared in place, eight bytes at a time, the last eight overlapping the
// ones before (no byte-by-byte tail), rather than through memcmp.
[[gnu::always_inline]] inline bool same_text(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  auto load8 = [](const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  };
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8)
      if (load8(x + i) != load8(y + i)) return false;
    return load8(x + n - 8) == load8(y + n - 8);
  }
  if (n >= 4) {
    std::uint32_t p, q, r, t;
    std::memcpy(&p, x, 4);
    std::memcpy(&q, y, 4);
    std::memcpy(&r, x + n - 4, 4);
    std::memcpy(&t, y + n - 4, 4);
    return p == q && r == t;
  }
  for (std::size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return false;
  return true;
}

bool ends_plain_ascii(unsigned char c) { return c == '"' || c == '\\' || c < 0x20 || c >= 0x80; }

// The byte after a well-formed UTF-8 sequence starting at p[0] (a byte beyond ASCII), or p itself
// when none starts there. Two-byte letters (most of Turkish beyond ASCII) take the short way.
[[gnu::always_inline]] inline std::size_t utf8_step(const unsigned char* p, std::size_t avail) {
  if (p[0] >= 0xC2 && p[0] <= 0xDF && avail >= 2 && (p[1] & 0xC0) == 0x80) return 2;
  return utf8_sequence(p, avail);
}

// From i on, the first byte that ends a plain run of a string: a quote, a backslash, a control
// character, a byte that starts no well-formed UTF-8 sequence, or the end of the text. Each byte
// beyond ASCII is checked once, as part of its sequence.
std::size_t plain_run_end_at(const char* data, std::size_t i, std::size_t size) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
#if defined(__SSE2__)
  // Thirty-two bytes a step: most values end within the first. Within a step the first stop (a
  // quote, a backslash or a control character) is found at once; the bytes beyond ASCII before
  // it are then walked sequence by sequence.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i highest_control = _mm_set1_epi8(0x1F);
  auto stops16 = [&](__m128i v) {
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, highest_control), v);  // v <= 0x1F
    return static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control)));
  };
  while (i + 32 <= size) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 16));
    const std::uint32_t stops = stops16(lo) | (stops16(hi) << 16);
    // The sign bits are the bytes beyond ASCII.
    std::uint32_t high = static_cast<std::uint32_t>(_mm_movemask_epi8(lo)) |
                         (static_cast<std::uint32_t>(_mm_movemask_epi8(hi)) << 16);
    const unsigned stop = stops ? static_cast<unsigned>(__builtin_ctz(stops)) : 32u;
    if (stop < 32) high &= (std::uint32_t{1} << stop) - 1;
    if (high == 0) {
      if (stop < 32) return i + stop;
      i += 32;
      continue;
    }
    // Two-byte letters (most of Turkish beyond ASCII) are checked for the whole step at once:
    // every byte beyond ASCII before the stop is either a lead byte C2..DF whose next byte is a
    // continuation byte, or that continuation byte. A lead on the step's last byte or just before
    // the stop, and any longer or broken sequence, take the walk below.
    {
      const std::uint32_t before_stop = stop < 32 ? (std::uint32_t{1} << stop) - 1 : ~std::uint32_t{0};
      const __m128i below_c2 = _mm_set1_epi8(static_cast<char>(0xC1));   // signed: -63
      const __m128i above_df = _mm_set1_epi8(static_cast<char>(0xE0));   // signed: -32
      const __m128i first_lead = _mm_set1_epi8(static_cast<char>(0xC0));  // signed: -64
      auto leads16 = [&](__m128i v) {
        return static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(v, below_c2), _mm_cmpgt_epi8(above_df, v))));
      };
      auto continuations16 = [&](__m128i v) {
        return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(first_lead, v)));  // 80..BF
      };
      const std::uint32_t leads = (leads16(lo) | (leads16(hi) << 16)) & before_stop;
      const std::uint32_t continuations = (continuations16(lo) | (continuations16(hi) << 16)) & before_stop;
      if ((leads | continuations) == high && (std::uint64_t{leads} << 1) == continuations) {
        if (stop < 32) return i + stop;
        i += 32;
        continue;
      }
    }
    // Sequences before the stop. A well-formed one holds no stop byte, but it may run past this
    // step, which then goes on after it.
    std::size_t resume = i + 32;
    while (high != 0) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(high));
      const std::size_t n = utf8_step(bytes + at, size - at);
      if (n == 0) return at;
      const std::size_t end = at + n;
      if (end - i >= 32) {
        resume = end;
        break;
      }
      high &= ~((std::uint32_t{1} << (end - i)) - 1);
    }
    if (resume == i + 32 && stop < 32) return i + stop;
    i = resume;
  }
#endif
  while (i < size) {
    const unsigned char c = bytes[i];
    if (c < 0x80) {
      if (ends_plain_ascii(c)) return i;
      ++i;
      continue;
    }
    const std::size_t n = utf8_step(bytes + i, size - i);
    if (n == 0) return i;
    i += n;
  }
  return i;
}

}  // namespace

// The debug form of a text: quotes around, the quote, backslash and control characters
// escaped.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static const char* hex = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 15];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

// ---- ReadError ------------------------------------------------------------------------------

std::string ReadError::text() const {
  if (!positioned) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string ReadError::detail() const {
  if (path.empty()) return text();
  return path + ": " + text();
}

// ---- failures -------------------------------------------------------------------------------

void Reader::syntax_error(std::string_view message) const {
  Failure f;
  f.syntax = true;
  f.message = std::string(message);
  f.position = pos_;
  throw f;
}

void Reader::syntax_error_at_next(std::string_view message) {
  if (!eof()) ++pos_;
  syntax_error(message);
}

void Reader::data_error(std::string message) const {
  Failure f;
  f.message = std::move(message);
  f.position = pos_;
  throw f;
}

void Reader::value_refusal(std::string reason) const {
  Failure f;
  f.refusal = true;
  f.message = std::move(reason);
  f.position = pos_;
  throw f;
}

void Reader::wrong_type(std::string_view expected) {
  std::string found = found_text();
  data_error("invalid type: " + found + ", expected " + std::string(expected));
}

std::string Reader::found_text() {
  switch (peek_class()) {
    case 'n':
      ++pos_;
      expect_ident("ull");
      return "null";
    case 't':
      ++pos_;
      expect_ident("rue");
      return "boolean `true`";
    case 'f':
      ++pos_;
      expect_ident("alse");
      return "boolean `false`";
    case '0': {
      auto n = parse_number();
      if (n.kind == Number::unsigned_int) return "integer `" + std::to_string(n.u) + "`";
      if (n.kind == Number::signed_int) return "integer `" + std::to_string(n.i) + "`";
      return "floating point `" + float_text(n.d) + "`";
    }
    case '"': {
      std::string s;
      parse_string_into(s);
      return "string " + debug_quoted(s);
    }
    case '[':
      ++pos_;
      return "sequence";
    case '{':
      ++pos_;
      return "map";
    case '\0':
      syntax_error("EOF while parsing a value");
    default:
      syntax_error_at_next("expected value");
  }
}

// ---- lexing ---------------------------------------------------------------------------------

bool Reader::at_end() {
  skip_ws();
  return eof();
}

void Reader::expect_end() {
  skip_ws();
  if (!eof()) syntax_error_at_next("trailing characters");
}

void Reader::enter() {
  if (++depth_ > kMaxDepth) syntax_error_at_next("recursion limit exceeded");
}

void Reader::expect_ident(std::string_view rest) {
  for (char want : rest) {
    if (eof()) syntax_error("EOF while parsing a value");
    if (text_[pos_] != want) syntax_error_at_next("expected ident");
    ++pos_;
  }
}

bool Reader::take_null() {
  if (peek_class() != 'n') return false;
  ++pos_;
  expect_ident("ull");
  return true;
}

void Reader::read_unit() {
  if (!take_null()) wrong_type("unit");
}

Reader::Number Reader::parse_number() {
  std::size_t start = pos_;
  bool neg = false;
  if (text_[pos_] == '-') {
    neg = true;
    ++pos_;
  }
  if (eof()) syntax_error("EOF while parsing a value");
  char c = text_[pos_];
  if (c < '0' || c > '9') syntax_error_at_next("invalid number");
  std::size_t int_start = pos_;
  if (c == '0') {
    ++pos_;
    if (!eof() && text_[pos_] >= '0' && text_[pos_] <= '9') syntax_error_at_next("invalid number");
  } else {
    while (!eof() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
  }
  std::size_t int_end = pos_;
  bool is_float = false;
  if (!eof() && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (eof()) syntax_error("EOF while parsing a value");
    if (text_[pos_] < '0' || text_[pos_] > '9') syntax_error_at_next("invalid number");
    while (!eof() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
  }
  if (!eof() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (!eof() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (eof()) syntax_error("EOF while parsing a value");
    if (text_[pos_] < '0' || text_[pos_] > '9') syntax_error_at_next("invalid number");
    while (!eof() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
  }
  Number n{};
  if (!is_float) {
    std::uint64_t u = 0;
    auto [p, ec] = std::from_chars(text_.data() + int_start, text_.data() + int_end, u);
    (void)p;
    if (ec == std::errc()) {
      if (!neg) {
        n.kind = Number::unsigned_int;
        n.u = u;
        return n;
      }
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        n.kind = Number::signed_int;
        n.i = u == static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
                  ? std::numeric_limits<std::int64_t>::min()
                  : -static_cast<std::int64_t>(u);
        return n;
      }
    }
    // Integers beyond 64 bits are read as floating point numbers.
  }
  double d = 0;
  auto [p, ec] = std::from_chars(text_.data() + start, text_.data() + pos_, d);
  (void)p;
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports underflow as out of range too; only overflow is an error.
    bool tiny = false;
    for (std::size_t k = start; k < pos_; ++k) {
      char ch = text_[k];
      if (ch == 'e' || ch == 'E') {
        tiny = text_[k + 1] == '-';
        break;
      }
    }
    if (!tiny) syntax_error("number out of range");
    d = neg ? -0.0 : 0.0;
  } else if (ec != std::errc() || !std::isfinite(d)) {
    syntax_error("number out of range");
  }
  n.kind = Number::floating;
  n.d = d;
  return n;
}

std::size_t Reader::plain_run_end(std::size_t i) const { return plain_run_end_at(text_.data(), i, text_.size()); }

void Reader::parse_string_into(std::string& out) {
  // at '"'
  ++pos_;
  const char* data = text_.data();
  const std::size_t size = text_.size();
  for (;;) {
    std::size_t run = plain_run_end(pos_);
    out.append(data + pos_, run - pos_);
    pos_ = run;
    if (pos_ >= size) syntax_error("EOF while parsing a string");
    auto c = static_cast<unsigned char>(data[pos_]);
    if (c == '"') {
      ++pos_;
      return;
    }
    if (c < 0x20) syntax_error_at_next("control character (\\u0000-\\u001F) found while parsing a string");
    if (c >= 0x80) syntax_error_at_next("invalid unicode code point");
    // backslash
    ++pos_;
    if (pos_ >= size) syntax_error("EOF while parsing a string");
    char e = data[pos_++];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto hex4 = [&]() -> std::uint32_t {
          std::uint32_t v = 0;
          for (int k = 0; k < 4; ++k) {
            if (pos_ >= size) syntax_error("EOF while parsing a string");
            char h = data[pos_];
            std::uint32_t d;
            if (h >= '0' && h <= '9') d = static_cast<std::uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f') d = static_cast<std::uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') d = static_cast<std::uint32_t>(h - 'A' + 10);
            else syntax_error_at_next("invalid escape");
            ++pos_;
            v = v * 16 + d;
          }
          return v;
        };
        std::uint32_t cp = hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF) syntax_error("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ >= size) syntax_error("EOF while parsing a string");
          if (data[pos_] != '\\') syntax_error_at_next("unexpected end of hex escape");
          ++pos_;
          if (pos_ >= size) syntax_error("EOF while parsing a string");
          if (data[pos_] != 'u') syntax_error_at_next("unexpected end of hex escape");
          ++pos_;
          std::uint32_t lo = hex4();
          if (lo < 0xDC00 || lo > 0xDFFF) syntax_error("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        util::append_utf8(out, static_cast<char32_t>(cp));
        break;
      }
      default:
        syntax_error("invalid escape");
    }
  }
}

void Reader::skip_string() {
  // Skipped strings are checked exactly like read ones; only one with an escape or a fault is
  // decoded, the usual plain one is passed over in place.
  const std::size_t run = plain_run_end(pos_ + 1);
  if (run < text_.size() && text_[run] == '"') {
    pos_ = run + 1;
    return;
  }
  std::string scratch;
  parse_string_into(scratch);
}

// ---- scalars --------------------------------------------------------------------------------

std::string Reader::read_string() {
  std::string s;
  read_string_into(s);
  return s;
}

void Reader::read_string_into(std::string& out) {
  if (peek_class() != '"') wrong_type("a string");
  out.clear();
  parse_string_into(out);
}

bool Reader::read_bool() {
  char c = peek_class();
  if (c == 't') {
    ++pos_;
    expect_ident("rue");
    return true;
  }
  if (c == 'f') {
    ++pos_;
    expect_ident("alse");
    return false;
  }
  wrong_type("a boolean");
}

std::int64_t Reader::read_signed(std::int64_t min, std::int64_t max, std::string_view expected) {
  if (peek_class() != '0') wrong_type(expected);
  std::size_t start = pos_;
  auto n = parse_number();
  if (n.kind == Number::floating) {
    pos_ = start;
    wrong_type(expected);
  }
  if (n.kind == Number::unsigned_int) {
    if (n.u > static_cast<std::uint64_t>(max))
      data_error("invalid value: integer `" + std::to_string(n.u) + "`, expected " + std::string(expected));
    return static_cast<std::int64_t>(n.u);
  }
  if (n.i < min) data_error("invalid value: integer `" + std::to_string(n.i) + "`, expected " + std::string(expected));
  return n.i;
}

std::uint64_t Reader::read_unsigned(std::uint64_t max, std::string_view expected) {
  if (peek_class() != '0') wrong_type(expected);
  std::size_t start = pos_;
  auto n = parse_number();
  if (n.kind == Number::floating) {
    pos_ = start;
    wrong_type(expected);
  }
  if (n.kind == Number::signed_int)
    data_error("invalid value: integer `" + std::to_string(n.i) + "`, expected " + std::string(expected));
  if (n.u > max) data_error("invalid value: integer `" + std::to_string(n.u) + "`, expected " + std::string(expected));
  return n.u;
}

int Reader::read_number(std::uint64_t& u, std::int64_t& i, double& d) {
  if (peek_class() != '0') wrong_type("a number");
  auto n = parse_number();
  u = n.u;
  i = n.i;
  d = n.d;
  return n.kind == Number::unsigned_int ? 0 : n.kind == Number::signed_int ? 1 : 2;
}

double Reader::read_double() {
  if (peek_class() != '0') wrong_type("f64");
  auto n = parse_number();
  if (n.kind == Number::unsigned_int) return static_cast<double>(n.u);
  if (n.kind == Number::signed_int) return static_cast<double>(n.i);
  return n.d;
}

// ---- arrays and objects -----------------------------------------------------------------------

void Reader::array_begin(std::string_view expected) {
  if (peek_class() != '[') wrong_type(expected);
  enter();
  ++pos_;
}

bool Reader::array_next(bool first) {
  skip_ws();
  if (eof()) syntax_error("EOF while parsing a list");
  char c = text_[pos_];
  if (first) {
    if (c == ']') {
      ++pos_;
      leave();
      return false;
    }
    return true;
  }
  if (c == ']') {
    ++pos_;
    leave();
    return false;
  }
  if (c != ',') syntax_error_at_next("expected `,` or `]`");
  ++pos_;
  skip_ws();
  if (eof()) syntax_error("EOF while parsing a value");
  if (text_[pos_] == ']') syntax_error_at_next("trailing comma");
  return true;
}

void Reader::array_end_exact(std::size_t read, bool first) {
  skip_ws();
  if (eof()) syntax_error("EOF while parsing a list");
  char c = text_[pos_];
  if (c == ']') {
    ++pos_;
    leave();
    return;
  }
  if (source_ == Source::parsed) {
    // A parsed value is refused by its length.
    std::size_t count = read;
    if (first) {
      skip_value();
      ++count;
    }
    while (array_next(false)) {
      skip_value();
      ++count;
    }
    data_error("invalid length " + std::to_string(count) + ", expected fewer elements in array");
  }
  if (first) syntax_error_at_next("trailing characters");
  if (c == ',') {
    ++pos_;
    skip_ws();
    if (!eof() && text_[pos_] == ']') syntax_error_at_next("trailing comma");
    syntax_error("trailing characters");
  }
  syntax_error_at_next("expected `,` or `]`");
}

void Reader::object_begin(std::string_view expected) {
  if (peek_class() != '{') wrong_type(expected);
  enter();
  ++pos_;
}

bool Reader::object_key_start_slow(bool first) {
  skip_ws();
  if (eof()) syntax_error("EOF while parsing an object");
  char c = text_[pos_];
  if (c == '}') {
    ++pos_;
    leave();
    return false;
  }
  if (!first) {
    if (c != ',') syntax_error_at_next("expected `,` or `}`");
    ++pos_;
    skip_ws();
    if (eof()) syntax_error("EOF while parsing a value");
    c = text_[pos_];
    if (c == '}') syntax_error_at_next("trailing comma");
  }
  if (c != '"') syntax_error_at_next("key must be a string");
  return true;
}

bool Reader::object_next_key(bool first, std::string& key) {
  if (!object_key_start(first)) return false;
  key.clear();
  parse_string_into(key);
  return true;
}

bool Reader::object_next_key_likely(bool first, std::string_view likely, std::string_view& key,
                                    std::string& scratch, bool& is_likely) {
  if (!object_key_start(first)) return false;
  const std::size_t start = pos_ + 1;
  const std::size_t n = likely.size();
  // The name's bytes and then the closing quote: the key is that name, and nothing in it can be
  // an escape or a fault.
  if (start + n < text_.size() && text_[start + n] == '"' &&
      same_text(std::string_view(text_.data() + start, n), likely)) {
    key = std::string_view(text_.data() + start, n);
    pos_ = start + n + 1;
    is_likely = true;
    return true;
  }
  is_likely = false;
  return object_key_rest(key, scratch);
}

bool Reader::object_next_key_view(bool first, std::string_view& key, std::string& scratch) {
  if (!object_key_start(first)) return false;
  return object_key_rest(key, scratch);
}

bool Reader::object_key_rest(std::string_view& key, std::string& scratch) {
  const std::size_t start = pos_ + 1;
  const std::size_t run = plain_run_end(start);
  if (run < text_.size() && text_[run] == '"') {
    key = text_.substr(start, run - start);
    pos_ = run + 1;
    return true;
  }
  // An escape, or a fault: the full reading decodes it or reports it.
  scratch.clear();
  parse_string_into(scratch);
  key = scratch;
  return true;
}

void Reader::colon_fault() {
  if (eof()) syntax_error("EOF while parsing an object");
  syntax_error_at_next("expected `:`");
}

// Out of line for the same reason: unknown keys are rare, and it is recursive.
__attribute__((noinline)) void Reader::skip_value() {
  switch (peek_class()) {
    case 'n':
      ++pos_;
      expect_ident("ull");
      return;
    case 't':
      ++pos_;
      expect_ident("rue");
      return;
    case 'f':
      ++pos_;
      expect_ident("alse");
      return;
    case '0':
      parse_number();
      return;
    case '"':
      skip_string();
      return;
    case '[': {
      enter();
      ++pos_;
      std::size_t i = 0;
      for (bool first = true; array_next(first); first = false) {
        try {
          skip_value();
        } catch (Failure& f) {
          add_segment(f, index_segment(i));
          throw;
        }
        ++i;
      }
      return;
    }
    case '{': {
      enter();
      ++pos_;
      std::string_view key;
      std::string scratch;
      for (bool first = true; object_next_key_view(first, key, scratch); first = false) {
        object_colon();
        try {
          skip_value();
        } catch (Failure& f) {
          add_segment(f, std::string(key));
          throw;
        }
      }
      return;
    }
    case '\0':
      syntax_error("EOF while parsing a value");
    default:
      syntax_error_at_next("expected value");
  }
}

namespace {
template <class J>
void read_json_impl(Reader& r, J& out) {
  switch (r.peek_class()) {
    case 'n':
      r.read_unit();
      out = nullptr;
      return;
    case 't':
    case 'f':
      out = r.read_bool();
      return;
    case '0': {
      // Integers keep their kind; everything else is a double.
      std::uint64_t u = 0;
      std::int64_t i = 0;
      double d = 0;
      switch (r.read_number(u, i, d)) {
        case 0: out = u; break;
        case 1: out = i; break;
        default: out = d;
      }
      return;
    }
    case '"':
      out = r.read_string();
      return;
    case '[': {
      out = J::array();
      r.array_begin("any valid JSON value");
      std::size_t i = 0;
      for (bool first = true; r.array_next(first); first = false) {
        J element;
        try {
          read_json_impl(r, element);
        } catch (Failure& f) {
          add_segment(f, index_segment(i));
          throw;
        }
        out.push_back(std::move(element));
        ++i;
      }
      return;
    }
    case '{': {
      out = J::object();
      r.object_begin("any valid JSON value");
      std::string key;
      for (bool first = true; r.object_next_key(first, key); first = false) {
        J value;
        r.object_colon();
        try {
          read_json_impl(r, value);
        } catch (Failure& f) {
          add_segment(f, key);
          throw;
        }
        out[key] = std::move(value);
      }
      return;
    }
    case '\0':
      r.syntax_error("EOF while parsing a value");
    default:
      r.syntax_error_at_next("expected value");
  }
}
}  // namespace

void Reader::read_json(nlohmann::json& out) { read_json_impl(*this, out); }
void Reader::read_json(nlohmann::ordered_json& out) { read_json_impl(*this, out); }

// ---- value readers --------------------------------------------------------------------------

void read_value(Reader& r, std::string& v) { r.read_string_into(v); }
void read_value(Reader& r, ShortText& v) {
  std::string scratch;
  v.assign(r.read_string_view(scratch));
}
void read_value(Reader& r, bool& v) { v = r.read_bool(); }
void read_value(Reader& r, std::int32_t& v) {
  v = static_cast<std::int32_t>(r.read_signed(std::numeric_limits<std::int32_t>::min(),
                                              std::numeric_limits<std::int32_t>::max(), "i32"));
}
void read_value(Reader& r, std::int64_t& v) {
  v = r.read_signed(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "i64");
}
void read_value(Reader& r, std::uint8_t& v) { v = static_cast<std::uint8_t>(r.read_unsigned(0xFF, "u8")); }
void read_value(Reader& r, std::uint16_t& v) { v = static_cast<std::uint16_t>(r.read_unsigned(0xFFFF, "u16")); }
void read_value(Reader& r, std::uint32_t& v) {
  v = static_cast<std::uint32_t>(r.read_unsigned(0xFFFFFFFFu, "u32"));
}
void read_value(Reader& r, std::uint64_t& v) { v = r.read_unsigned(std::numeric_limits<std::uint64_t>::max(), "u64"); }
void read_value(Reader& r, double& v) { v = r.read_double(); }
void read_value(Reader& r, nlohmann::json& v) { r.read_json(v); }
void read_value(Reader& r, nlohmann::ordered_json& v) { r.read_json(v); }

std::size_t likely_more_elements(const Reader& r, std::size_t first_start, std::size_t element_size) {
  const std::size_t length = r.position() - first_start;
  if (length == 0 || r.parsed()) return 0;
  const std::size_t more = r.remaining() / (length + 1);  // each with its comma
  constexpr std::size_t kMostElements = std::size_t{1} << 20;
  if (more < 4 || more > kMostElements || more * element_size > 4 * r.remaining()) return 0;
  return more;
}

void read_array(Reader& r, void* ctx, void (*element)(Reader&, void* ctx)) {
  r.array_begin("a sequence");
  std::size_t i = 0;
  for (bool first = true; r.array_next(first); first = false) {
    try {
      element(r, ctx);
    } catch (Failure& f) {
      add_segment(f, index_segment(i));
      throw;
    }
    ++i;
  }
}

void read_map(Reader& r, void* ctx, void (*entry)(Reader&, void* ctx, std::string&& key)) {
  r.object_begin("a map");
  std::string key;
  for (bool first = true; r.object_next_key(first, key); first = false) {
    std::string k = key;
    r.object_colon();
    try {
      entry(r, ctx, std::move(k));
    } catch (Failure& f) {
      add_segment(f, key);
      throw;
    }
  }
}

// ---- enumerations ---------------------------------------------------------------------------

std::string expected_list(const std::string_view* texts, std::size_t count) {
  if (count == 0) return "there are no variants";
  if (count == 1) return "`" + std::string(texts[0]) + "`";
  if (count == 2) return "`" + std::string(texts[0]) + "` or `" + std::string(texts[1]) + "`";
  std::string out = "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += "`";
    out += texts[i];
    out += "`";
  }
  return out;
}

namespace {
std::size_t enum_index(Reader& r, const EnumInfo& info, const std::string& text) {
  for (std::size_t i = 0; i < info.count; ++i)
    if (info.texts[i] == text) return i;
  r.data_error("unknown variant `" + text + "`, expected " + expected_list(info.texts, info.count));
}
}  // namespace

std::size_t read_enum(Reader& r, const EnumInfo& info) {
  char c = r.peek_class();
  if (c == '"') return enum_index(r, info, r.read_string());
  if (c == '{') {
    if (r.parsed()) {
      // Count the keys first: a parsed map must hold exactly one.
      auto mark = r.mark();
      r.object_begin("string or map");
      std::string key;
      std::size_t keys = 0;
      for (bool first = true; r.object_next_key(first, key); first = false) {
        r.object_colon();
        r.skip_value();
        ++keys;
      }
      if (keys != 1) r.data_error("invalid value: map, expected map with a single key");
      r.reset(mark);
    }
    r.object_begin("string or map");
    std::string key;
    if (!r.object_next_key(true, key)) r.syntax_error("expected value");
    std::size_t index = enum_index(r, info, key);
    r.object_colon();
    r.read_unit();
    std::string extra;
    if (r.object_next_key(false, extra)) r.syntax_error("expected value");
    return index;
  }
  if (r.parsed()) r.wrong_type("string or map");
  if (c == '\0') r.syntax_error("EOF while parsing a value");
  r.syntax_error_at_next("expected value");
}

// ---- records --------------------------------------------------------------------------------

// The record reader's steps that look at the text directly.
struct ReaderAccess {
  // After '{' (first) or at the ',' before it: the key `name` in compact text, `"name":`, which is
  // then consumed. Anything else consumes nothing and is left to the full reading of the key.
  [[gnu::always_inline]] static bool take_likely_key(Reader& r, bool first, std::string_view name) {
    const char* data = r.text_.data();
    const std::size_t size = r.text_.size();
    std::size_t p = r.pos_;
    if (!first) {
      if (p >= size || data[p] != ',') return false;
      ++p;
    }
    const std::size_t n = name.size();
    if (size - p < n + 3 || data[p] != '"' || data[p + n + 1] != '"' || data[p + n + 2] != ':' ||
        !same_text(std::string_view(data + p + 1, n), name))
      return false;
    r.pos_ = p + n + 3;
    return true;
  }
  // The same, the text seen in place (for a value that keeps its own copy).
  [[gnu::always_inline]] static bool take_plain_view(Reader& r, std::string_view& out) {
    r.skip_ws();
    const char* data = r.text_.data();
    const std::size_t size = r.text_.size();
    const std::size_t open = r.pos_;
    if (open >= size || data[open] != '"') return false;
    const std::size_t run = plain_run_end_at(data, open + 1, size);
    if (run >= size || data[run] != '"') return false;
    out = std::string_view(data + open + 1, run - open - 1);
    r.pos_ = run + 1;
    return true;
  }
  // A null written in full: consumed, true. Anything else (a fault included) consumes nothing but
  // white space and is left to the full reader.
  static bool take_plain_null(Reader& r) {
    r.skip_ws();
    if (r.text_.size() - r.pos_ < 4 || std::memcmp(r.text_.data() + r.pos_, "null", 4) != 0) return false;
    r.pos_ += 4;
    return true;
  }
  // Reader::take_plain_string with the run's scan inlined.
  [[gnu::always_inline]] static bool take_plain_string(Reader& r, std::string& out) {
    std::string_view seen;
    if (!take_plain_view(r, seen)) return false;
    out.assign(seen);
    return true;
  }
  // The usual integer value in one step: after white space, an optional minus and 1 to
  // `max_digits` digits (no leading zero) that end before the text does, followed by neither
  // another digit nor a fraction or exponent. Anything else consumes nothing but the white space,
  // and the full reader follows, with its own refusals.
  static bool take_short_int(Reader& r, std::int64_t& out, int max_digits) {
    r.skip_ws();
    const char* data = r.text_.data();
    const std::size_t size = r.text_.size();
    std::size_t i = r.pos_;
    const bool negative = i < size && data[i] == '-';
    if (negative) ++i;
    const std::size_t first = i;
    std::uint64_t v = 0;
    while (i < size && i - first < static_cast<std::size_t>(max_digits)) {
      const unsigned d = static_cast<unsigned char>(data[i]) - static_cast<unsigned>('0');
      if (d > 9) break;
      v = v * 10 + d;
      ++i;
    }
    if (i == first || i >= size || (data[first] == '0' && i - first > 1)) return false;
    const char next = data[i];
    if ((next >= '0' && next <= '9') || next == '.' || next == 'e' || next == 'E') return false;
    out = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
    r.pos_ = i;
    return true;
  }
};

RecordInfo::RecordInfo(std::string_view n, std::initializer_list<FieldInfo> f)
    : name(n), expected("struct " + std::string(n)), fields(f) {
  std::vector<std::string_view> keys;
  for (const auto& field : fields) {
    if (field.flags & kFlatten) {
      has_flatten = true;
      continue;
    }
    keys.push_back(field.name);
    if (!field.alias.empty()) keys.push_back(field.alias);
  }
  for (std::string_view key : keys)
    for (char ch : key) {
      auto c = static_cast<unsigned char>(ch);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) plain_names = false;
    }
  std::sort(keys.begin(), keys.end());
  distinct_keys = std::adjacent_find(keys.begin(), keys.end()) == keys.end();
  if (!has_flatten && fields.size() <= 64) {
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (!(fields[i].flags & (kOptional | kDefault))) required_bits |= std::uint64_t{1} << i;
  }
}

namespace {

// One accepted key of a record, flattened records included.
struct Slot {
  const FieldInfo* field;
  void* target;
};

// Which of a record's fields were given: bits in a word for the usual record, a vector for one
// of more than 64 fields (flattened ones counted).
class Seen {
 public:
  explicit Seen(std::size_t n) {
    if (n > 64) many_ = std::make_unique<bool[]>(n);
  }
  bool test(std::size_t i) const { return many_ ? many_[i] : ((few_ >> i) & 1u) != 0; }
  void set(std::size_t i) {
    if (many_) many_[i] = true;
    else few_ |= std::uint64_t{1} << i;
  }
  // Every field of `bits` was given (records of at most 64 fields).
  bool has_all(std::uint64_t bits) const { return !many_ && (few_ & bits) == bits; }

 private:
  std::uint64_t few_ = 0;
  std::unique_ptr<bool[]> many_;
};

// find_field for a record without flattened fields, whose keys all differ: the search starts
// after the field found last, since keys mostly come in the order the record declares them.
bool find_direct_field(const RecordInfo& info, void* record, std::string_view key, std::size_t& next,
                       std::size_t& index, Slot& out) {
  const std::size_t n = info.fields.size();
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t i = next + k;
    if (i >= n) i -= n;
    const FieldInfo& f = info.fields[i];
    if (same_text(f.name, key) || (!f.alias.empty() && same_text(f.alias, key))) {
      out = {&f, record};
      index = i;
      next = i + 1 == n ? 0 : i + 1;
      return true;
    }
  }
  return false;
}

// Finds the field of `key` among the record's fields (and those of its flattened records);
// `index` counts fields in the order of the flat table.
bool find_field(const RecordInfo& info, void* record, std::string_view key, std::size_t& index, Slot& out) {
  for (const auto& f : info.fields) {
    if (f.flags & kFlatten) {
      if (find_field(f.nested(), f.locate(record), key, index, out)) return true;
      continue;
    }
    if (f.name == key || (!f.alias.empty() && f.alias == key)) {
      out = {&f, record};
      return true;
    }
    ++index;
  }
  return false;
}

std::size_t flat_count(const RecordInfo& info) {
  std::size_t n = 0;
  for (const auto& f : info.fields) n += (f.flags & kFlatten) ? flat_count(f.nested()) : 1;
  return n;
}

// After the object: settles the fields never given, in declaration order.
void settle(Reader& r, const RecordInfo& info, void* record, const Seen& seen, std::size_t& index) {
  for (const auto& f : info.fields) {
    if (f.flags & kFlatten) {
      settle(r, f.nested(), f.locate(record), seen, index);
      continue;
    }
    if (!seen.test(index) && !(f.flags & (kOptional | kDefault)))
      r.data_error("missing field `" + std::string(f.name) + "`");
    ++index;
  }
}

template <class M>
[[gnu::always_inline]] inline M* member_at(const FieldInfo& f, void* record) {
  return reinterpret_cast<M*>(static_cast<char*>(record) + f.member_offset);
}

// A field's value: a plain string or a short integer straight into its member, everything else
// through its reader.
inline void read_field(Reader& r, const FieldInfo& f, void* record) {
  switch (f.kind) {
    case FieldKind::string:
      if (ReaderAccess::take_plain_string(r, *member_at<std::string>(f, record))) return;
      break;
    case FieldKind::optional_string: {
      auto& member = *member_at<std::optional<std::string>>(f, record);
      if (ReaderAccess::take_plain_null(r)) {
        member.reset();
        return;
      }
      if (!member) member.emplace();
      if (ReaderAccess::take_plain_string(r, *member)) return;
      break;
    }
    case FieldKind::short_text: {
      std::string_view text;
      if (ReaderAccess::take_plain_view(r, text)) {
        member_at<ShortText>(f, record)->assign(text);
        return;
      }
      break;
    }
    case FieldKind::optional_short_text: {
      auto& member = *member_at<std::optional<ShortText>>(f, record);
      if (ReaderAccess::take_plain_null(r)) {
        member.reset();
        return;
      }
      std::string_view text;
      if (ReaderAccess::take_plain_view(r, text)) {
        if (member) member->assign(text);
        else member.emplace(text);
        return;
      }
      break;
    }
    case FieldKind::i32: {
      std::int64_t v;
      if (ReaderAccess::take_short_int(r, v, 9)) {
        *member_at<std::int32_t>(f, record) = static_cast<std::int32_t>(v);
        return;
      }
      break;
    }
    case FieldKind::optional_i32: {
      std::int64_t v;
      if (ReaderAccess::take_short_int(r, v, 9)) {
        *member_at<std::optional<std::int32_t>>(f, record) = static_cast<std::int32_t>(v);
        return;
      }
      break;
    }
    case FieldKind::i64: {
      std::int64_t v;
      if (ReaderAccess::take_short_int(r, v, 18)) {
        *member_at<std::int64_t>(f, record) = v;
        return;
      }
      break;
    }
    case FieldKind::optional_i64: {
      std::int64_t v;
      if (ReaderAccess::take_short_int(r, v, 18)) {
        *member_at<std::optional<std::int64_t>>(f, record) = v;
        return;
      }
      break;
    }
    case FieldKind::other:
      break;
  }
  f.read(r, record);
}

// Flattened: the key test, the colon and the plain string value of each key are inlined into the
// loop over the keys, which took a fifth off the reading of a list of records.
[[gnu::flatten]] void read_object_form(Reader& r, const RecordInfo& info, void* record, std::string_view expected,
                      std::string_view skip_key) {
  r.object_begin(expected);
  const bool direct = !info.has_flatten && info.distinct_keys;
  Seen seen(info.has_flatten ? flat_count(info) : info.fields.size());
  std::string_view key;
  std::string scratch;
  std::size_t next = 0;
  // Keys mostly come in the declared order: the field after the last one found is tried first.
  const bool guess = direct && info.plain_names && !info.fields.empty();
  bool is_likely = false;
  auto next_key = [&](bool first) {
    return guess ? r.object_next_key_likely(first, info.fields[next].name, key, scratch, is_likely)
                 : r.object_next_key_view(first, key, scratch);
  };
  const bool fast = guess && skip_key.empty();
  // The table in locals: the record's bytes are written through char pointers, which the compiler
  // must otherwise assume may change the table, and load it again for every key.
  const FieldInfo* const fields = info.fields.data();
  const std::size_t field_count = info.fields.size();
  for (bool first = true;; first = false) {
    // The usual key: the one declared next, not given before, in compact text with its colon.
    if (fast && !seen.test(next) && ReaderAccess::take_likely_key(r, first, fields[next].name)) {
      const std::size_t i = next;
      next = i + 1 == field_count ? 0 : i + 1;
      seen.set(i);
      try {
        read_field(r, fields[i], record);
      } catch (Failure& f) {
        add_segment(f, std::string(fields[i].name));
        throw;
      }
      continue;
    }
    if (!next_key(first)) break;
    std::size_t index = 0;
    Slot slot{};
    bool known;
    if (is_likely && (skip_key.empty() || key != skip_key)) {
      known = true;
      index = next;
      slot = {&info.fields[index], record};
      next = index + 1 == info.fields.size() ? 0 : index + 1;
    } else {
      known = (skip_key.empty() || key != skip_key) &&
              (direct ? find_direct_field(info, record, key, next, index, slot)
                      : find_field(info, record, key, index, slot));
    }
    if (known && seen.test(index)) r.data_error("duplicate field `" + std::string(slot.field->name) + "`");
    r.object_colon();
    try {
      if (known) {
        seen.set(index);
        read_field(r, *slot.field, slot.target);
      } else {
        r.skip_value();
      }
    } catch (Failure& f) {
      add_segment(f, std::string(key));
      throw;
    }
  }
  if (direct && seen.has_all(info.required_bits)) return;  // nothing missing
  std::size_t index = 0;
  settle(r, info, record, seen, index);
}

std::string length_expectation(std::string_view expected, std::size_t n) {
  return std::string(expected) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

void read_array_form(Reader& r, const RecordInfo& info, void* record, std::string_view expected) {
  r.array_begin(expected);
  const std::size_t n = info.fields.size();
  bool ended = false;
  for (std::size_t i = 0; i < n; ++i) {
    const FieldInfo& f = info.fields[i];
    if (!ended && !r.array_next(i == 0)) ended = true;
    if (ended) {
      bool may_leave_off = (f.flags & kDefault) || ((f.flags & kOptional) && (f.flags & kLeaveOff));
      if (!may_leave_off)
        r.data_error("invalid length " + std::to_string(i) + ", expected " + length_expectation(expected, n));
      continue;
    }
    try {
      read_field(r, f, record);
    } catch (Failure& fail) {
      add_segment(fail, index_segment(i));
      throw;
    }
  }
  if (ended) return;
  r.array_end_exact(n, n == 0);
}

}  // namespace

void read_record(Reader& r, const RecordInfo& info, void* record, std::string_view expected,
                 std::string_view skip_key) {
  std::string_view exp = expected.empty() ? std::string_view(info.expected) : expected;
  char c = r.peek_class();
  if (c == '[' && !info.has_flatten) {
    read_array_form(r, info, record, exp);
    return;
  }
  read_object_form(r, info, record, exp, skip_key);
}

// ---- tagged records -------------------------------------------------------------------------

void read_tagged(Reader& r, const TaggedInfo& info, void* record) {
  const std::string expected = "internally tagged enum " + info.name;
  EnumInfo tags{info.name, info.texts.data(), info.texts.size()};
  char c = r.peek_class();
  if (c == '[') {
    r.array_begin(expected);
    if (!r.array_next(true)) r.data_error("invalid length 0, expected " + expected);
    std::size_t which;
    try {
      which = read_enum(r, tags);
    } catch (Failure& f) {
      add_segment(f, "[0]");
      throw;
    }
    const auto& alt = info.alternatives[which];
    const RecordInfo& ri = alt.info();
    void* target = alt.emplace(record);
    const std::size_t n = ri.fields.size();
    bool ended = false;
    for (std::size_t i = 0; i < n; ++i) {
      const FieldInfo& f = ri.fields[i];
      if (!ended && !r.array_next(false)) ended = true;
      if (ended) {
        bool may_leave_off = (f.flags & kDefault) || ((f.flags & kOptional) && (f.flags & kLeaveOff));
        if (!may_leave_off)
          r.data_error("invalid length " + std::to_string(i) + ", expected " + length_expectation(alt.expected, n));
        continue;
      }
      try {
        read_field(r, f, target);
      } catch (Failure& fail) {
        add_segment(fail, index_segment(i + 1));
        throw;
      }
    }
    if (!ended) r.array_end_exact(n + 1, false);
    return;
  }
  // Object form: find the tag wherever it stands, then read the kind's fields from the start.
  auto mark = r.mark();
  r.object_begin(expected);
  std::string key;
  std::optional<std::size_t> which;
  for (bool first = true; r.object_next_key(first, key); first = false) {
    if (key == info.tag) {
      if (which) r.data_error("duplicate field `" + info.tag + "`");
      r.object_colon();
      try {
        which = read_enum(r, tags);
      } catch (Failure& f) {
        add_segment(f, key);
        throw;
      }
    } else {
      r.object_colon();
      try {
        r.skip_value();
      } catch (Failure& f) {
        add_segment(f, key);
        throw;
      }
    }
  }
  if (!which) r.data_error("missing field `" + info.tag + "`");
  auto end = r.mark();
  r.reset(mark);
  const auto& alt = info.alternatives[*which];
  read_object_form(r, alt.info(), alt.emplace(record), alt.expected, info.tag);
  r.reset(end);
}

// ---- whole texts --------------------------------------------------------------------------

std::optional<ReadError> read_into(std::string_view text, ReadMode mode, void* out, void (*read)(Reader&, void*)) {
  Reader r(text, mode == ReadMode::parsed ? Source::parsed : Source::text);
  try {
    read(r, out);
    r.expect_end();
    return std::nullopt;
  } catch (Failure& f) {
    ReadError e;
    e.syntax = f.syntax;
    e.refusal = f.refusal;
    e.message = std::move(f.message);
    e.path = join_path(f.path);
    if (mode != ReadMode::parsed) {
      e.positioned = true;
      std::size_t pos = std::min(f.position, text.size());
      std::size_t line = 1, line_start = 0;
      for (std::size_t i = 0; i < pos; ++i)
        if (text[i] == '\n') {
          ++line;
          line_start = i + 1;
        }
      e.line = line;
      e.column = pos - line_start;
    }
    return e;
  }
}

}  // namespace quorel::wire
