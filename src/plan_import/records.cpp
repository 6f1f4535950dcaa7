#include "plan_import/records.hpp"

#include "wire/define.hpp"

namespace quorel::plan_import {

using wire::field;

QUOREL_WIRE_DEFINE(ProviderCredentialsMeta, "ProviderCredentialsMeta",
                   field<&ProviderCredentialsMeta::server_url>("server_url"),
                   field<&ProviderCredentialsMeta::username>("username"))

}  // namespace quorel::plan_import
