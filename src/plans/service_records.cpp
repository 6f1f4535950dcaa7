#include "plans/service_records.hpp"

#include "wire/define.hpp"

namespace quorel::plans {

QUOREL_WIRE_DEFINE(CreateServiceBody, "CreateServiceBody",
    wire::field<&CreateServiceBody::name>("name"),
    wire::field<&CreateServiceBody::color>("color", wire::kLeaveOff),
    wire::field<&CreateServiceBody::note>("note", wire::kLeaveOff))

QUOREL_WIRE_DEFINE(DeleteServiceBody, "DeleteServiceBody", wire::field<&DeleteServiceBody::id>("id"))

QUOREL_WIRE_DEFINE(UpdateServiceBody, "UpdateServiceBody",
    wire::field<&UpdateServiceBody::id>("id"),
    wire::field<&UpdateServiceBody::name>("name"),
    wire::field<&UpdateServiceBody::color>("color"),
    wire::field<&UpdateServiceBody::note>("note"),
    wire::field<&UpdateServiceBody::active>("active"))

}  // namespace quorel::plans
