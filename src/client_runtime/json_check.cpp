// A check that a text is exactly one JSON value (RFC 8259, UTF-8), without building it. Forwarded
// answers of several megabytes are passed on as they came, so the check is all the reading they
// get; it runs on the pieces of the body as they arrive, while the rest is still on the way.
//
// It works in two passes. The first reads the text in blocks of 64 bytes and turns each into bit
// masks (quotes, backslashes, white space, brackets and separators, control bytes): from them it
// knows which bytes are inside strings, refuses control bytes there, checks every escape, and
// notes where each token begins (a bracket, comma or colon outside strings, an opening quote, the
// first byte of a number or literal). UTF-8 is checked beside it, sixteen ASCII bytes at a time.
// The grammar then walks the token starts found in each piece and reads each number and literal.
// Per-byte work is left to the few places that need it.
#include "client_runtime/runtime.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorel::client_runtime {

namespace {

constexpr std::size_t kBlock = 64;
// Bytes a block needs beyond its end before it is scanned: the longest escape (a surrogate pair,
// twelve bytes) that begins at the block's last byte.
constexpr std::size_t kLookahead = 16;
// Blocks scanned before their tokens go through the grammar.
constexpr int kBlocksPerRound = 128;
// The token list kept for the next check on the same thread, up to this many entries.
constexpr std::size_t kKeptTokens = std::size_t{1} << 14;

thread_local std::vector<std::size_t> spare_tokens;

struct Masks {
  std::uint64_t quote = 0, backslash = 0, space = 0, op = 0, control = 0;
};

#if defined(__SSE2__)
std::uint64_t bits16(__m128i m) { return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(m)) & 0xffffu); }

Masks classify(const unsigned char* p) {
  Masks m;
  const __m128i quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\'), blank = _mm_set1_epi8(' '),
                tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'),
                colon = _mm_set1_epi8(':'), comma = _mm_set1_epi8(','), low31 = _mm_set1_epi8(0x1f);
  // '[' ']' '{' '}' differ only in bit 5 (0x20): 0x5b/0x7b and 0x5d/0x7d.
  const __m128i fold = _mm_set1_epi8(0x20), open = _mm_set1_epi8(0x7b), close = _mm_set1_epi8(0x7d);
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const int shift = 16 * i;
    m.quote |= bits16(_mm_cmpeq_epi8(v, quote)) << shift;
    m.backslash |= bits16(_mm_cmpeq_epi8(v, slash)) << shift;
    m.space |= bits16(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, blank), _mm_cmpeq_epi8(v, tab)),
                                   _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))))
               << shift;
    const __m128i folded = _mm_or_si128(v, fold);
    m.op |= bits16(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(folded, open), _mm_cmpeq_epi8(folded, close)),
                                _mm_or_si128(_mm_cmpeq_epi8(v, colon), _mm_cmpeq_epi8(v, comma))))
            << shift;
    m.control |= bits16(_mm_cmpeq_epi8(_mm_max_epu8(v, low31), low31)) << shift;
  }
  return m;
}

// Bit i set when byte i of the sixteen is not ASCII.
unsigned high16(const unsigned char* p) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}
#else
Masks classify(const unsigned char* p) {
  Masks m;
  for (std::size_t i = 0; i < kBlock; ++i) {
    const unsigned char c = p[i];
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (c == '"') m.quote |= bit;
    if (c == '\\') m.backslash |= bit;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') m.space |= bit;
    if (c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ',') m.op |= bit;
    if (c < 0x20) m.control |= bit;
  }
  return m;
}

unsigned high16(const unsigned char* p) {
  unsigned bits = 0;
  for (int i = 0; i < 16; ++i) bits |= static_cast<unsigned>(p[i] >> 7) << i;
  return bits;
}
#endif

