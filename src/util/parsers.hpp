// Small pure parsers and the conversions of an absent value or a library failure into the
// program's error code or text, shared by several areas.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorel::util {

// The invalid-time error of the planning settings (read by util::parse_clock_time in its lenient
// form): carries the text as given.
struct HhmmError {
  std::string text;
  // kHhmmRefusal + text
  std::string message() const;
};
// What every message of an HhmmError begins with: a clock time the caller has to correct.
inline constexpr std::string_view kHhmmRefusal = "invalid HH:MM format: ";

// first + " - " + second, cut to 128 characters (never inside a UTF-8 character).
std::string join_truncated_128(std::string_view first, std::string_view second);

// A present value passes; an absent one is the error code.
template <class T>
std::expected<T, std::string> person_not_found_or(std::optional<T> value) {
  if (value) return std::move(*value);
  return std::unexpected(std::string("person_not_found"));
}
template <class T>
std::expected<T, std::string> merge_candidate_stale_or(std::optional<T> value) {
  if (value) return std::move(*value);
  return std::unexpected(std::string("merge_candidate_stale"));
}

// The JSON text of a list, or "[]" when writing it failed.
template <class E>
std::string json_list_or_empty(std::expected<std::string, E> written) {
  return written ? std::move(*written) : std::string("[]");
}

namespace detail {
template <class E>
std::string error_message(const E& e) {
  if constexpr (requires { e.what(); }) {
    return std::string(e.what());
  } else if constexpr (requires { e.text(); }) {
    return std::string(e.text());
  } else if constexpr (requires { e.message(); }) {
    return std::string(e.message());
  } else {
    return std::string(e);
  }
}
}  // namespace detail

// A JSON reader's or writer's failure as its message text.
template <class T, class E>
std::expected<T, std::string> json_error_text(std::expected<T, E> r) {
  if (r) return std::move(*r);
  return std::unexpected(detail::error_message(r.error()));
}

// A sealing or opening failure of a stored secret: "encryption error: " or "decryption error: "
// and the cipher's message.
inline std::string cipher_error_text(bool sealing, std::string_view detail) {
  return (sealing ? "encryption error: " : "decryption error: ") + std::string(detail);
}

// One lesson-hour preview row as a write item: nothing without a proposed value or when the
// confirmation test (tarih, id, proposed) refuses it; no test accepts every row.
template <class Item, class Row, class IsConfirmed>
std::optional<Item> saat_row_apply_item(const Row& row, const IsConfirmed* is_confirmed) {
  if (!row.proposed) return std::nullopt;
  if (is_confirmed && !(*is_confirmed)(row.tarih, row.id, *row.proposed)) return std::nullopt;
  return Item{row.id, row.save_ref, row.tarih, *row.proposed};
}

}  // namespace quorel::util
