// What the user interfaces are shown of a stored provider login (never its password).
#pragma once

#include "wire/record.hpp"

#include <string>

namespace quorel::plan_import {

struct ProviderCredentialsMeta {
  std::string server_url;
  std::string username;
};
QUOREL_WIRE_RECORD(ProviderCredentialsMeta);

}  // namespace quorel::plan_import
