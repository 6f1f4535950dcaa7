#include "zuv/records.hpp"

#include "wire/define.hpp"

namespace quorel::zuv {

using wire::field;
using wire::kLeaveOff;

QUOREL_WIRE_DEFINE(ZuvLoginRequest, "ZuvLoginRequest",
                   field<&ZuvLoginRequest::username>("username"),
                   field<&ZuvLoginRequest::password>("password"))

QUOREL_WIRE_DEFINE(ZuvRefreshRequest, "ZuvRefreshRequest", field<&ZuvRefreshRequest::refresh>("refresh"))

QUOREL_WIRE_DEFINE(LoginResponse, "LoginResponse",
                   field<&LoginResponse::access>("access"),
                   field<&LoginResponse::refresh>("refresh"))

QUOREL_WIRE_DEFINE(ZuvRefreshResponse, "RefreshResponse", field<&ZuvRefreshResponse::access>("access"))

// Optional keys of the replies may also be left off at the end of the array form.
QUOREL_WIRE_DEFINE(UserData, "UserData",
                   field<&UserData::id>("id"),
                   field<&UserData::username>("username"),
                   field<&UserData::rem_name>("rem_name", kLeaveOff))

QUOREL_WIRE_DEFINE(StoredCredentialsMeta, "StoredCredentialsMeta",
                   field<&StoredCredentialsMeta::username>("username"),
                   field<&StoredCredentialsMeta::server_url>("server_url"))

QUOREL_WIRE_DEFINE(VerifyZuvDataResult, "VerifyZuvDataResult",
                   field<&VerifyZuvDataResult::days>("days"),
                   field<&VerifyZuvDataResult::scanned>("scanned"),
                   field<&VerifyZuvDataResult::missing>("missing"),
                   field<&VerifyZuvDataResult::inserted>("inserted"),
                   field<&VerifyZuvDataResult::pages>("pages"))

QUOREL_WIRE_DEFINE(Paginated<Individual>, "Paginated",
    field<&Paginated<Individual>::count>("count"),
    field<&Paginated<Individual>::next>("next"),
    field<&Paginated<Individual>::previous>("previous"),
    field<&Paginated<Individual>::results>("results"))

QUOREL_WIRE_DEFINE(Paginated<Activity>, "Paginated",
    field<&Paginated<Activity>::count>("count"),
    field<&Paginated<Activity>::next>("next"),
    field<&Paginated<Activity>::previous>("previous"),
    field<&Paginated<Activity>::results>("results"))

}  // namespace quorel::zuv
