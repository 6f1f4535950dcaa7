#include "telemetry/redact.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <mutex>
#include <stdexcept>
#include <vector>

namespace quorel::telemetry {

namespace {

struct Pattern {
  const char* regex;
  const char* replacement;
};

// Applied in this order: a URL's host may hold an address or a number, which the URL step takes first.
constexpr Pattern kPatterns[] = {
    {R"((?i)\b[a-z][a-z0-9+.\-]*://[^\s/\x22'<>,;)\]}]*)", "[url]"},
    {R"(\b\d{11}\b)", "[id]"},
    {R"(\b(?:\d{1,3}\.){3}\d{1,3}\b)", "[ip]"},
};

struct Compiled {
  std::vector<pcre2_code*> codes;
  Compiled() {
    for (const auto& p : kPatterns) {
      int err = 0;
      PCRE2_SIZE off = 0;
      auto* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.regex), PCRE2_ZERO_TERMINATED,
                                 PCRE2_UTF | PCRE2_UCP, &err, &off, nullptr);
      // Constants of the program: a failure here is a programming error caught by every test.
      if (!code) throw std::logic_error("redaction pattern does not compile");
      codes.push_back(code);
    }
  }
};

const Compiled& compiled() {
  static const Compiled* c = new Compiled();  // kept for the life of the process
  return *c;
}

std::string substitute(const pcre2_code* code, const std::string& subject, const char* replacement) {
  std::string out(subject.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE len = out.size();
    int rc = pcre2_substitute(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                              PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_NO_UTF_CHECK,
                              nullptr, nullptr, reinterpret_cast<PCRE2_SPTR>(replacement), PCRE2_ZERO_TERMINATED,
                              reinterpret_cast<PCRE2_UCHAR*>(out.data()), &len);
    if (rc >= 0) {
      out.resize(len);
      return out;
    }
    if (rc != PCRE2_ERROR_NOMEMORY) break;
    out.assign(len + 1, '\0');
  }
  // Matching limits are never reached by these patterns; should it happen, nothing unredacted leaves.
  return "[redacted]";
}

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
std::size_t utf8_len(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (n == 0 || c > 0xF4 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  }
  if (n == 3) {
    unsigned char d = b(i + 1);
    if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d >= 0xA0)) return 0;  // overlong or surrogate
  }
  if (n == 4) {
    unsigned char d = b(i + 1);
    if ((c == 0xF0 && d < 0x90) || (c == 0xF4 && d >= 0x90)) return 0;  // overlong or past U+10FFFF
  }
  return n;
}

}  // namespace

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto n = utf8_len(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string cut_chars(std::string_view utf8, std::size_t max_chars) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < utf8.size() && count < max_chars; ++count) {
    auto n = utf8_len(utf8, i);
    i += n == 0 ? 1 : n;
  }
  return std::string(utf8.substr(0, i));
}

std::string redact_text(std::string_view text) {
  std::string s = valid_utf8(text);
  const auto& c = compiled();
  for (std::size_t k = 0; k < c.codes.size(); ++k) s = substitute(c.codes[k], s, kPatterns[k].replacement);
  return s;
}

void redact_json_value(nlohmann::json& value) {
  if (value.is_string()) {
    value = redact_text(value.get_ref<const std::string&>());
  } else if (value.is_array() || value.is_object()) {
    for (auto& v : value) redact_json_value(v);
  }
}

}  // namespace quorel::telemetry
