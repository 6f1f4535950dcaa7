// A check that a text is exactly one JSON value (RFC 8259, UTF-8), without building it. Forwarded
// answers of several megabytes are passed on as they came, so the check is all the reading they
// get; it runs on the pieces of the body as they arrive, while the rest is still on the way.
//
// It reads the text once, in blocks of 64 bytes, each turned into bit masks (quotes, backslashes,
// white space, brackets, colons, commas, control bytes, bytes outside ASCII). From them it knows
// which bytes are inside strings, refuses control bytes there and checks every escape, and finds
// where each token begins: a bracket, colon or comma outside strings, a string's opening quote, the
// first byte of a number or literal. The grammar is then a matter of which token may follow which:
// after "{" a key or "}", after a key ":", after ":" or "[" or a comma in an array a value, after a
// value "," or a closing bracket, after a comma in an object a key. The token after each token of
// a mask is found for all of them at once by one addition (the carry runs from each token through
// the bytes up to the next one), so the rules are a few operations a block, whatever the number of
// tokens; only the brackets (to match them and to know where objects and arrays are) and the
// numbers and literals (to read them) are looked at one by one. UTF-8 is checked only where a block
// holds bytes outside ASCII.
#include "client_runtime/runtime.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace quorel::client_runtime {

namespace {

constexpr std::size_t kBlock = 64;
// Bytes a block needs beyond its end before it is scanned: the longest escape (a surrogate pair,
// twelve bytes) that begins at the block's last byte.
constexpr std::size_t kLookahead = 16;

struct Masks {
  std::uint64_t quote = 0, backslash = 0, space = 0, open = 0, close = 0, colon = 0, comma = 0, control = 0,
                high = 0, digit = 0;
  // Where a block has bytes outside ASCII: the leads of two-byte characters (0xC2 to 0xDF) and the
  // continuation bytes (0x80 to 0xBF).
  std::uint64_t lead2 = 0, cont = 0;
};

#if defined(__SSE2__)
std::uint64_t bits16(__m128i m) { return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(m)) & 0xffffu); }

Masks classify_sse2(const unsigned char* p) {
  Masks m;
  const __m128i quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\'), colon = _mm_set1_epi8(':'),
                comma = _mm_set1_epi8(','), zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9), space = _mm_set1_epi8(0x20);
  // '[' and '{', ']' and '}' differ only in bit 5 (0x20): 0x5b/0x7b and 0x5d/0x7d.
  const __m128i fold = _mm_set1_epi8(0x20), open = _mm_set1_epi8(0x7b), close = _mm_set1_epi8(0x7d);
  __m128i v[4];
  for (int i = 0; i < 4; ++i) v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
  for (int i = 0; i < 4; ++i) {
    const int shift = 16 * i;
    m.quote |= bits16(_mm_cmpeq_epi8(v[i], quote)) << shift;
    m.backslash |= bits16(_mm_cmpeq_epi8(v[i], slash)) << shift;
    const __m128i folded = _mm_or_si128(v[i], fold);
    m.open |= bits16(_mm_cmpeq_epi8(folded, open)) << shift;
    m.close |= bits16(_mm_cmpeq_epi8(folded, close)) << shift;
    m.colon |= bits16(_mm_cmpeq_epi8(v[i], colon)) << shift;
    m.comma |= bits16(_mm_cmpeq_epi8(v[i], comma)) << shift;
    // A digit is a byte whose distance above '0' is at most 9 (as an unsigned byte).
    const __m128i above = _mm_sub_epi8(v[i], zero);
    m.digit |= bits16(_mm_cmpeq_epi8(_mm_min_epu8(above, nine), above)) << shift;
  }
  // White space and control bytes only in a block that has a byte of 0x20 or less; bytes outside
  // ASCII only in one that has any: most blocks of an answer have neither.
  const __m128i least = _mm_min_epu8(_mm_min_epu8(v[0], v[1]), _mm_min_epu8(v[2], v[3]));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(least, space), space)) != 0) {
    const __m128i tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), low31 = _mm_set1_epi8(0x1f);
    for (int i = 0; i < 4; ++i) {
      const int shift = 16 * i;
      m.space |= bits16(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v[i], space), _mm_cmpeq_epi8(v[i], tab)),
                                     _mm_or_si128(_mm_cmpeq_epi8(v[i], lf), _mm_cmpeq_epi8(v[i], cr))))
                 << shift;
      m.control |= bits16(_mm_cmpeq_epi8(_mm_max_epu8(v[i], low31), low31)) << shift;
    }
  }
  if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(v[0], v[1]), _mm_or_si128(v[2], v[3]))) != 0) {
    const __m128i top2 = _mm_set1_epi8(static_cast<char>(0xC0)), tail = _mm_set1_epi8(static_cast<char>(0x80)),
                  c2 = _mm_set1_epi8(static_cast<char>(0xC2)), span = _mm_set1_epi8(0x1D);
    for (int i = 0; i < 4; ++i) {
      const int shift = 16 * i;
      m.high |= bits16(v[i]) << shift;
      m.cont |= bits16(_mm_cmpeq_epi8(_mm_and_si128(v[i], top2), tail)) << shift;
      const __m128i lead = _mm_sub_epi8(v[i], c2);
      m.lead2 |= bits16(_mm_cmpeq_epi8(_mm_min_epu8(lead, span), lead)) << shift;
    }
  }
  return m;
}

