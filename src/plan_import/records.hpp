// What the user interfaces are shown of a stored provider login (never its password).
#pragma once

#include "wire/record.hpp"

#include <optional>
#include <string>

namespace quorel::plan_import {

struct ProviderCredentialsMeta {
  std::string server_url;
  std::string username;
};
QUOREL_WIRE_RECORD(ProviderCredentialsMeta);

// One decision about a provider's person during plan import: the local person it is ("student"
// or "educator" of the kind), or that it is left out of imports.
struct PersonLinkDecision {
  std::string kind;
  std::string external_id;
  std::optional<std::string> zuv_uuid;
  bool ignored = false;
};
QUOREL_WIRE_RECORD(PersonLinkDecision);

}  // namespace quorel::plan_import
