#include "util/utc.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace quorel::util {

std::tm utc_tm(std::chrono::system_clock::time_point t) {
  // floor, not a cast: a time before 1970 keeps its second rather than rounding towards zero.
  auto secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm out{};
  ::gmtime_r(&tt, &out);
  return out;
}

}  // namespace quorel::util
