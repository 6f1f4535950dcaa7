// Regular expressions on PCRE2: UTF and Unicode properties on (`\d`, `\w` and `\b` follow
// Unicode), `$` only at the very end of the text, JIT-compiled, and each pattern text compiled
// once per process. Case-sensitive; `(?s)` in a pattern lets `.` match line breaks. Texts must be
// valid UTF-8: matching invalid bytes throws std::runtime_error.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorel::util {

// One match: where it stands in the searched text and where each group does.
class RegexMatch {
 public:
  std::size_t begin() const { return spans_[0].first; }
  std::size_t end() const { return spans_[0].second; }
  // The group's text, or nothing when the group took no part in the match.
  std::optional<std::string_view> group(std::size_t i) const;
  // The group's text, empty when it took no part.
  std::string_view str(std::size_t i = 0) const { return group(i).value_or(std::string_view{}); }

 private:
  friend class Regex;
  std::string_view text_;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;  // npos: unset
};

class Regex {
 public:
  // The compiled pattern, from the process-wide cache; the error text of PCRE2 otherwise.
  static std::expected<std::shared_ptr<const Regex>, std::string> compile(std::string_view pattern);
  // For the fixed patterns of the program: a pattern that does not compile is a programming
  // error and throws std::logic_error.
  static std::shared_ptr<const Regex> fixed(std::string_view pattern);

  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // The leftmost match starting at or after byte `from`.
  std::optional<RegexMatch> find(std::string_view text, std::size_t from = 0) const;
  bool contains(std::string_view text) const { return find(text).has_value(); }
  // Successive non-overlapping matches, left to right.
  std::vector<RegexMatch> find_all(std::string_view text) const;
  // The text with every match replaced by nothing.
  std::string remove_all(std::string_view text) const;

  struct Impl;

 private:
  explicit Regex(std::unique_ptr<Impl> impl);
  // `checked_utf8`: the text is known to be valid UTF-8, so PCRE2 need not check it again (it
  // would check the whole text on every call of a walk through it).
  std::optional<RegexMatch> find_from(std::string_view text, std::size_t from, bool checked_utf8) const;
  std::unique_ptr<Impl> impl_;
};

// The text with every character that means something in a pattern preceded by a backslash, so
// that it matches itself literally.
std::string regex_escape(std::string_view text);

}  // namespace quorel::util
