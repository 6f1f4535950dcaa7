// A date a caller gives, read once by the record reader and judged by its command. The commands
// that take one check other things first (the database is open, the other fields), answer a bad
// date in words of their own, or take a plan time in its place: the reading's failure waits for
// its turn instead of refusing the body.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "wire/reader.hpp"
#include "wire/writer.hpp"

namespace quorel::wire {

class GivenDate {
 public:
  GivenDate() = default;
  // A text as the reader reads it.
  explicit GivenDate(std::string text);

  // The date, or why the text is not one (the date reader's reason).
  std::expected<std::chrono::year_month_day, std::string> get() const {
    if (day_) return *day_;
    return std::unexpected(reason_);
  }
  const std::optional<std::chrono::year_month_day>& day() const { return day_; }
  // The text as given, for a command that reads something else in it.
  const std::string& text() const { return text_; }

  bool operator==(const GivenDate& o) const { return text_ == o.text_; }

 private:
  std::string text_;
  std::optional<std::chrono::year_month_day> day_;
  std::string reason_;
};

// A text is taken whatever it holds; anything but a text is refused as a text would be.
void read_value(Reader& r, GivenDate& v);
void write_value(Writer& w, const GivenDate& v);

}  // namespace quorel::wire
