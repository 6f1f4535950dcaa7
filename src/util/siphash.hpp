// SipHash with 128-bit output, and the displacement-based perfect-hash index that the embedded
// desktop asset set is looked up with. The build tool that writes the index and the program that
// reads it share this code, so both agree on every bit.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace quorel::util {

struct Hash128 {
  std::uint64_t h1 = 0;  // the first eight output bytes, little-endian
  std::uint64_t h2 = 0;  // the last eight
  bool operator==(const Hash128&) const = default;
};

// SipHash-c-d over `data` with the key (k0, k1), in its 128-bit form.
Hash128 siphash128(std::uint64_t k0, std::uint64_t k1, std::string_view data, int c_rounds, int d_rounds);
// SipHash-1-3-128, the variant of the index.
inline Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  return siphash128(k0, k1, data, 1, 3);
}

using Displacement = std::pair<std::uint32_t, std::uint32_t>;

// One pair for every five keys, rounded up (at least one).
std::size_t displacement_count(std::size_t keys);

// Where `key` must sit among `entries` entries: SipHash-1-3-128 keyed (0, index_key); the high
// 32 bits of h1 choose the pair, (d2 + f1 * d1 + f2) mod 2^32 mod entries the slot, with f1 and
// f2 the low halves of h1 and h2. `displacements` and `entries` must not be empty.
std::size_t perfect_hash_slot(std::uint64_t index_key, std::span<const Displacement> displacements,
                              std::size_t entries, std::string_view key);

// Displacement pairs under which every key of `keys` (distinct) lands on a slot of its own in a
// table of keys.size() entries; `slot_of` receives, for each key in order, its slot. Nothing when
// no pairs were found within the search limit (distinct keys practically always succeed).
struct PerfectHash {
  std::vector<Displacement> displacements;
  std::vector<std::size_t> slot_of;
};
std::optional<PerfectHash> build_perfect_hash(std::uint64_t index_key, std::span<const std::string_view> keys);

}  // namespace quorel::util
