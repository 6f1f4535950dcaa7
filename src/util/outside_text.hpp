// What may be kept of a text that an outside server sent (an error page, a refusal body) when it
// goes into an error text, a log line, a status tick, an event or a crash report: a short,
// valid UTF-8 head with the credentials it may echo taken out. A 300 KB error page that echoes
// the request's headers must neither flood the log nor carry the bearer token along.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace quorel::util {

inline constexpr std::size_t kOutsideTextLimit = 512;
inline constexpr std::string_view kRedacted = "[redacted]";

// The first kOutsideTextLimit bytes of `body`, cut on a UTF-8 boundary and ended with "…" when
// cut, with invalid UTF-8 replaced by U+FFFD, and with every bearer token, every value of an
// Authorization, Proxy-Authorization, Cookie or Set-Cookie field (as a header line, a JSON or
// form member) and every occurrence of one of `secrets` replaced by "[redacted]".
std::string outside_text(std::string_view body, std::span<const std::string_view> secrets = {});
inline std::string outside_text(std::string_view body, std::initializer_list<std::string_view> secrets) {
  return outside_text(body, std::span<const std::string_view>(secrets.begin(), secrets.size()));
}

}  // namespace quorel::util
