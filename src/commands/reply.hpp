// What every command handler answers: its reply, or its error value. The command headers include
// this one, not commands/dispatcher.hpp: a unit that only declares or names commands then does not
// parse the application handle's executor (Asio) with it.
#pragma once

#include "core/fwd.hpp"
#include "runtime/awaitable.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace quorel::commands {

// A command's error value: most commands fail with a string (a code or a message); a few fail
// with a JSON object (the people service's error). The bridge answers it as {"error": value}.
class CommandError {
 public:
  CommandError(std::string text) : value_(std::move(text)) {}  // NOLINT: a string is an error value
  CommandError(const char* text) : value_(std::string(text)) {}  // NOLINT
  // An error value that is not a string (an object written with its keys sorted).
  static CommandError json(nlohmann::json value) {
    CommandError e("");
    e.value_ = std::move(value);
    return e;
  }

  const nlohmann::json& value() const { return value_; }
  bool is_text() const { return value_.is_string(); }
  // The string itself, or the compact JSON text of another value.
  std::string text() const { return is_text() ? value_.get<std::string>() : value_.dump(); }

  friend bool operator==(const CommandError& e, std::string_view text) { return e.is_text() && e.value_ == text; }
  friend std::ostream& operator<<(std::ostream& os, const CommandError& e) { return os << e.text(); }

 private:
  nlohmann::json value_;
};

// A command's answer: the result as JSON text, or its error value.
using CommandReply = std::expected<std::string, CommandError>;

// An answer its handler has already written as the JSON text of a T: a long list written row by
// row as it is read, never held as values. Sent as it is; the UI's contract shows it as a T.
template <class T>
struct WrittenAnswer {
  std::string text;
};

}  // namespace quorel::commands
