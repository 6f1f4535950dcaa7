#pragma once

#include "config/keys.hpp"

namespace quorel::test {

// A key whose bytes run from `seed` in steps of `step`, so keys of different seeds differ everywhere.
inline config::Key32 stepped_key(std::uint8_t seed, std::uint8_t step) {
  config::Key32 k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed + step * i);
  return k;
}

}  // namespace quorel::test