// Bit i set when an odd number of bits at or below i are set: the bytes from an opening quote up
// to (not including) its closing one.
std::uint64_t prefix_xor(std::uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the four hex digits at `at`, or -1 (also when the text ends before them).
long code_unit(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return -1;
  long v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int h = hex_digit(static_cast<unsigned char>(s[at + i]));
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

// A byte that continues a number or literal: anything but white space, a bracket, a separator or
// a quote.
bool scalar_byte(unsigned char c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '\r': case '{': case '}': case '[': case ']': case ':': case ',': case '"':
      return false;
    default: return true;
  }
}

enum class Scalar { ok, bad, more };

// The number or literal that begins at `at`, read to the end of its run of bytes; `more` when the
// run reaches the end of a text that is not whole yet.
Scalar read_scalar(std::string_view s, std::size_t at, bool final) {
  const auto* const p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t q = at;
  const unsigned char c = p[q];
  if (c == 't' || c == 'f' || c == 'n') {
    const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
    for (char w : word) {
      if (q == n) return final ? Scalar::bad : Scalar::more;
      if (p[q] != static_cast<unsigned char>(w)) return Scalar::bad;
      ++q;
    }
  } else {
    auto digits = [&] {
      const std::size_t start = q;
      while (q < n && p[q] >= '0' && p[q] <= '9') ++q;
      return q > start;
    };
    if (p[q] == '-') ++q;
    if (q < n && p[q] == '0') {
      ++q;
    } else if (!digits()) {
      return q == n && !final ? Scalar::more : Scalar::bad;
    }
    if (q < n && p[q] == '.') {
      ++q;
      if (!digits()) return q == n && !final ? Scalar::more : Scalar::bad;
    }
    if (q < n && (p[q] == 'e' || p[q] == 'E')) {
      ++q;
      if (q < n && (p[q] == '+' || p[q] == '-')) ++q;
      if (!digits()) return q == n && !final ? Scalar::more : Scalar::bad;
    }
  }
  if (q == n) return final ? Scalar::ok : Scalar::more;
  return scalar_byte(p[q]) ? Scalar::bad : Scalar::ok;
}

}  // namespace

JsonCheck::JsonCheck() { tokens_.swap(spare_tokens); }

JsonCheck::~JsonCheck() {
  if (tokens_.capacity() <= kKeptTokens && tokens_.capacity() > spare_tokens.capacity()) tokens_.swap(spare_tokens);
}

void JsonCheck::scan_block(std::string_view text, const unsigned char* block, std::size_t base) {
  const Masks m = classify(block);

  // Which bytes a backslash escapes; a backslash that is itself escaped escapes nothing.
  std::uint64_t escaped = escaped_;
  std::uint64_t escapes = 0;  // the backslashes that begin an escape
  escaped_ = 0;
  for (std::uint64_t b = m.backslash; b != 0; b &= b - 1) {
    const int i = std::countr_zero(b);
    if ((escaped >> i) & 1) continue;
    escapes |= std::uint64_t{1} << i;
    if (i == 63) {
      escaped_ = 1;
    } else {
      escaped |= std::uint64_t{1} << (i + 1);
    }
  }

  const std::uint64_t quotes = m.quote & ~escaped;
  const std::uint64_t in_string = prefix_xor(quotes) ^ in_string_;
  in_string_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(in_string) >> 63);
  if (m.control & in_string) {
    failed_ = true;
    return;
  }

  // The escapes inside strings (one outside is a stray byte the grammar refuses).
  for (std::uint64_t e = escapes & in_string; e != 0; e &= e - 1) {
    const std::size_t at = base + static_cast<std::size_t>(std::countr_zero(e));
    if (at + 1 == skip_escape_) continue;  // the low half of a pair checked with its high half
    if (at + 1 >= text.size()) {
      failed_ = true;
      return;
    }
    const unsigned char c = static_cast<unsigned char>(text[at + 1]);
    if (c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't') continue;
    const long u = c == 'u' ? code_unit(text, at + 2) : -1;
    if (u < 0 || (u >= 0xDC00 && u <= 0xDFFF)) {
      failed_ = true;
      return;
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      // A high surrogate must be followed at once by the escape of a low one.
      const long low = at + 8 <= text.size() && text[at + 6] == '\\' && text[at + 7] == 'u' ? code_unit(text, at + 8) : -1;
      if (low < 0xDC00 || low > 0xDFFF) {
        failed_ = true;
        return;
      }
      skip_escape_ = at + 7;
    }
  }

  const std::uint64_t scalar = ~(in_string | quotes | m.space | m.op);
  const std::uint64_t starts = (m.op & ~in_string) | (quotes & in_string) | (scalar & ~((scalar << 1) | in_scalar_));
  in_scalar_ = scalar >> 63;

  if (token_count_ + kBlock > tokens_.size()) tokens_.resize(std::max(tokens_.size() * 2, token_count_ + 4 * kBlock));
  std::size_t* const first = tokens_.data() + token_count_;
  std::size_t* out = first;
  for (std::uint64_t t = starts; t != 0; t &= t - 1) *out++ = base + static_cast<std::size_t>(std::countr_zero(t));
  token_count_ += static_cast<std::size_t>(out - first);
}

