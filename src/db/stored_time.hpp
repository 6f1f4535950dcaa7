// The one written form of the activity and plan times in the store. Every door that writes such a
// time (the Zuv readings of the pollers, the verification and the manual-match sweep, the plans
// of the desktop, the web, the phone and the imports, the provider links) writes it through here,
// so that a day's rows, selected and ordered by their texts, are the day's instants in order.
#pragma once

#include "util/calendar.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quorel::db {

// The instant a time to be stored stands for: an RFC 3339 text (a "T", "t" or a blank between
// date and time, any offset or "Z"), or the same without an offset, which is the institution's
// clock time and reads at +03:00 (a Zuv server that leaves the offset out writes local time).
// Nothing for any other text.
std::optional<util::OffsetInstant> read_time_to_store(std::string_view text);

// The text a time is stored as: the instant at +03:00 as util::rfc3339 writes it
// ("2026-12-30T09:00:00+03:00", a fraction of 3, 6 or 9 digits only when it is not zero). A text
// that does not read is stored as it came, kept for what reads it later and left out of what
// computes with instants.
std::string stored_time_text(std::string_view text);
util::InstantText stored_time(const util::InstantText& t);
util::StoredInstant stored_time(const util::StoredInstant& t);
std::optional<util::StoredInstant> stored_time(const std::optional<util::StoredInstant>& t);

}  // namespace quorel::db
