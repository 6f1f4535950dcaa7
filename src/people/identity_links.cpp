#include "people/identity_links.hpp"

namespace quorel::people {

std::optional<std::vector<CanonicalPerson>> distinct_canonical_persons(
    const std::vector<std::optional<CanonicalPerson>>& canonicals) {
  std::vector<CanonicalPerson> kept;
  for (const auto& c : canonicals) {
    if (!c) return std::nullopt;
    bool seen = false;
    for (const auto& k : kept) seen = seen || k.uuid == c->uuid;
    if (!seen) kept.push_back(*c);
  }
  return kept;
}

}  // namespace quorel::people
