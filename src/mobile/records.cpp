#include "mobile/records.hpp"

#include "wire/define.hpp"

namespace quorel::mobile {

using wire::field;

QUOREL_WIRE_DEFINE(MobileRegisterResp, "MobileRegisterResp",
                   field<&MobileRegisterResp::code>("code"),
                   field<&MobileRegisterResp::access_code>("access_code"),
                   field<&MobileRegisterResp::producer_jwt>("producer_jwt"),
                   field<&MobileRegisterResp::relay_url>("relay_url"),
                   field<&MobileRegisterResp::presence_url>("presence_url"))

QUOREL_WIRE_DEFINE(MobileUserView, "MobileUserView",
                   field<&MobileUserView::id>("id"),
                   field<&MobileUserView::username>("username"),
                   field<&MobileUserView::display_name>("display_name"),
                   field<&MobileUserView::role>("role"),
                   field<&MobileUserView::scoped_educator_uuid>("scoped_educator_uuid"),
                   field<&MobileUserView::can_start_early>("can_start_early"),
                   field<&MobileUserView::flow_scope>("flow_scope"),
                   field<&MobileUserView::name_display>("name_display"))

QUOREL_WIRE_DEFINE(ScopeEducator, "ScopeEducator",
                   field<&ScopeEducator::uuid>("uuid"),
                   field<&ScopeEducator::display_name>("display_name"))

QUOREL_WIRE_DEFINE(ScopeEducators, "ScopeEducators", field<&ScopeEducators::educators>("educators"))

QUOREL_WIRE_DEFINE(EarlyStartEligibility, "EarlyStartEligibility",
                   field<&EarlyStartEligibility::duration_minutes>("duration_minutes"),
                   field<&EarlyStartEligibility::earliest_start>("earliest_start"),
                   field<&EarlyStartEligibility::educator_ready>("educator_ready"),
                   field<&EarlyStartEligibility::eligible>("eligible"),
                   field<&EarlyStartEligibility::planned_start>("planned_start"),
                   field<&EarlyStartEligibility::reason>("reason"),
                   field<&EarlyStartEligibility::students_ready>("students_ready"),
                   field<&EarlyStartEligibility::students_total>("students_total"))

QUOREL_WIRE_DEFINE(MobileProvisioningInfo, "MobileProvisioningInfo",
                   field<&MobileProvisioningInfo::registered>("registered"),
                   field<&MobileProvisioningInfo::install_code>("install_code"),
                   field<&MobileProvisioningInfo::fingerprint>("fingerprint"),
                   field<&MobileProvisioningInfo::server_pub_key_hex>("server_pub_key_hex"),
                   field<&MobileProvisioningInfo::access_code>("access_code"),
                   field<&MobileProvisioningInfo::relay_url>("relay_url"),
                   field<&MobileProvisioningInfo::presence_url>("presence_url"),
                   field<&MobileProvisioningInfo::tenant_label>("tenant_label"),
                   field<&MobileProvisioningInfo::provision_url>("provision_url"))

}  // namespace quorel::mobile
