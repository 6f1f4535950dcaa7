#include "util/siphash.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>

namespace quorel::util {

namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void rounds(int n) {
    for (int i = 0; i < n; ++i) round();
  }
};

std::uint64_t load_le64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

Hash128 siphash128(std::uint64_t k0, std::uint64_t k1, std::string_view data, int c_rounds, int d_rounds) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  s.v1 ^= 0xee;  // the 128-bit form

  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t n = data.size();
  const std::size_t whole = n - n % 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = load_le64(p + i);
    s.v3 ^= m;
    s.rounds(c_rounds);
    s.v0 ^= m;
  }
  unsigned char tail[8] = {};
  std::memcpy(tail, p + whole, n - whole);
  std::uint64_t last = load_le64(tail) | (static_cast<std::uint64_t>(n & 0xff) << 56);
  s.v3 ^= last;
  s.rounds(c_rounds);
  s.v0 ^= last;

  s.v2 ^= 0xee;
  s.rounds(d_rounds);
  Hash128 out;
  out.h1 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  s.v1 ^= 0xdd;
  s.rounds(d_rounds);
  out.h2 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  return out;
}

std::size_t displacement_count(std::size_t keys) { return std::max<std::size_t>(1, (keys + 4) / 5); }

namespace {
struct KeyHashes {
  std::uint32_t g, f1, f2;
};
KeyHashes key_hashes(std::uint64_t index_key, std::string_view key) {
  Hash128 h = siphash13_128(0, index_key, key);
  return {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1), static_cast<std::uint32_t>(h.h2)};
}
std::size_t slot_for(const KeyHashes& k, Displacement d, std::size_t entries) {
  std::uint32_t index = d.second + k.f1 * d.first + k.f2;  // wraps modulo 2^32
  return index % entries;
}
}  // namespace

std::size_t perfect_hash_slot(std::uint64_t index_key, std::span<const Displacement> displacements,
                              std::size_t entries, std::string_view key) {
  KeyHashes k = key_hashes(index_key, key);
  return slot_for(k, displacements[k.g % displacements.size()], entries);
}

std::optional<PerfectHash> build_perfect_hash(std::uint64_t index_key, std::span<const std::string_view> keys) {
  const std::size_t n = keys.size();
  PerfectHash out;
  out.displacements.assign(displacement_count(n), Displacement{0, 0});
  out.slot_of.assign(n, 0);
  if (n == 0) return out;

  const std::size_t buckets = out.displacements.size();
  std::vector<KeyHashes> hashes(n);
  std::vector<std::vector<std::size_t>> members(buckets);
  for (std::size_t i = 0; i < n; ++i) {
    hashes[i] = key_hashes(index_key, keys[i]);
    members[hashes[i].g % buckets].push_back(i);
  }
  // Largest buckets first: they are the hardest to place while the table is still empty.
  std::vector<std::size_t> order(buckets);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return members[a].size() > members[b].size(); });

  std::vector<bool> taken(n, false);
  std::vector<std::size_t> slots;
  constexpr std::uint32_t kLimit = 1u << 16;
  for (std::size_t b : order) {
    if (members[b].empty()) continue;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < kLimit && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < std::min<std::uint32_t>(kLimit, static_cast<std::uint32_t>(n) + 1) && !placed;
           ++d2) {
        slots.clear();
        bool ok = true;
        for (std::size_t i : members[b]) {
          std::size_t s = slot_for(hashes[i], {d1, d2}, n);
          if (taken[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) {
            ok = false;
            break;
          }
          slots.push_back(s);
        }
        if (!ok) continue;
        for (std::size_t j = 0; j < slots.size(); ++j) {
          taken[slots[j]] = true;
          out.slot_of[members[b][j]] = slots[j];
        }
        out.displacements[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return out;
}

}  // namespace quorel::util
