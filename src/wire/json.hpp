// Reading and writing whole records: web bodies, remote replies and files, already parsed
// values, desktop command arguments; the web channel's refusal answers.
#pragma once

#include "wire/reader.hpp"
#include "wire/writer.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::wire {

namespace detail {
template <class T>
void read_thunk(Reader& r, void* out) {
  read_new_value(r, *static_cast<T*>(out));
}
template <class T>
std::expected<T, ReadError> read_with(std::string_view text, ReadMode mode) {
  T value{};
  if (auto err = read_into(text, mode, &value, &read_thunk<T>)) return std::unexpected(std::move(*err));
  return value;
}
}  // namespace detail

// A web body: one value, only white space after it. Text after the record is refused as a syntax
// error, so a body such as `{..}{..}` or `{..},` is never applied as if it were its first value.
template <class T>
std::expected<T, ReadError> read_body(std::string_view text) {
  return detail::read_with<T>(text, ReadMode::strict);
}

// A remote reply or a file: one value, only white space after it.
template <class T>
std::expected<T, ReadError> read_text(std::string_view text) {
  return detail::read_with<T>(text, ReadMode::strict);
}

// The text of a generic value as the reader sees it: keys in ascending byte order.
std::string parsed_text(const nlohmann::json& value);

// An already parsed value (stored JSON, a desktop argument): objects are visited in ascending
// byte order of their keys; errors carry no position.
template <class T>
std::expected<T, ReadError> read_parsed(const nlohmann::json& value) {
  return detail::read_with<T>(parsed_text(value), ReadMode::parsed);
}

// Compact JSON in declaration order (or another style).
template <class T>
std::string write(const T& value, Style style = Style::direct) {
  Writer w(style);
  write_value(w, value);
  return w.take();
}

// Compact JSON with the keys of every object sorted: the form of generic values.
template <class T>
std::string write_sorted(const T& value) {
  return write(value, Style::sorted);
}

// The record as a generic value (keys sorted at every depth).
nlohmann::json to_generic_text(const std::string& direct_text);
template <class T>
nlohmann::json to_generic(const T& value) {
  return to_generic_text(write(value));
}

// ---- web channel ----------------------------------------------------------------------------

inline constexpr std::size_t kBodyLimit = 2 * 1024 * 1024;
inline constexpr std::string_view kUnsupportedMediaType = "Expected request with `Content-Type: application/json`";
inline constexpr std::string_view kBufferPrefix = "Failed to buffer the request body: ";
inline constexpr std::string_view kLengthLimitExceeded = "length limit exceeded";

struct WebRefusal {
  unsigned status;
  std::string body;  // text/plain; charset=utf-8
};

// 400 "Failed to parse the request body as JSON: ..." or 422 "Failed to deserialize ...".
WebRefusal web_refusal(const ReadError& error);
// 415: no JSON content type.
WebRefusal unsupported_media_type();
// 413 (too large) or 400 (could not be read), with the buffering detail.
WebRefusal buffer_failure(bool too_large, std::string_view detail);
// Media type application/json, or application/ with a "+json" suffix; parameters ignored.
bool is_json_content_type(std::string_view content_type);

// ---- desktop channel ------------------------------------------------------------------------

// "page_size" -> "pageSize".
std::string camel_case(std::string_view snake);

// A desktop command's arguments, the JSON text of an object, read once into the record T: each
// field under the camelCase of its name. The refusal is command_arg_invalid's or
// command_arg_missing's text for the first field, in the record's order, that is missing or does
// not read, or the bare reason of a value its own reader refuses (a date that is none; unknown
// keys are ignored; absent or null means no value for an optional field; a repeated key counts as
// its last value). Arguments that are not an object count as none, as do
// arguments that are not JSON at all.
// `not_json` is set (and nothing answered) when the text does not read as JSON.
std::optional<std::string> read_command_record(std::string_view command, std::string_view args,
                                               const RecordInfo& info, void* record, bool& not_json);
template <class T>
std::expected<T, std::string> read_command_body(std::string_view command, std::string_view args) {
  const RecordInfo& info = wire_record_info(static_cast<const T*>(nullptr));
  T value{};
  bool not_json = false;
  auto refused = read_command_record(command, args, info, &value, not_json);
  if (not_json) {
    value = T{};
    refused = read_command_record(command, "{}", info, &value, not_json);
  }
  if (refused) return std::unexpected(std::move(*refused));
  return value;
}

// The refusals of a desktop command's arguments: "invalid args `{key}` for command `{command}`:
// {detail}", and the same with "command {command} missing required key {key}".
std::string command_arg_invalid(std::string_view command, std::string_view key, std::string_view detail);
std::string command_arg_missing(std::string_view command, std::string_view key);

}  // namespace quorel::wire
