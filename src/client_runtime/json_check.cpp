// A check that a text is exactly one JSON value (RFC 8259, UTF-8), without building it. Forwarded
// answers of several megabytes are passed on as they came, so the check is all the reading they
// get; it runs on the pieces of the body as they arrive, while the rest is still on the way.
//
// It reads the text once, in blocks of 64 bytes, each turned into bit masks (quotes, backslashes,
// white space, brackets, colons and commas, control bytes, digits, bytes outside ASCII). From them
// it knows which bytes are inside strings, refuses control bytes there and checks every escape,
// and finds the block's structural positions, where each token begins: a bracket, colon or comma
// outside strings, a string's opening quote, the first byte of a number or literal. The grammar
// then runs over those positions alone, one step a token: the state (what may come next) and the
// token's first byte give the next state from a table, a byte shuffle on a processor with AVX2;
// an opening bracket pushes the state its container leads back to, a closing one pops it. The
// numbers and literals are read one by one only where the masks show a run that is not plain
// digits. UTF-8 is checked only where a block holds bytes outside ASCII.
#include "client_runtime/runtime.hpp"

#include <algorithm>
#include <array>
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
  // `op`: the brackets, colons and commas.
  std::uint64_t quote = 0, backslash = 0, space = 0, op = 0, control = 0, high = 0, digit = 0, zero = 0;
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
    const __m128i op = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(folded, open), _mm_cmpeq_epi8(folded, close)),
                                    _mm_or_si128(_mm_cmpeq_epi8(v[i], colon), _mm_cmpeq_epi8(v[i], comma)));
    m.op |= bits16(op) << shift;
    // A digit is a byte whose distance above '0' is at most 9 (as an unsigned byte).
    const __m128i above = _mm_sub_epi8(v[i], zero);
    m.digit |= bits16(_mm_cmpeq_epi8(_mm_min_epu8(above, nine), above)) << shift;
    m.zero |= bits16(_mm_cmpeq_epi8(v[i], zero)) << shift;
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

// The brackets, colons and commas of 32 bytes. '[' and '{', ']' and '}' differ only in bit 5
// (0x20): 0x5b/0x7b and 0x5d/0x7d.
// With bit 5 set, the four have low halves of their own (0xb, 0xd, 0xa, 0xc): a byte shuffle by
// the low half gives the one byte of that half it could be. Two control bytes fold onto ':' and
// ',' (0x1a, 0x0c); a control byte outside white space is refused wherever it stands.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i op32(__m256i v) {
  const __m256i table = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3a, 0x7b, 0x2c, 0x7d, 0, 0,  //
                                         0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3a, 0x7b, 0x2c, 0x7d, 0, 0);
  const __m256i folded = _mm256_or_si256(v, _mm256_set1_epi8(0x20));
  return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, folded), folded);
}

// White space the same way: ' ', '\t', '\n' and '\r' have low halves of their own too.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i blank32(__m256i v) {
  const __m256i table = _mm256_setr_epi8(0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0x09, 0x0a, 0, 0, 0x0d, 0, 0,  //
                                         0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0x09, 0x0a, 0, 0, 0x0d, 0, 0);
  return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, v), v);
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
  m.op = bits64(op32(a), op32(b));
  // A digit is a byte whose distance above '0' is at most 9 (as an unsigned byte).
  const __m256i zero = _mm256_set1_epi8('0'), nine = _mm256_set1_epi8(9);
  const __m256i da = _mm256_sub_epi8(a, zero), db = _mm256_sub_epi8(b, zero);
  m.digit = bits64(_mm256_cmpeq_epi8(_mm256_min_epu8(da, nine), da), _mm256_cmpeq_epi8(_mm256_min_epu8(db, nine), db));
  m.zero = equal64(a, b, '0');
  m.space = bits64(blank32(a), blank32(b));
  const __m256i low31 = _mm256_set1_epi8(0x1f);
  m.control = bits64(_mm256_cmpeq_epi8(_mm256_max_epu8(a, low31), low31), _mm256_cmpeq_epi8(_mm256_max_epu8(b, low31), low31));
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
    if (c == '{' || c == '[' || c == '}' || c == ']' || c == ':' || c == ',') m.op |= bit;
    if (c < 0x20) m.control |= bit;
    if (c >= 0x80) m.high |= bit;
    if (c >= '0' && c <= '9') m.digit |= bit;
    if (c == '0') m.zero |= bit;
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