bool JsonCheck::check_utf8(std::string_view text, std::size_t limit, bool final) {
  const auto* const p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = utf8_pos_;
  while (i < limit) {
    if (i + 16 <= text.size()) {
      const unsigned high = high16(p + i);
      if (high == 0) {
        i += 16;
        continue;
      }
      i += static_cast<std::size_t>(std::countr_zero(high));
    }
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    unsigned char lo, hi;
    const int n = utf8_length(c, lo, hi);
    if (n == 0) return false;
    if (i + static_cast<std::size_t>(n) > text.size()) {
      if (final) return false;
      break;  // the rest of the character is still on the way
    }
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (int k = 2; k < n; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
    }
    i += static_cast<std::size_t>(n);
  }
  utf8_pos_ = std::max(utf8_pos_, std::min(i, text.size()));
  return true;
}

// The grammar over the token starts found so far, from where the last call stopped. Only a number
// or literal that may go on past the text read so far is left for the next call.
bool JsonCheck::run_grammar(std::string_view text, bool final) {
  const std::size_t* t = tokens_.data();
  const std::size_t* const end = t + token_count_;
  const char* const d = text.data();
  switch (want_) {
    case Want::value: goto value;
    case Want::first_in_array: goto first_in_array;
    case Want::first_in_object: goto first_in_object;
    case Want::key: goto key;
    case Want::colon: goto colon;
    case Want::after: goto after;
  }
value:
  if (t == end) {
    want_ = Want::value;
    goto out;
  }
  switch (d[*t]) {
    case '{':
      open_.push_back('{');
      ++t;
      goto first_in_object;
    case '[':
      open_.push_back('[');
      ++t;
      goto first_in_array;
    case '"':
      ++t;
      goto after;
    case '}': case ']': case ',': case ':':
      return false;
    default:
      switch (read_scalar(text, *t, final)) {
        case Scalar::bad: return false;
        case Scalar::more: want_ = Want::value; goto out;
        case Scalar::ok: break;
      }
      ++t;
      goto after;
  }
first_in_object:
  if (t == end) {
    want_ = Want::first_in_object;
    goto out;
  }
  if (d[*t] == '}') {
    ++t;
    open_.pop_back();
    goto after;
  }
  goto key;
first_in_array:
  if (t == end) {
    want_ = Want::first_in_array;
    goto out;
  }
  if (d[*t] == ']') {
    ++t;
    open_.pop_back();
    goto after;
  }
  goto value;
key:
  if (t == end) {
    want_ = Want::key;
    goto out;
  }
  if (d[*t] != '"') return false;
  ++t;
colon:
  if (t == end) {
    want_ = Want::colon;
    goto out;
  }
  if (d[*t] != ':') return false;
  ++t;
  goto value;
after:
  if (t == end) {
    want_ = Want::after;
    goto out;
  }
  if (open_.empty()) return false;  // something after the one value
  {
    const char c = d[*t];
    if (c == ',') {
      ++t;
      if (open_.back() == '{') goto key;
      goto value;
    }
    if ((c == '}' && open_.back() == '{') || (c == ']' && open_.back() == '[')) {
      ++t;
      open_.pop_back();
      goto after;
    }
  }
  return false;
out:
  const auto left = static_cast<std::size_t>(end - t);
  std::memmove(tokens_.data(), t, left * sizeof(std::size_t));
  token_count_ = left;
  return true;
}

JsonCheck::Result JsonCheck::advance(std::string_view text, bool final) {
  if (failed_) return Result::invalid;
  const auto* const base = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t keep_back = final ? 0 : kLookahead;
  // In rounds of a few kilobytes, so the token starts are read while they are still in cache.
  while (!failed_ && pos_ + kBlock + keep_back <= text.size()) {
    for (int i = 0; i < kBlocksPerRound && pos_ + kBlock + keep_back <= text.size(); ++i) {
      scan_block(text, base + pos_, pos_);
      pos_ += kBlock;
      if (failed_) return Result::invalid;
    }
    if (!check_utf8(text, pos_, final) || !run_grammar(text, final)) failed_ = true;
  }
  if (!failed_ && final && pos_ < text.size()) {
    // The last, short block, padded with white space.
    unsigned char last[kBlock];
    std::memset(last, ' ', kBlock);
    std::memcpy(last, base + pos_, text.size() - pos_);
    scan_block(text, last, pos_);
    pos_ = text.size();
  }
  if (!failed_ && !check_utf8(text, final ? text.size() : pos_, final)) failed_ = true;
  if (!failed_ && !run_grammar(text, final)) failed_ = true;
  if (failed_) return Result::invalid;
  if (!final) return Result::more;
  // One whole value, no string left open, no escape cut off by the end.
  if (in_string_ != 0 || escaped_ != 0 || token_count_ != 0 || want_ != Want::after || !open_.empty()) {
    failed_ = true;
    return Result::invalid;
  }
  return Result::valid;
}

bool is_one_json_value(std::string_view text) { return JsonCheck().advance(text, true) == JsonCheck::Result::valid; }

}  // namespace quorel::client_runtime
