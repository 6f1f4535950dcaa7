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

std::string utc_rfc3339(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ns = time_point_cast<nanoseconds>(t);
  auto secs = floor<seconds>(ns);
  auto frac = (ns - secs).count();
  std::string out = fmt::format("{:%Y-%m-%dT%H:%M:%S}", utc_tm(secs));
  if (frac != 0) {
    if (frac % 1'000'000 == 0)
      out += fmt::format(".{:03}", frac / 1'000'000);
    else if (frac % 1000 == 0)
      out += fmt::format(".{:06}", frac / 1000);
    else
      out += fmt::format(".{:09}", frac);
  }
  return out + "+00:00";
}

}  // namespace quorel::util