// The grammar's states: what may come next. A value inside an object or array is followed by a
// comma or the closing bracket; at the top, by nothing.
enum : unsigned {
  kTop,          // the value of the text
  kEnd,          // after it
  kObjectOpen,   // after "{": a key or "}"
  kKey,          // after a comma in an object
  kColon,        // after a key
  kMember,       // after ":": the member's value
  kObjectNext,   // after a member: a comma or "}"
  kArrayOpen,    // after "[": a value or "]"
  kItem,         // after a comma in an array
  kArrayNext,    // after an item: a comma or "]"
  kError,
  kPop,          // a closing bracket that fits: the state comes from the stack
};

// The classes of the tokens, by their first byte.
enum : unsigned { kOpenObject, kOpenArray, kCloseObject, kCloseArray, kColonToken, kComma, kString, kScalar };

constexpr std::array<unsigned char, 256> kTokenClass = [] {
  std::array<unsigned char, 256> t{};
  t.fill(kScalar);
  t['{'] = kOpenObject;
  t['['] = kOpenArray;
  t['}'] = kCloseObject;
  t[']'] = kCloseArray;
  t[':'] = kColonToken;
  t[','] = kComma;
  t['"'] = kString;
  return t;
}();

// For each class of token, the state after it from each state (four bits a state); a bracket
// that opens goes to its open state from where a value may begin, and the state it pushes is
// the one a scalar there would have led to.
constexpr std::array<std::uint64_t, 8> kNext = [] {
  std::array<std::uint64_t, 8> t{};
  for (unsigned cls = 0; cls < 8; ++cls) {
    for (unsigned from = 0; from < 16; ++from) {
      unsigned to = kError;
      const bool value = from == kTop || from == kMember || from == kArrayOpen || from == kItem;
      switch (cls) {
        case kOpenObject: to = value ? kObjectOpen : kError; break;
        case kOpenArray: to = value ? kArrayOpen : kError; break;
        case kCloseObject: to = from == kObjectOpen || from == kObjectNext ? kPop : kError; break;
        case kCloseArray: to = from == kArrayOpen || from == kArrayNext ? kPop : kError; break;
        case kColonToken: to = from == kColon ? kMember : kError; break;
        case kComma: to = from == kObjectNext ? kKey : from == kArrayNext ? kItem : kError; break;
        case kString:
          to = from == kObjectOpen || from == kKey ? kColon : kError;
          [[fallthrough]];
        case kScalar:
          if (from == kTop) to = kEnd;
          if (from == kMember) to = kObjectNext;
          if (from == kArrayOpen || from == kItem) to = kArrayNext;
          break;
      }
      t[cls] |= static_cast<std::uint64_t>(to) << (4 * from);
    }
  }
  return t;
}();

#if defined(__SSE2__)
// kNext as one row of sixteen bytes for each byte a token can begin with, for a byte shuffle
// that looks the next state up in one step (the state the index, kept in a vector register).
struct alignas(16) StepRow {
  unsigned char next[16];
};
constexpr std::array<StepRow, 256> kStep = [] {
  std::array<StepRow, 256> t{};
  for (unsigned c = 0; c < 256; ++c) {
    for (unsigned from = 0; from < 16; ++from) t[c].next[from] = (kNext[kTokenClass[c]] >> (4 * from)) & 15u;
  }
  return t;
}();