[[gnu::target("avx2"), gnu::always_inline]] inline std::uint64_t bits64(__m256i lo, __m256i hi) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(lo))) |
         static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(hi))) << 32;
}

[[gnu::target("avx2"), gnu::always_inline]] inline std::uint64_t equal64(__m256i lo, __m256i hi, char c) {
  const __m256i x = _mm256_set1_epi8(c);
  return bits64(_mm256_cmpeq_epi8(lo, x), _mm256_cmpeq_epi8(hi, x));
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i blank32(__m256i v) {
  return _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(' ')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\t'))),
                         _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r'))));
}

// The same on a processor with AVX2, in two halves of 32 bytes: half the instructions. White
// space and control bytes are looked for one by one only in a block that has a byte of 0x20 or
// less, and bytes outside ASCII only in one that has any: most blocks of an answer have neither.
[[gnu::target("avx2")]] inline Masks classify_avx2(const unsigned char* p) {
  Masks m;
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  m.quote = equal64(a, b, '"');
  m.backslash = equal64(a, b, '\\');
  m.colon = equal64(a, b, ':');
  m.comma = equal64(a, b, ',');
  // '[' and '{', ']' and '}' differ only in bit 5 (0x20): 0x5b/0x7b and 0x5d/0x7d.
  const __m256i fold = _mm256_set1_epi8(0x20);
  const __m256i fa = _mm256_or_si256(a, fold), fb = _mm256_or_si256(b, fold);
  const __m256i open = _mm256_set1_epi8(0x7b), close = _mm256_set1_epi8(0x7d);
  m.open = bits64(_mm256_cmpeq_epi8(fa, open), _mm256_cmpeq_epi8(fb, open));
  m.close = bits64(_mm256_cmpeq_epi8(fa, close), _mm256_cmpeq_epi8(fb, close));
  // A digit is a byte whose distance above '0' is at most 9 (as an unsigned byte).
  const __m256i zero = _mm256_set1_epi8('0'), nine = _mm256_set1_epi8(9);
  const __m256i da = _mm256_sub_epi8(a, zero), db = _mm256_sub_epi8(b, zero);
  m.digit = bits64(_mm256_cmpeq_epi8(_mm256_min_epu8(da, nine), da), _mm256_cmpeq_epi8(_mm256_min_epu8(db, nine), db));
  const __m256i space = _mm256_set1_epi8(0x20);
  const __m256i least = _mm256_min_epu8(a, b);
  if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(least, space), space)) != 0) {
    m.space = bits64(blank32(a), blank32(b));
    const __m256i low31 = _mm256_set1_epi8(0x1f);
    m.control = bits64(_mm256_cmpeq_epi8(_mm256_max_epu8(a, low31), low31), _mm256_cmpeq_epi8(_mm256_max_epu8(b, low31), low31));
  }
  if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) != 0) {
    m.high = bits64(a, b);
    const __m256i top2 = _mm256_set1_epi8(static_cast<char>(0xC0)), tail = _mm256_set1_epi8(static_cast<char>(0x80));
    m.cont = bits64(_mm256_cmpeq_epi8(_mm256_and_si256(a, top2), tail), _mm256_cmpeq_epi8(_mm256_and_si256(b, top2), tail));
    const __m256i c2 = _mm256_set1_epi8(static_cast<char>(0xC2)), span = _mm256_set1_epi8(0x1D);
    const __m256i la = _mm256_sub_epi8(a, c2), lb = _mm256_sub_epi8(b, c2);
    m.lead2 = bits64(_mm256_cmpeq_epi8(_mm256_min_epu8(la, span), la), _mm256_cmpeq_epi8(_mm256_min_epu8(lb, span), lb));
  }
  return m;
}

