// UTC calendar fields of a time point, for fmt's strftime-style specs.
#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace quorel::util {

// fmt 9 prints a system_clock time point in the machine's own time zone. Every stamp this program
// writes is UTC (log lines, file names, audit and event times), so they format this instead.
std::tm utc_tm(std::chrono::system_clock::time_point t);

// `t` as RFC 3339 at +00:00 ("2025-03-04T09:30:00.250+00:00"): a fraction of 3, 6 or 9 digits,
// the fewest that hold it, and none when the instant is a whole second.
std::string utc_rfc3339(std::chrono::system_clock::time_point t);

}  // namespace quorel::util