// The grammar over one block's tokens from `state`: the state after them. An opening bracket
// pushes the state a value there leads to (an error there is already the state's); a closing one
// that fits pops it.
[[gnu::target("avx2")]] inline unsigned grammar_avx2(const unsigned char* block, std::uint64_t tokens, unsigned state,
                                                    std::vector<unsigned char>& stack) {
  __m128i now = _mm_cvtsi32_si128(static_cast<int>(state));
  const __m128i after_value = _mm_load_si128(reinterpret_cast<const __m128i*>(kStep['0'].next));
  for (std::uint64_t t = tokens; t != 0; t &= t - 1) {
    const unsigned char c = block[std::countr_zero(t)];
    const __m128i row = _mm_load_si128(reinterpret_cast<const __m128i*>(kStep[c].next));
    const unsigned cls = kTokenClass[c];
    if (cls <= kCloseArray) [[unlikely]] {
      if (cls <= kOpenArray) {
        stack.push_back(static_cast<unsigned char>(_mm_cvtsi128_si32(_mm_shuffle_epi8(after_value, now))));
        now = _mm_shuffle_epi8(row, now);
      } else {
        const unsigned next = static_cast<unsigned char>(_mm_cvtsi128_si32(_mm_shuffle_epi8(row, now)));
        if (next == kPop) {
          now = _mm_cvtsi32_si128(stack.back());
          stack.pop_back();
        } else {
          now = _mm_cvtsi32_si128(static_cast<int>(kError));
        }
      }
    } else {
      now = _mm_shuffle_epi8(row, now);
    }
  }
  return static_cast<unsigned char>(_mm_cvtsi128_si32(now));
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
  // Control bytes: none in a string; outside one, only white space (anything else there is no
  // JSON either).
  if (m.control & (in_string | ~m.space)) return false;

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
  const std::uint64_t scalar = ~(in_string | quotes | m.space | m.op);
  const std::uint64_t scalars = scalar & ~((scalar << 1) | in_scalar_);
  in_scalar_ = scalar >> 63;
  const std::uint64_t tokens = (m.op & outside) | strings | scalars;

  // The grammar, token by token: each token's class moves the state through kNext; a bracket
  // also pushes the state to come back to once it is closed, or pops it.
  unsigned state = state_;
#if defined(__SSE2__)
  if constexpr (kAvx2) {
    state = grammar_avx2(block, tokens, state, stack_);
  } else
#endif
  {
    for (std::uint64_t t = tokens; t != 0; t &= t - 1) {
      const unsigned cls = kTokenClass[block[std::countr_zero(t)]];
      unsigned next = static_cast<unsigned>(kNext[cls] >> (4 * state)) & 15u;
      if (cls <= kCloseArray) [[unlikely]] {
        if (cls <= kOpenArray) {
          stack_.push_back(static_cast<unsigned char>((kNext[kScalar] >> (4 * state)) & 15u));
        } else if (next == kPop) {
          next = stack_.back();
          stack_.pop_back();
        }
      }
      state = next;
    }
  }
  state_ = static_cast<unsigned char>(state);
  if (state == kError) return false;

  // Numbers and literals; one that reaches the end of the text read so far is read again with
  // more of it. A run of digits that ends in the block and has no leading zero is a number as it
  // is: only the others are read.
  // The runs to read are found from the masks: those with a byte that is not a digit, the one
  // that reaches the block's end, and those that begin with a zero and a digit. A byte of a run
  // begun in the block before was read with it.
  std::uint64_t to_read = (scalar & ~m.digit) | (scalar & (std::uint64_t{1} << 63)) | (scalars & m.zero & (m.digit >> 1));
  while (to_read != 0) {
    const auto first = static_cast<unsigned>(std::countr_zero(to_read));
    const std::uint64_t starts = scalars & (~std::uint64_t{0} >> (63 - first));  // the runs begun up to it
    if (starts == 0) {
      to_read &= to_read - 1;
      continue;
    }
    const auto bit = static_cast<unsigned>(63 - std::countl_zero(starts));
    // Past this run: the next run's start on.
    const std::uint64_t later = bit == 63 ? 0 : scalars & (~std::uint64_t{0} << (bit + 1));
    to_read &= later == 0 ? 0 : ~((later & (~later + 1)) - 1);
    const std::size_t at = base + bit;
    if (at >= text.size()) break;  // the padding of the last block
    switch (read_scalar(text, at, final)) {
      case Scalar::bad: return false;
      case Scalar::more: pending_scalar_ = at + 1; break;
      case Scalar::ok: break;
    }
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
  if (in_string_ != 0 || escaped_ != 0 || state_ != kEnd || pending_scalar_ != 0) {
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
