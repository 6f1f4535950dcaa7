#include "util/outside_text.hpp"

#include "util/utf8.hpp"

#include <algorithm>
#include <cctype>
#include <array>

namespace quorel::util {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_nocase(std::string_view s, std::size_t at, std::string_view word) {
  if (s.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(s[at + i]) != word[i]) return false;
  }
  return true;
}

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_token_byte(char c) {
  return is_word_byte(c) || c == '.' || c == '~' || c == '+' || c == '/' || c == '=';
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A quote at `at`: "\"", "'" or, inside an escaped JSON text, "\\\""; empty when none.
std::string_view quote_at(std::string_view s, std::size_t at) {
  if (at >= s.size()) return {};
  if (s[at] == '"') return "\"";
  if (s[at] == '\'') return "'";
  if (s.substr(at, 2) == "\\\"") return "\\\"";
  return {};
}

// A secret this short also occurs inside ordinary words ("p" in "http"): it is taken out only where
// it stands alone, between characters that cannot belong to the same value. A longer one is taken
// out wherever it occurs.
constexpr std::size_t kShortSecret = 4;

bool value_char(char c) {
  auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || u >= 0x80 || c == '_' || c == '-' || c == '.' || c == '%';
}

void replace_text(std::string& s, std::string_view secret) {
  bool short_secret = secret.size() < kShortSecret;
  for (auto at = s.find(secret); at != std::string::npos;) {
    auto end = at + secret.size();
    if (short_secret && ((at > 0 && value_char(s[at - 1])) || (end < s.size() && value_char(s[end])))) {
      at = s.find(secret, at + 1);
      continue;
    }
    s.replace(at, secret.size(), kRedacted);
    at = s.find(secret, at + kRedacted.size());
  }
}

// A secret as an echoed JSON text would write it.
std::string json_escaped(std::string_view secret) {
  std::string out;
  for (char c : secret) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// A secret as an echoed query or form body would write it.
std::string percent_encoded(std::string_view secret, bool space_as_plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : secret) {
    // A URL keeps "~"; a form body (space as "+") keeps "*" instead.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
        (c == '~' && !space_as_plus) || (c == '*' && space_as_plus)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && space_as_plus) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

void replace_secrets(std::string& s, std::span<const std::string_view> secrets) {
  for (auto secret : secrets) {
    if (secret.empty()) continue;
    replace_text(s, secret);
    for (const auto& form : {json_escaped(secret), percent_encoded(secret, false), percent_encoded(secret, true)}) {
      if (form != secret) replace_text(s, form);
    }
  }
}

// "Bearer <token>": the token goes.
bool redact_bearer(std::string& s, std::size_t& i) {
  constexpr std::string_view kBearer = "bearer";
  if (!starts_with_nocase(s, i, kBearer) || (i > 0 && is_word_byte(s[i - 1]))) return false;
  std::size_t j = i + kBearer.size();
  if (j >= s.size() || !is_blank(s[j])) return false;
  while (j < s.size() && is_blank(s[j])) ++j;
  std::size_t end = j;
  while (end < s.size() && is_token_byte(s[end])) ++end;
  if (end == j || std::string_view(s).substr(j, end - j) == kRedacted) return false;
  s.replace(j, end - j, kRedacted);
  i = j + kRedacted.size();
  return true;
}

// "<field>: value", "\"<field>\": \"value\"", "<field>=value": the value goes.
bool redact_field(std::string& s, std::size_t& i) {
  static constexpr std::array<std::string_view, 2> kFields = {"authorization", "cookie"};
  if (i > 0 && (is_word_byte(s[i - 1]) && s[i - 1] != '-')) return false;
  for (auto field : kFields) {
    if (!starts_with_nocase(s, i, field)) continue;
    std::size_t j = i + field.size();
    if (j < s.size() && (is_word_byte(s[j]) && s[j] != '-')) return false;  // "cookies", "authorizations"
    if (auto q = quote_at(s, j); !q.empty()) j += q.size();  // a quoted member name
    while (j < s.size() && is_blank(s[j])) ++j;
    if (j >= s.size() || (s[j] != ':' && s[j] != '=')) return false;
    ++j;
    while (j < s.size() && is_blank(s[j])) ++j;
    const std::string_view quote = quote_at(s, j);
    j += quote.size();
    std::size_t end = j;
    if (!quote.empty()) {
      end = std::min(s.find(quote, j), s.size());
    } else {
      while (end < s.size() && std::string_view("\r\n<&\"'}\\").find(s[end]) == std::string_view::npos) ++end;
    }
    if (end == j || std::string_view(s).substr(j, end - j) == kRedacted) return false;
    s.replace(j, end - j, kRedacted);
    i = j + kRedacted.size();
    return true;
  }
  return false;
}

std::string valid_utf8_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto ok = utf8_valid_up_to(s);
    out.append(s.substr(0, ok));
    s.remove_prefix(ok);
    if (!s.empty()) {
      out += "\xEF\xBF\xBD";
      s.remove_prefix(1);
    }
  }
  return out;
}

}  // namespace

// Line breaks, tabs and the other control characters written as escapes, so that an outside text
// stays on the one line of the log entry or answer that carries it: "\n" in an error page must not
// start a line that reads like one of the program's own entries. U+0085, U+2028 and U+2029 break
// lines in some readers, so they go too.
std::string escaped_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) {
      out += "\\u0085";
      ++i;
    } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string redact_secrets(std::string text, std::span<const std::string_view> secrets) {
  replace_secrets(text, secrets);
  return text;
}

std::string redact_secrets(std::string text, const std::vector<std::string>& secrets) {
  std::vector<std::string_view> views(secrets.begin(), secrets.end());
  return redact_secrets(std::move(text), std::span<const std::string_view>(views));
}

std::string outside_text(std::string_view body, const std::vector<std::string>& secrets) {
  std::vector<std::string_view> views(secrets.begin(), secrets.end());
  return outside_text(body, std::span<const std::string_view>(views));
}

std::string outside_text(std::string_view body, std::span<const std::string_view> secrets) {
  // Only a head of the body is looked at, long enough that a secret or token beginning inside
  // the kept part lies wholly within it, so no piece of one survives the cut.
  std::size_t longest = 0;
  for (auto s : secrets) longest = std::max(longest, 3 * s.size());  // percent-encoded, at worst
  const std::size_t window = kOutsideTextLimit + std::max<std::size_t>(4096, longest);
  std::string s(body.substr(0, window));

  replace_secrets(s, secrets);
  for (std::size_t i = 0; i < s.size();) {
    if (redact_bearer(s, i) || redact_field(s, i)) continue;
    ++i;
  }
  s = valid_utf8_text(s);

  if (s.size() <= kOutsideTextLimit && body.size() <= window) return escaped_controls(s);
  std::size_t cut = std::min(s.size(), kOutsideTextLimit);
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  s.resize(cut);
  return escaped_controls(s) + "…";
}

}  // namespace quorel::util
