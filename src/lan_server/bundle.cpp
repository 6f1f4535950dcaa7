#include "lan_server/bundle.hpp"

#include <array>

namespace quorel::lan_server {

namespace {

// Visits the parts of a path in order; answers false as soon as `each` does.
template <class Each>
bool bundle_parts(std::string_view p, Each&& each) {
  std::size_t i = 0;
  bool first = true;
  if (!p.empty() && (p[0] == '/' || p[0] == '\\')) {
    if (!each(std::string_view("/"))) return false;
    first = false;
  }
  while (i <= p.size()) {
    std::size_t j = p.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = p.size();
    const auto part = p.substr(i, j - i);
    if (!part.empty() && !(part == "." && !first)) {
      if (!each(part)) return false;
      first = false;
    }
    i = j + 1;
  }
  return true;
}

}  // namespace

bool bundle_path_equal(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Walk b's parts against a's, without allocating: at most a few dozen parts.
  std::array<std::string_view, 64> left{};
  std::size_t n = 0;
  bool fits = bundle_parts(a, [&](std::string_view part) {
    if (n == left.size()) return false;
    left[n++] = part;
    return true;
  });
  if (!fits) return false;
  std::size_t k = 0;
  bool same = bundle_parts(b, [&](std::string_view part) { return k < n && left[k++] == part; });
  return same && k == n;
}

const util::TreeEntry* get_entry(std::span<const util::TreeEntry> directory, std::string_view path) {
  for (const auto& e : directory) {
    if (bundle_path_equal(e.path, path)) return &e;
    if (e.kind == util::TreeEntry::Kind::directory) {
      if (const auto* found = get_entry(e.entries, path)) return found;
    }
  }
  return nullptr;
}

const util::TreeEntry* get_file(std::span<const util::TreeEntry> directory, std::string_view path) {
  const auto* e = get_entry(directory, path);
  return e && e->kind == util::TreeEntry::Kind::file ? e : nullptr;
}

}  // namespace quorel::lan_server
