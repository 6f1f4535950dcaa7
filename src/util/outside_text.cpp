#include "util/outside_text.hpp"

#include "util/utf8.hpp"

#include <algorithm>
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

void replace_secrets(std::string& s, std::span<const std::string_view> secrets) {
  for (auto secret : secrets) {
    if (secret.empty()) continue;
    for (auto at = s.find(secret); at != std::string::npos; at = s.find(secret, at + kRedacted.size())) {
      s.replace(at, secret.size(), kRedacted);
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

std::string outside_text(std::string_view body, std::span<const std::string_view> secrets) {
  // Only a head of the body is looked at, long enough that a secret or token beginning inside
  // the kept part lies wholly within it, so no piece of one survives the cut.
  std::size_t longest = 0;
  for (auto s : secrets) longest = std::max(longest, s.size());
  const std::size_t window = kOutsideTextLimit + std::max<std::size_t>(4096, longest);
  std::string s(body.substr(0, window));

  replace_secrets(s, secrets);
  for (std::size_t i = 0; i < s.size();) {
    if (redact_bearer(s, i) || redact_field(s, i)) continue;
    ++i;
  }
  s = valid_utf8_text(s);

  if (s.size() <= kOutsideTextLimit && body.size() <= window) return s;
  std::size_t cut = std::min(s.size(), kOutsideTextLimit);
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  s.resize(cut);
  s += "…";
  return s;
}

}  // namespace quorel::util
