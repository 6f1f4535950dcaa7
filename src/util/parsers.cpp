#include "util/parsers.hpp"

#include "util/utf8.hpp"

namespace quorel::util {

std::string HhmmError::message() const { return std::string(kHhmmRefusal) + text; }

std::string join_truncated_128(std::string_view first, std::string_view second) {
  constexpr std::size_t kLimit = 128;
  std::string out;
  std::size_t count = 0;
  auto take = [&](std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && count < kLimit) {
      append_utf8(out, decode_utf8(s, i));
      ++count;
    }
  };
  take(first);
  take(" - ");
  take(second);
  return out;
}

}  // namespace quorel::util
