// Stored lesson times read as the wall-clock time they were written in, and the latest of them
// that is not after a moment (the early start looks for the latest lesson end before now).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::mobile {

using WallClock = std::chrono::local_time<std::chrono::nanoseconds>;

// RFC 3339 with an offset, taken at the wall-clock time written in its own offset (10:00+01:00
// and 10:00Z both give 10:00; nothing is moved to +03:00); else "%Y-%m-%dT%H:%M:%S" exactly (a
// "T", no fraction, no offset); else nothing.
std::optional<WallClock> parse_lesson_time_text(std::string_view text);

// The latest time read from the texts that is at or before the bound; texts that do not read are
// passed over. Nothing when none is.
std::optional<WallClock> latest_time_not_after(std::vector<std::string> texts, WallClock bound);

}  // namespace quorel::mobile
