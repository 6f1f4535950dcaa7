#include "plan_import/records.hpp"

#include "wire/define.hpp"

namespace quorel::plan_import {

using wire::field;
using wire::kLeaveOff;

QUOREL_WIRE_DEFINE(ProviderCredentialsMeta, "ProviderCredentialsMeta",
                   field<&ProviderCredentialsMeta::server_url>("server_url"),
                   field<&ProviderCredentialsMeta::username>("username"))

QUOREL_WIRE_DEFINE(ProviderBody, "ProviderBody", field<&ProviderBody::provider>("provider"))

QUOREL_WIRE_DEFINE(TransportBody, "TransportBody", field<&TransportBody::transport>("transport"))

QUOREL_WIRE_DEFINE(FetchDayBody, "FetchDayBody", field<&FetchDayBody::provider>("provider"),
                   field<&FetchDayBody::date>("date"))

QUOREL_WIRE_DEFINE(PersonLinkDecision, "PersonLinkDecision", field<&PersonLinkDecision::kind>("kind"),
                   field<&PersonLinkDecision::external_id>("external_id"),
                   field<&PersonLinkDecision::zuv_uuid>("zuv_uuid"),
                   field<&PersonLinkDecision::ignored>("ignored"))

QUOREL_WIRE_DEFINE(SavePersonLinksBody, "SavePersonLinksBody", field<&SavePersonLinksBody::provider>("provider"),
                   field<&SavePersonLinksBody::decisions>("decisions"))

QUOREL_WIRE_DEFINE(FetchRangeBody, "FetchRangeBody", field<&FetchRangeBody::provider>("provider"),
                   field<&FetchRangeBody::start>("start"), field<&FetchRangeBody::end>("end"))

QUOREL_WIRE_DEFINE(ApplyPlanBody, "ApplyPlanBody", field<&ApplyPlanBody::provider>("provider"),
                   field<&ApplyPlanBody::external_plan_id>("external_plan_id"),
                   field<&ApplyPlanBody::start_at>("start_at"), field<&ApplyPlanBody::end_at>("end_at"),
                   field<&ApplyPlanBody::educator_zuv_uuid>("educator_zuv_uuid"),
                   field<&ApplyPlanBody::student_zuv_uuids>("student_zuv_uuids"),
                   field<&ApplyPlanBody::dedup>("dedup"), field<&ApplyPlanBody::force_update>("force_update"),
                   field<&ApplyPlanBody::lesson_kind_id>("lesson_kind_id", kLeaveOff))

QUOREL_WIRE_DEFINE(WecosStoreSessionBody, "WecosStoreSessionBody",
                   field<&WecosStoreSessionBody::wecos_user>("wecos_user"),
                   field<&WecosStoreSessionBody::krm_kod>("krm_kod"))

QUOREL_WIRE_DEFINE(SaveCredentialsBody, "SaveCredentialsBody", field<&SaveCredentialsBody::provider>("provider"),
                   field<&SaveCredentialsBody::server_url>("server_url"),
                   field<&SaveCredentialsBody::username>("username"),
                   field<&SaveCredentialsBody::password>("password"))

QUOREL_WIRE_DEFINE(DiscoverBody, "DiscoverBody", field<&DiscoverBody::server_url>("server_url"),
                   field<&DiscoverBody::username>("username"), field<&DiscoverBody::password>("password"))

}  // namespace quorel::plan_import
