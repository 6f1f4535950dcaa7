#include "net/credentials.hpp"

#include <cctype>
#include <string_view>

namespace quorel::net {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::vector<std::string> sent_credentials(const Headers& headers) {
  std::vector<std::string> out;
  for (const auto& [raw_name, value] : headers) {
    if (value.empty()) continue;
    const auto name = lower(raw_name);
    if (name == "authorization" || name == "proxy-authorization") {
      out.push_back(value);
      if (auto space = value.find(' '); space != std::string::npos) out.push_back(trimmed(value.substr(space + 1)));
    } else if (name == "cookie") {
      out.push_back(value);
      std::string_view rest = value;
      while (!rest.empty()) {
        const auto semi = rest.find(';');
        const auto pair = rest.substr(0, semi);
        if (auto eq = pair.find('='); eq != std::string_view::npos) {
          if (auto v = trimmed(pair.substr(eq + 1)); !v.empty()) out.push_back(std::move(v));
        }
        if (semi == std::string_view::npos) break;
        rest.remove_prefix(semi + 1);
      }
    } else {
      for (std::string_view word : {"token", "key", "secret", "signature", "password", "session", "auth"}) {
        if (name.find(word) != std::string::npos) {
          out.push_back(value);
          break;
        }
      }
    }
  }
  return out;
}

std::vector<std::string> cookie_values(const HttpClient& client) {
  std::vector<std::string> out;
  for (const auto& line : client.cookie_lines()) {
    // domain, tailmatch, path, secure, expires, name, value
    auto tab = line.rfind('\t');
    if (tab != std::string::npos && tab + 1 < line.size()) out.push_back(line.substr(tab + 1));
  }
  return out;
}

}  // namespace quorel::net
