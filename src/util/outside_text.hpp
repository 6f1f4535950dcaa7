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
#include <vector>

namespace quorel::util {

inline constexpr std::size_t kOutsideTextLimit = 512;
inline constexpr std::string_view kRedacted = "[redacted]";

// The first kOutsideTextLimit bytes of `body`, cut on a UTF-8 boundary and ended with "…" when
// cut, with invalid UTF-8 replaced by U+FFFD, with every bearer token, every value of an
// Authorization, Proxy-Authorization, Cookie or Set-Cookie field (as a header line, a JSON or
// form member) and every occurrence of one of `secrets` (as sent, JSON-escaped or
// percent-encoded) replaced by "[redacted]", and with line breaks, tabs and other control
// characters written as escapes ("\n", "\r", "\t", "\x1b"), so the text stays on one line.
// `secrets` are what the request itself carried: passwords, tokens, cookie values, keys.
std::string outside_text(std::string_view body, std::span<const std::string_view> secrets = {});
std::string outside_text(std::string_view body, const std::vector<std::string>& secrets);
inline std::string outside_text(std::string_view body, std::initializer_list<std::string_view> secrets) {
  return outside_text(body, std::span<const std::string_view>(secrets.begin(), secrets.size()));
}

// `text` with line breaks, tabs and the other control characters (and U+0085, U+2028, U+2029)
// written as escapes ("\n", "\r", "\t", "\x1b", "\u2028"), so that it stays on the one line
// of the log entry that carries it; nothing else changed.
std::string escaped_controls(std::string_view text);

// `text` with every occurrence of one of `secrets` (as sent, JSON-escaped or percent-encoded)
// replaced by "[redacted]", nothing else changed: for an error text of a client, whose outside
// pieces already went through outside_text, on its way out of the client that knows the secrets.
std::string redact_secrets(std::string text, std::span<const std::string_view> secrets);
std::string redact_secrets(std::string text, const std::vector<std::string>& secrets);

}  // namespace quorel::util
