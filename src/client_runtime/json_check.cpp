// A check that a text is exactly one JSON value (RFC 8259, UTF-8), without building it: forwarded
// answers of several megabytes are passed on as they came, so the check is all the reading they
// get and must cost little next to the transfer.
#include "client_runtime/runtime.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

namespace quorel::client_runtime {

namespace {

struct JsonScan {
  const unsigned char* p;
  const unsigned char* end;

  void ws() {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
  }
  static bool cont(unsigned char c) { return (c & 0xC0) == 0x80; }
  static int hex(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // Four hex digits after "\u"; the code unit, or -1.
  long unit() {
    if (end - p < 4) return -1;
    long v = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex(p[i]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    p += 4;
    return v;
  }
  // One UTF-8 character of two or more bytes starting at p.
  bool utf8() {
    const unsigned char c = *p;
    std::ptrdiff_t left = end - p;
    auto ok = [&](int n, unsigned char lo, unsigned char hi) {
      if (left < n || p[1] < lo || p[1] > hi) return false;
      for (int i = 2; i < n; ++i)
        if (!cont(p[i])) return false;
      p += n;
      return true;
    };
    if (c >= 0xC2 && c <= 0xDF) return ok(2, 0x80, 0xBF);
    if (c == 0xE0) return ok(3, 0xA0, 0xBF);
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return ok(3, 0x80, 0xBF);
    if (c == 0xED) return ok(3, 0x80, 0x9F);
    if (c == 0xF0) return ok(4, 0x90, 0xBF);
    if (c >= 0xF1 && c <= 0xF3) return ok(4, 0x80, 0xBF);
    if (c == 0xF4) return ok(4, 0x80, 0x8F);
    return false;
  }
  bool string() {
    if (p == end || *p != '"') return false;
    ++p;
    for (;;) {
      // The common run of plain ASCII, eight bytes at a time while none of them is a quote, a
      // backslash, a control character or the start of a longer character.
      while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
        const std::uint64_t quote = w ^ (ones * '"'), slash = w ^ (ones * '\\');
        const std::uint64_t special = ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | (w - ones * 0x20) | w;
        if (special & highs) break;
        p += 8;
      }
      while (p < end && *p >= 0x20 && *p < 0x80 && *p != '"' && *p != '\\') ++p;
      if (p == end) return false;
      const unsigned char c = *p;
      if (c == '"') {
        ++p;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        if (!utf8()) return false;
        continue;
      }
      ++p;  // the backslash
      if (p == end) return false;
      const unsigned char e = *p++;
      if (e == 'u') {
        long u = unit();
        if (u < 0) return false;
        if (u >= 0xDC00 && u <= 0xDFFF) return false;
        if (u >= 0xD800 && u <= 0xDBFF) {
          if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return false;
          p += 2;
          long low = unit();
          if (low < 0xDC00 || low > 0xDFFF) return false;
        }
      } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
        return false;
      }
    }
  }
  bool digits() {
    const unsigned char* start = p;
    while (p < end && *p >= '0' && *p <= '9') ++p;
    return p > start;
  }
  bool number() {
    if (p < end && *p == '-') ++p;
    if (p == end) return false;
    if (*p == '0') {
      ++p;
    } else if (!digits()) {
      return false;
    }
    if (p < end && *p == '.') {
      ++p;
      if (!digits()) return false;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p < end && (*p == '+' || *p == '-')) ++p;
      if (!digits()) return false;
    }
    return true;
  }
  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end - p) < word.size()) return false;
    for (char c : word)
      if (*p++ != static_cast<unsigned char>(c)) return false;
    return true;
  }
  // After '{' and white space: a key, its colon and the white space before its value.
  bool key() {
    if (!string()) return false;
    ws();
    if (p == end || *p != ':') return false;
    ++p;
    ws();
    return true;
  }
};

}  // namespace

bool is_one_json_value(std::string_view text) {
  JsonScan s{reinterpret_cast<const unsigned char*>(text.data()),
             reinterpret_cast<const unsigned char*>(text.data()) + text.size()};
  std::vector<unsigned char> open;  // '[' or '{' of each container not yet closed
  s.ws();
  for (;;) {
    // A value starts here.
    if (s.p == s.end) return false;
    bool scalar_done = true;
    switch (*s.p) {
      case '{':
        ++s.p;
        s.ws();
        if (s.p < s.end && *s.p == '}') {
          ++s.p;
        } else {
          open.push_back('{');
          if (!s.key()) return false;
          scalar_done = false;
        }
        break;
      case '[':
        ++s.p;
        s.ws();
        if (s.p < s.end && *s.p == ']') {
          ++s.p;
        } else {
          open.push_back('[');
          scalar_done = false;
        }
        break;
      case '"':
        if (!s.string()) return false;
        break;
      case 't':
        if (!s.literal("true")) return false;
        break;
      case 'f':
        if (!s.literal("false")) return false;
        break;
      case 'n':
        if (!s.literal("null")) return false;
        break;
      default:
        if (!s.number()) return false;
    }
    if (!scalar_done) continue;
    // A value ended: close containers, or move on to the next element.
    for (;;) {
      s.ws();
      if (open.empty()) return s.p == s.end;
      if (s.p == s.end) return false;
      const unsigned char c = *s.p++;
      if (c == ',') {
        s.ws();
        if (open.back() == '{' && !s.key()) return false;
        break;
      }
      if ((c == ']' && open.back() == '[') || (c == '}' && open.back() == '{')) {
        open.pop_back();
        continue;
      }
      return false;
    }
  }
}

}  // namespace quorel::client_runtime
