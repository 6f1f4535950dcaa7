// A check that a text is exactly one JSON value (RFC 8259, UTF-8), without building it. Forwarded
// answers of several megabytes are passed on as they came, so the check is all the reading they
// get; it runs on the pieces of the body as they arrive, while the rest is still on the way.
#include "client_runtime/runtime.hpp"

#include <cstdint>
#include <cstring>

namespace quorel::client_runtime {

namespace {

bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of four hex digits at p, or -1.
long code_unit(const unsigned char* p) {
  long v = 0;
  for (int i = 0; i < 4; ++i) {
    int h = hex_digit(p[i]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// The length of the UTF-8 character whose lead byte is c (2 to 4), its second byte's range, or 0.
int utf8_length(unsigned char c, unsigned char& lo, unsigned char& hi) {
  lo = 0x80;
  hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c == 0xE0) lo = 0xA0;
  if (c == 0xED) hi = 0x9F;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c == 0xF0) lo = 0x90;
  if (c == 0xF4) hi = 0x8F;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

// Whether none of the eight bytes ends a plain ASCII run: no quote, backslash, control character
// or byte of a longer character among them.
bool plain_word(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  const std::uint64_t quote = w ^ (ones * '"'), slash = w ^ (ones * '\\');
  const std::uint64_t special = ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | (w - ones * 0x20) | w;
  return (special & highs) == 0;
}

}  // namespace

JsonCheck::Result JsonCheck::advance(std::string_view text, bool final) {
  if (failed_) return Result::invalid;
  const auto* const base = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* p = base + pos_;
  const unsigned char* const end = base + text.size();
  auto fail = [&] {
    failed_ = true;
    return Result::invalid;
  };
  // Out of text in the middle of something: wait for more, or fail at the end.
  auto short_of_text = [&](const unsigned char* resume) {
    pos_ = static_cast<std::size_t>(resume - base);
    return final ? fail() : Result::more;
  };
  for (;;) {
    if (in_string_) {
      for (;;) {
        while (end - p >= 8 && plain_word(p)) p += 8;
        while (p < end && *p >= 0x20 && *p < 0x80 && *p != '"' && *p != '\\') ++p;
        if (p == end) return short_of_text(p);
        const unsigned char c = *p;
        if (c == '"') {
          ++p;
          in_string_ = false;
          want_ = string_is_key_ ? Want::colon : Want::after_value;
          break;
        }
        if (c < 0x20) return fail();
        if (c >= 0x80) {
          unsigned char lo, hi;
          const int n = utf8_length(c, lo, hi);
          if (n == 0) return fail();
          if (end - p < n) return short_of_text(p);
          if (p[1] < lo || p[1] > hi) return fail();
          for (int i = 2; i < n; ++i)
            if (!is_cont(p[i])) return fail();
          p += n;
          continue;
        }
        // A backslash and its escape.
        if (end - p < 2) return short_of_text(p);
        const unsigned char e = p[1];
        if (e != 'u') {
          if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') return fail();
          p += 2;
          continue;
        }
        if (end - p < 6) return short_of_text(p);
        const long u = code_unit(p + 2);
        if (u < 0 || (u >= 0xDC00 && u <= 0xDFFF)) return fail();
        if (u >= 0xD800 && u <= 0xDBFF) {
          // A high surrogate must be followed at once by the escape of a low one.
          if (end - p < 12) {
            if (end - p >= 7 && p[6] != '\\') return fail();
            if (end - p >= 8 && p[7] != 'u') return fail();
            return short_of_text(p);
          }
          if (p[6] != '\\' || p[7] != 'u') return fail();
          const long low = code_unit(p + 8);
          if (low < 0xDC00 || low > 0xDFFF) return fail();
          p += 12;
          continue;
        }
        p += 6;
      }
    }
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    if (p == end) {
      pos_ = static_cast<std::size_t>(p - base);
      if (!final) return Result::more;
      if (want_ == Want::after_value && open_.empty()) return Result::valid;
      return fail();
    }
    const unsigned char c = *p;
    switch (want_) {
      case Want::first_in_array:
        if (c == ']') {
          ++p;
          open_.pop_back();
          want_ = Want::after_value;
        } else {
          want_ = Want::value;
        }
        break;
      case Want::first_in_object:
        if (c == '}') {
          ++p;
          open_.pop_back();
          want_ = Want::after_value;
        } else {
          want_ = Want::key;
        }
        break;
      case Want::key:
        if (c != '"') return fail();
        ++p;
        in_string_ = true;
        string_is_key_ = true;
        break;
      case Want::colon:
        if (c != ':') return fail();
        ++p;
        want_ = Want::value;
        break;
      case Want::after_value:
        if (open_.empty()) return fail();
        if (c == ',') {
          ++p;
          want_ = open_.back() == '{' ? Want::key : Want::value;
        } else if ((c == ']' && open_.back() == '[') || (c == '}' && open_.back() == '{')) {
          ++p;
          open_.pop_back();
        } else {
          return fail();
        }
        break;
      case Want::value:
        if (c == '{' || c == '[') {
          ++p;
          open_.push_back(c);
          want_ = c == '{' ? Want::first_in_object : Want::first_in_array;
        } else if (c == '"') {
          ++p;
          in_string_ = true;
          string_is_key_ = false;
        } else if (c == 't' || c == 'f' || c == 'n') {
          const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
          const auto have = static_cast<std::size_t>(end - p);
          if (std::memcmp(p, word.data(), std::min(have, word.size())) != 0) return fail();
          if (have < word.size()) return short_of_text(p);
          p += word.size();
          want_ = Want::after_value;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
          // A number ends only where something else begins: at the end of a piece it may go on.
          const unsigned char* q = p;
          auto digits = [&] {
            const unsigned char* start = q;
            while (q < end && *q >= '0' && *q <= '9') ++q;
            return q > start;
          };
          if (*q == '-') ++q;
          bool ok = q < end && (*q == '0' ? (++q, true) : digits());
          if (ok && q < end && *q == '.') {
            ++q;
            ok = digits();
          }
          if (ok && q < end && (*q == 'e' || *q == 'E')) {
            ++q;
            if (q < end && (*q == '+' || *q == '-')) ++q;
            ok = digits();
          }
          if (q == end && !final) return short_of_text(p);
          if (!ok) return fail();
          p = q;
          want_ = Want::after_value;
        } else {
          return fail();
        }
        break;
    }
  }
}

bool is_one_json_value(std::string_view text) { return JsonCheck().advance(text, true) == JsonCheck::Result::valid; }

}  // namespace quorel::client_runtime
