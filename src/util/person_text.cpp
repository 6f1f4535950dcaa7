#include "util/person_text.hpp"

#include "util/utf8.hpp"

namespace quorel::util {

std::string_view head_chars(std::string_view text, std::size_t max_chars) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < max_chars && at < text.size(); ++n) decode_utf8(text, at);
  return text.substr(0, at);
}

bool exceeds_chars(std::string_view text, std::size_t max_chars) {
  return head_chars(text, max_chars).size() < text.size();
}

std::string cut_person_text(std::string_view text, std::size_t max_chars) {
  return std::string(head_chars(text, max_chars));
}

std::optional<std::string> cut_optional_person_text(const std::optional<std::string>& text, std::size_t max_chars) {
  if (!text) return std::nullopt;
  return cut_person_text(std::string_view(*text), max_chars);
}

}  // namespace quorel::util