// Asked once, before main (where the processor's description must be read first).
const bool kHaveAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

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
    if (c == '{' || c == '[') m.open |= bit;
    if (c == '}' || c == ']') m.close |= bit;
    if (c == ':') m.colon |= bit;
    if (c == ',') m.comma |= bit;
    if (c < 0x20) m.control |= bit;
    if (c >= 0x80) m.high |= bit;
    if (c >= '0' && c <= '9') m.digit |= bit;
    if (c >= 0x80 && c <= 0xBF) m.cont |= bit;
    if (c >= 0xC2 && c <= 0xDF) m.lead2 |= bit;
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

// Bits from..to of a block, both included (from <= to < 64).
std::uint64_t bit_range(unsigned from, unsigned to) { return (~std::uint64_t{0} << from) & (~std::uint64_t{0} >> (63 - to)); }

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

void JsonCheck::push(bool object) {
  if (depth_ % 64 == 0 && depth_ / 64 == open_.size()) open_.push_back(0);
  std::uint64_t& word = open_[depth_ / 64];
  const std::uint64_t bit = std::uint64_t{1} << (depth_ % 64);
  word = object ? (word | bit) : (word & ~bit);
  ++depth_;
}

// One block: its strings and escapes, its brackets, the order of its tokens (the first one against
// the last token of the blocks before), its numbers and literals, its UTF-8. False when the text is
// no JSON.
template <bool kAvx2>
[[gnu::always_inline]] inline bool JsonCheck::scan_block(std::string_view text, const unsigned char* block,
                                                         std::size_t base, bool final) {
#if defined(__SSE2__)
  const Masks m = kAvx2 ? classify_avx2(block) : classify_sse2(block);
#else
  const Masks m = classify(block);
#endif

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
  if (m.control & in_string) return false;

  // The escapes inside strings (one outside is a stray byte the grammar refuses).
  for (std::uint64_t e = escapes & in_string; e != 0; e &= e - 1) {
    const std::size_t at = base + static_cast<std::size_t>(std::countr_zero(e));
    if (at + 1 == skip_escape_) continue;  // the low half of a pair checked with its high half
    if (at + 1 >= text.size()) return false;
    const unsigned char c = static_cast<unsigned char>(text[at + 1]);
    if (c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't') continue;
    const long u = c == 'u' ? code_unit(text, at + 2) : -1;
    if (u < 0 || (u >= 0xDC00 && u <= 0xDFFF)) return false;
    if (u >= 0xD800 && u <= 0xDBFF) {
      // A high surrogate must be followed at once by the escape of a low one.
      const long low = at + 8 <= text.size() && text[at + 6] == '\\' && text[at + 7] == 'u' ? code_unit(text, at + 8) : -1;
      if (low < 0xDC00 || low > 0xDFFF) return false;
      skip_escape_ = at + 7;
    }
  }

  // UTF-8: nothing to do for ASCII; a block whose other bytes are all two-byte characters, each
  // lead followed by one continuation, is read from its masks (a lead at the block's end leaves
  // its continuation to the next block's first byte); any other is read byte by byte.
  if (m.high == 0 && utf8_carry_ == 0) {
    utf8_pos_ = std::max(utf8_pos_, std::min(base + kBlock, text.size()));
  } else if (utf8_pos_ <= base && (m.high & ~(m.lead2 | m.cont)) == 0 && m.cont == ((m.lead2 << 1) | utf8_carry_)) {
    utf8_carry_ = m.lead2 >> 63;
    utf8_pos_ = std::min(base + kBlock - utf8_carry_, text.size());
  } else {
    utf8_carry_ = 0;  // a lead left by the block before is read again from utf8_pos_
    if (!check_utf8(text, std::min(base + kBlock, text.size()), final)) return false;
  }

  // The tokens: brackets, colons and commas outside strings, opening quotes, and the first byte of
  // each run of other bytes (a number or literal, or a stray byte its reading refuses).
  const std::uint64_t outside = ~in_string;
  const std::uint64_t strings = quotes & in_string;
  const std::uint64_t open = m.open & outside, close = m.close & outside, colon = m.colon & outside,
                      comma = m.comma & outside;
  const std::uint64_t scalar = ~(in_string | quotes | m.space | m.open | m.close | m.colon | m.comma);
  const std::uint64_t scalars = scalar & ~((scalar << 1) | in_scalar_);
  in_scalar_ = scalar >> 63;
  const std::uint64_t tokens = open | close | colon | comma | strings | scalars;

  // The containers: each bracket matched, and which bytes lie in an object or an array (the state
  // before each byte: a bracket itself belongs to what encloses it, a closing one to what it ends).
  const int before = depth_ == 0 ? 0 : in_object() ? 1 : 2;  // at the block's start: none, object, array
  std::uint64_t in_objects = 0, in_arrays = 0, object_opens = 0;
  {
    int current = before;
    unsigned from = 0;
    for (std::uint64_t b = open | close; b != 0; b &= b - 1) {
      const auto at = static_cast<unsigned>(std::countr_zero(b));
      const std::uint64_t span = bit_range(from, at);
      if (current == 1) in_objects |= span;
      if (current == 2) in_arrays |= span;
      const unsigned char c = block[at];
      if (c == '{' || c == '[') {
        push(c == '{');
        if (c == '{') object_opens |= std::uint64_t{1} << at;
      } else {
        if (depth_ == 0 || (c == '}') != in_object()) return false;
        --depth_;
      }
      current = depth_ == 0 ? 0 : in_object() ? 1 : 2;
      from = at + 1;
    }
    if (from < kBlock) {
      const std::uint64_t span = bit_range(from, 63);
      if (current == 1) in_objects |= span;
      if (current == 2) in_arrays |= span;
    }
  }
  const std::uint64_t array_opens = open & ~object_opens;

  // The block's first token after the last one before it.
  std::uint64_t first_key = 0;
  if (tokens != 0) {
    const std::uint64_t first = tokens & (~tokens + 1);
    const bool value_start = (first & (strings | scalars | open)) != 0;
    bool allowed = false;
    switch (last_) {
      case Last::none: allowed = value_start; break;
      case Last::open_object: allowed = (first & (strings | close)) != 0; break;
      case Last::open_array: allowed = value_start || (first & close) != 0; break;
      case Last::colon: allowed = value_start; break;
      case Last::comma: allowed = before == 1 ? (first & strings) != 0 : value_start; break;
      case Last::key: allowed = (first & colon) != 0; break;
      case Last::value_end: allowed = (first & (comma | close)) != 0; break;
    }
    if (!allowed) return false;
    if ((first & strings) && (last_ == Last::open_object || (last_ == Last::comma && before == 1))) first_key = first;
  }

  // The token after each token of a mask, within the block: adding a token's next bit carries
  // through the bytes between it and the next token, which the carry then sets.
  const std::uint64_t between = ~tokens;
  auto next_of = [&](std::uint64_t of) { return (between + (of << 1)) & tokens; };
  const std::uint64_t value_starts = strings | scalars | open;
  const std::uint64_t after_object_open = next_of(object_opens);
  const std::uint64_t after_object_comma = next_of(comma & in_objects);
  const std::uint64_t keys = strings & (after_object_open | after_object_comma | first_key);
  const std::uint64_t value_ends = (strings & ~keys) | scalars | close;
  const std::uint64_t wrong = (after_object_open & ~(strings | close)) |
                              (next_of(array_opens) & ~(value_starts | close)) |
                              (next_of(colon | (comma & in_arrays)) & ~value_starts) | (after_object_comma & ~strings) |
                              (next_of(keys) & ~colon) | (next_of(value_ends) & ~(comma | close)) |
                              (comma & ~(in_objects | in_arrays));
  if (wrong != 0) return false;

  // Numbers and literals; one that reaches the end of the text read so far is read again with
  // more of it. A run of digits that ends in the block and has no leading zero is a number as it
  // is: only the others are read.
  const std::uint64_t not_digits = scalar & ~m.digit;
  for (std::uint64_t s = scalars; s != 0; s &= s - 1) {
    const auto bit = static_cast<unsigned>(std::countr_zero(s));
    const std::size_t at = base + bit;
    if (at >= text.size()) break;  // the padding of the last block
    const std::uint64_t after = ~scalar & (~std::uint64_t{0} << bit);  // the bytes that end runs, from here on
    if (after != 0) {
      const auto end = static_cast<unsigned>(std::countr_zero(after));
      const std::uint64_t run = bit_range(bit, end - 1);
      if ((run & not_digits) == 0 && (block[bit] != '0' || end == bit + 1)) continue;
    }
    switch (read_scalar(text, at, final)) {
      case Scalar::bad: return false;
      case Scalar::more: pending_scalar_ = at + 1; break;
      case Scalar::ok: break;
    }
  }

  if (tokens != 0) {
    const std::uint64_t last = std::uint64_t{1} << (63 - std::countl_zero(tokens));
    if (last & object_opens) last_ = Last::open_object;
    else if (last & array_opens) last_ = Last::open_array;
    else if (last & colon) last_ = Last::colon;
    else if (last & comma) last_ = Last::comma;
    else if (last & keys) last_ = Last::key;
    else last_ = Last::value_end;
  }
  return true;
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

// The blocks that can be scanned: whole ones with the lookahead after them, and at the end the
// last, short one, padded with white space.
template <bool kAvx2>
[[gnu::always_inline]] inline bool JsonCheck::scan_blocks(std::string_view text, bool final) {
  const auto* const base = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t keep_back = final ? 0 : kLookahead;
  while (pos_ + kBlock + keep_back <= text.size()) {
    if (!scan_block<kAvx2>(text, base + pos_, pos_, final)) return false;
    pos_ += kBlock;
  }
  if (final && pos_ < text.size()) {
    unsigned char last[kBlock];
    std::memset(last, ' ', kBlock);
    std::memcpy(last, base + pos_, text.size() - pos_);
    if (!scan_block<kAvx2>(text, last, pos_, final)) return false;
    pos_ = text.size();
  }
  return true;
}

// The scan with everything it calls inlined, for each kind of processor.
[[gnu::flatten]] bool JsonCheck::scan_blocks_plain(std::string_view text, bool final) {
  return scan_blocks<false>(text, final);
}

#if defined(__SSE2__)
[[gnu::target("avx2"), gnu::flatten]] bool JsonCheck::scan_blocks_avx2(std::string_view text, bool final) {
  return scan_blocks<true>(text, final);
}
#endif

JsonCheck::Result JsonCheck::advance(std::string_view text, bool final) {
  if (failed_) return Result::invalid;
  // A number or literal that reached the end of the text before is read again, with more of it.
  if (pending_scalar_ != 0) {
    switch (read_scalar(text, pending_scalar_ - 1, final)) {
      case Scalar::bad: failed_ = true; return Result::invalid;
      case Scalar::more: break;
      case Scalar::ok: pending_scalar_ = 0; break;
    }
  }
#if defined(__SSE2__)
  const bool scanned = kHaveAvx2 ? scan_blocks_avx2(text, final) : scan_blocks_plain(text, final);
#else
  const bool scanned = scan_blocks_plain(text, final);
#endif
  if (!scanned) {
    failed_ = true;
    return Result::invalid;
  }
  if (final && !check_utf8(text, text.size(), final)) failed_ = true;
  if (failed_) return Result::invalid;
  if (!final) return Result::more;
  // One whole value, no string left open, no escape cut off by the end.
  if (in_string_ != 0 || escaped_ != 0 || depth_ != 0 || last_ != Last::value_end || pending_scalar_ != 0) {
    failed_ = true;
    return Result::invalid;
  }
  return Result::valid;
}

bool is_one_json_value(std::string_view text) { return JsonCheck().advance(text, true) == JsonCheck::Result::valid; }

// ---- CheckedBody ------------------------------------------------------------------------------

namespace {
// Room kept for an announced length up to this; past it, the text grows as it comes.
constexpr std::size_t kMaxAnnouncedRoom = 64 * 1024 * 1024;
}  // namespace

struct CheckedBody::Impl {
  std::string text;
  JsonCheck check;
  bool invalid = false;  // the text so far is no JSON
};

CheckedBody::CheckedBody() : impl_(std::make_unique<Impl>()) {}

CheckedBody::~CheckedBody() = default;

void CheckedBody::add(std::string_view piece, std::optional<std::size_t> announced) {
  Impl& m = *impl_;
  if (m.text.empty() && announced && *announced <= kMaxAnnouncedRoom) m.text.reserve(*announced);
  m.text.append(piece);
  // Checked at once, while the piece just copied is still in the processor's cache; the socket
  // meanwhile takes in what the hub goes on sending.
  if (!m.invalid) m.invalid = m.check.advance(m.text, false) == JsonCheck::Result::invalid;
}

bool CheckedBody::finish() {
  Impl& m = *impl_;
  if (m.invalid) return false;
  return m.check.advance(m.text, true) == JsonCheck::Result::valid;
}

std::string& CheckedBody::text() { return impl_->text; }

}  // namespace quorel::client_runtime
