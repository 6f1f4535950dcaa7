// The input checks every write of a lesson kind or a service runs before it touches the
// database: break minutes, the badge palette, the card colours and names. Pure; each answers its
// value or one snake_case code ("invalid_break", "invalid_color", "invalid_name"); notes go
// through people::normalize_note ("invalid_note").
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::plans {

inline constexpr std::array<std::string_view, 8> COLOR_KEYS = {"sky",    "amber", "emerald", "rose",
                                                               "violet", "teal",  "orange",  "slate"};
inline constexpr std::size_t kMaxNameChars = 60;

using InputCheck = std::expected<void, std::string>;

// 10 to 240 minutes.
InputCheck validate_break_minutes(std::int64_t minutes);
// No colour, or exactly one of COLOR_KEYS (no trimming, no change of case).
InputCheck validate_lesson_kind_color(const std::optional<std::string>& color);
// "#" and six hex digits after trimming, answered in lower case.
std::expected<std::optional<std::string>, std::string> normalize_hex_color(const std::optional<std::string>& color);

struct CardColors {
  std::optional<std::string> on_time;
  std::optional<std::string> incomplete;
  std::optional<std::string> absent;
  bool operator==(const CardColors&) const = default;
};
// The three card colours normalised in this order; the first refusal answers.
std::expected<CardColors, std::string> validate_lesson_kind_input(const std::optional<std::string>& color_on_time,
                                                                  const std::optional<std::string>& color_incomplete,
                                                                  const std::optional<std::string>& color_absent);

// The name as stored: trimmed, 1 to 60 characters.
std::expected<std::string, std::string> normalize_name(std::string_view name);

}  // namespace quorel::plans
