#include "plan_import/records.hpp"

#include "wire/define.hpp"

namespace quorel::plan_import {

using wire::field;

QUOREL_WIRE_DEFINE(ProviderCredentialsMeta, "ProviderCredentialsMeta",
                   field<&ProviderCredentialsMeta::server_url>("server_url"),
                   field<&ProviderCredentialsMeta::username>("username"))

QUOREL_WIRE_DEFINE(PersonLinkDecision, "PersonLinkDecision",
    wire::field<&PersonLinkDecision::kind>("kind"),
    wire::field<&PersonLinkDecision::external_id>("external_id"),
    wire::field<&PersonLinkDecision::zuv_uuid>("zuv_uuid"),
    wire::field<&PersonLinkDecision::ignored>("ignored"))

}  // namespace quorel::plan_import
