#include "screens/records.hpp"

#include "wire/define.hpp"

namespace quorel::screens {

using wire::field;
using wire::kLeaveOff;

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
