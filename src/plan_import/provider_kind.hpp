// The three kinds of provider and the one reader of their stored name.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quorel::plan_import {

enum class ProviderKind { Lila, Ecop, Yopeck };

// Exact bytes only: "lila", "ecop", "yopeck". Anything else, the empty text (no provider set)
// included, is "unknown_provider", which callers pass on as their own error.
inline std::expected<ProviderKind, std::string> parse_provider_kind(std::string_view name) {
  if (name == "lila") return ProviderKind::Lila;
  if (name == "ecop") return ProviderKind::Ecop;
  if (name == "yopeck") return ProviderKind::Yopeck;
  return std::unexpected(std::string("unknown_provider"));
}

// eÇop data comes through the WEÇOS web application only for the exact setting "web"; every
// other value, a different case included, keeps the MySQL route.
inline bool ecop_transport_is_web(std::string_view ecop_transport) { return ecop_transport == "web"; }

}  // namespace quorel::plan_import
