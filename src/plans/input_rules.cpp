#include "plans/input_rules.hpp"

#include "util/utf8.hpp"

#include <algorithm>

namespace quorel::plans {

namespace {

std::size_t character_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) util::decode_utf8(s, i);
  return n;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

InputCheck validate_break_minutes(std::int64_t minutes) {
  if (minutes < 10 || minutes > 240) return std::unexpected(std::string("invalid_break"));
  return {};
}

InputCheck validate_lesson_kind_color(const std::optional<std::string>& color) {
  if (!color) return {};
  if (std::find(COLOR_KEYS.begin(), COLOR_KEYS.end(), *color) == COLOR_KEYS.end()) {
    return std::unexpected(std::string("invalid_color"));
  }
  return {};
}

std::expected<std::optional<std::string>, std::string> normalize_hex_color(const std::optional<std::string>& color) {
  if (!color) return std::optional<std::string>{};
  auto t = util::trim_white_space(*color);
  if (t.size() != 7 || t[0] != '#' || !std::all_of(t.begin() + 1, t.end(), is_hex)) {
    return std::unexpected(std::string("invalid_color"));
  }
  std::string out(t);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return std::optional<std::string>(std::move(out));
}

std::expected<CardColors, std::string> validate_lesson_kind_input(const std::optional<std::string>& color_on_time,
                                                                  const std::optional<std::string>& color_incomplete,
                                                                  const std::optional<std::string>& color_absent) {
  CardColors out;
  for (auto [in, field] : {std::pair{&color_on_time, &out.on_time}, std::pair{&color_incomplete, &out.incomplete},
                           std::pair{&color_absent, &out.absent}}) {
    auto n = normalize_hex_color(*in);
    if (!n) return std::unexpected(n.error());
    *field = std::move(*n);
  }
  return out;
}

std::expected<std::string, std::string> normalize_name(std::string_view name) {
  auto t = util::trim_white_space(name);
  if (t.empty() || character_count(t) > kMaxNameChars) return std::unexpected(std::string("invalid_name"));
  return std::string(t);
}

}  // namespace quorel::plans
