// UTC calendar fields of a time point, for fmt's strftime-style specs.
#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace quorel::util {

// fmt 9 prints a system_clock time point in the machine's own time zone. Every stamp this program
// writes is UTC (log lines, file names, audit and event times), so they format this instead.
std::tm utc_tm(std::chrono::system_clock::time_point t);

}  // namespace quorel::util
