// An instant a caller gives, read once by the record reader and judged by its command: a plan's
// start and end are checked after the lesson's references (the order the plan services answer
// in), and a preview answers an unreadable time in words of its own. What the caller sent is
// kept as sent, so a time that reads is stored byte for byte.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "util/calendar.hpp"
#include "wire/reader.hpp"
#include "wire/writer.hpp"

namespace quorel::wire {

class GivenInstant {
 public:
  GivenInstant() = default;
  // A text as the reader reads it.
  explicit GivenInstant(std::string text);
  // A time the program holds.
  explicit GivenInstant(util::StoredInstant t) : text_(t.text()), value_(std::move(t)) {}

  // The instant with its text, or why the text is not one (the instant reader's reason).
  std::expected<util::StoredInstant, std::string> get() const {
    if (value_) return *value_;
    return std::unexpected(reason_);
  }
  const std::optional<util::StoredInstant>& instant() const { return value_; }
  // The text as given.
  const std::string& text() const { return text_; }

  bool operator==(const GivenInstant& o) const { return text_ == o.text_; }

 private:
  std::string text_;
  std::optional<util::StoredInstant> value_;
  std::string reason_;
};

// A text is taken whatever it holds; anything but a text is refused as a text would be.
void read_value(Reader& r, GivenInstant& v);
void write_value(Writer& w, const GivenInstant& v);

}  // namespace quorel::wire
