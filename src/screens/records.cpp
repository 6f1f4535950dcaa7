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

}  // namespace quorel::screens
