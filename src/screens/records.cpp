#include "screens/records.hpp"

#include "wire/define.hpp"

namespace quorel::screens {

using wire::field;
using wire::kLeaveOff;
using wire::kOmitNone;

std::string ScreenError::to_string() const {
  switch (kind) {
    case Kind::database: return detail;
    case Kind::crypto: return detail.empty() ? std::string("invalid key length") : "aes-gcm failed: " + detail;
    case Kind::not_found: return "not found";
    case Kind::bad_kind: return "invalid kind value: " + detail;
    case Kind::collision_exhausted: return "collision exhausted";
  }
  return detail;
}

ScreenResult<ScreenKind> parse_screen_kind(std::string_view text) {
  if (auto k = wire::enum_from_text<ScreenKind>(text)) return *k;
  return std::unexpected(ScreenError::bad_kind(std::string(text)));
}

ScreenResult<ScreenMode> parse_screen_mode(std::string_view text) {
  if (auto m = wire::enum_from_text<ScreenMode>(text)) return *m;
  return std::unexpected(ScreenError::bad_kind(std::string(text)));
}

RoleFilter parse_screen_role_filter(std::string_view text) {
  if (text == "student") return RoleFilter::student;
  if (text == "educator") return RoleFilter::educator;
  return RoleFilter::all;
}

NameDisplay parse_name_display(std::string_view text) {
  return text == "plain" ? NameDisplay::plain : NameDisplay::masked;
}

ScreenKind parse_screen_kind_lenient(std::string_view text) {
  return wire::enum_from_text<ScreenKind>(text).value_or(ScreenKind::live_feed);
}

ScreenMode parse_screen_mode_lenient(std::string_view text) {
  return text == "server" ? ScreenMode::server : ScreenMode::local;
}

QUOREL_WIRE_DEFINE(ScreenDetail, "ScreenRow",
    field<&ScreenDetail::id>("id"),
    field<&ScreenDetail::name>("name"),
    field<&ScreenDetail::kind>("kind"),
    field<&ScreenDetail::mode>("mode"),
    field<&ScreenDetail::access_code>("access_code"),
    field<&ScreenDetail::password>("password"),
    field<&ScreenDetail::relay_url>("relay_url"),
    field<&ScreenDetail::role_filter>("role_filter"),
    field<&ScreenDetail::name_display>("name_display"),
    field<&ScreenDetail::enabled>("enabled"),
    field<&ScreenDetail::config_json>("config_json"))

QUOREL_WIRE_DEFINE(ScreenListItem, "ScreenListItem",
    field<&ScreenListItem::id>("id"),
    field<&ScreenListItem::name>("name"),
    field<&ScreenListItem::kind>("kind"),
    field<&ScreenListItem::mode>("mode"),
    field<&ScreenListItem::access_code>("access_code"),
    field<&ScreenListItem::role_filter>("role_filter"),
    field<&ScreenListItem::name_display>("name_display"),
    field<&ScreenListItem::enabled>("enabled"),
    field<&ScreenListItem::config_json>("config_json"))

QUOREL_WIRE_DEFINE(ScreenRuntimeStatus, "ScreenRuntimeStatus",
    field<&ScreenRuntimeStatus::id>("id"),
    field<&ScreenRuntimeStatus::connected_peers>("connected_peers"),
    field<&ScreenRuntimeStatus::online>("online"),
    field<&ScreenRuntimeStatus::last_error>("last_error"))

QUOREL_WIRE_DEFINE(NetworkInfo, "NetworkInfo",
    field<&NetworkInfo::local_ip>("local_ip"),
    field<&NetworkInfo::port>("port"),
    field<&NetworkInfo::web_port>("web_port"),
    field<&NetworkInfo::presence_url>("presence_url"),
    field<&NetworkInfo::relay_url>("relay_url"),
    field<&NetworkInfo::worker_url>("worker_url"))

QUOREL_WIRE_DEFINE(LocalServerConfig, "LocalServerConfig",
    field<&LocalServerConfig::worker_url>("worker_url"),
    field<&LocalServerConfig::presence_url>("presence_url"),
    field<&LocalServerConfig::relay_url>("relay_url"))

QUOREL_WIRE_DEFINE(ScreenRegistration, "ScreenRegistration",
    field<&ScreenRegistration::mode>("mode"),
    field<&ScreenRegistration::tenant>("tenant"),
    field<&ScreenRegistration::code>("code"),
    field<&ScreenRegistration::producer_token_hash>("producer_token_hash", kLeaveOff | kOmitNone))

QUOREL_WIRE_DEFINE(ScreenCodeRotation, "ScreenCodeRotation",
    field<&ScreenCodeRotation::old_code>("old_code"),
    field<&ScreenCodeRotation::new_code>("new_code"),
    field<&ScreenCodeRotation::old_producer_token>("old_producer_token", kLeaveOff | kOmitNone),
    field<&ScreenCodeRotation::new_producer_token_hash>("new_producer_token_hash", kLeaveOff | kOmitNone))

QUOREL_WIRE_DEFINE(ProducerTokenField, "ProducerTokenField",
    field<&ProducerTokenField::producer_token>("producer_token", kLeaveOff | kOmitNone))

QUOREL_WIRE_DEFINE(RelayUrls, "RelayUrls",
    field<&RelayUrls::relay_url>("relay_url"),
    field<&RelayUrls::presence_url>("presence_url"))

QUOREL_WIRE_DEFINE(RegisterResp, "RegisterResp",
                   field<&RegisterResp::code>("code"),
                   field<&RegisterResp::relay_url>("relay_url", kLeaveOff),
                   field<&RegisterResp::producer_jwt>("producer_jwt", kLeaveOff),
                   field<&RegisterResp::presence_url>("presence_url", kLeaveOff))

QUOREL_WIRE_DEFINE(Codes, "Codes",
                   field<&Codes::relay_url>("relay_url", kLeaveOff),
                   field<&Codes::presence_url>("presence_url", kLeaveOff))



QUOREL_WIRE_DEFINE(ScreenInput, "ScreenInput",
    field<&ScreenInput::name>("name"),
    field<&ScreenInput::kind>("kind"),
    field<&ScreenInput::mode>("mode"),
    field<&ScreenInput::password>("password"),
    field<&ScreenInput::relay_url>("relay_url"),
    field<&ScreenInput::role_filter>("role_filter"),
    field<&ScreenInput::name_display>("name_display"),
    field<&ScreenInput::enabled>("enabled"),
    field<&ScreenInput::config_json>("config_json"))

QUOREL_WIRE_DEFINE(ScreenIdBody, "ScreenIdBody", field<&ScreenIdBody::id>("id"))

QUOREL_WIRE_DEFINE(CreateScreenBody, "CreateScreenBody", field<&CreateScreenBody::input>("input"))

QUOREL_WIRE_DEFINE(UpdateScreenBody, "UpdateScreenBody",
    field<&UpdateScreenBody::id>("id"),
    field<&UpdateScreenBody::input>("input"))

QUOREL_WIRE_DEFINE(SetScreenEnabledBody, "SetScreenEnabledBody",
    field<&SetScreenEnabledBody::id>("id"),
    field<&SetScreenEnabledBody::enabled>("enabled"))

QUOREL_WIRE_DEFINE(SetScreenPasswordBody, "SetScreenPasswordBody",
    field<&SetScreenPasswordBody::id>("id"),
    field<&SetScreenPasswordBody::new_password>("new_password"))

}  // namespace quorel::screens
