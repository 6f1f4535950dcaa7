#include "fixtures.hpp"

#include "wire/define.hpp"

namespace wiretest {
using namespace quorel::wire;

QUOREL_WIRE_DEFINE(DateBody, "DateBody", field<&DateBody::date>("date"))
QUOREL_WIRE_DEFINE(Inner, "TenantPickerChoice",
                   field<&Inner::kurum_adi>("kurum_adi"),
                   field<&Inner::mernis_kodu>("mernis_kodu"))
QUOREL_WIRE_DEFINE(Args, "SetupArgs",
                   field<&Args::server_url>("server_url"),
                   field<&Args::username>("username"),
                   field<&Args::password>("password"),
                   field<&Args::tenant_picker_choice>("tenant_picker_choice", kLeaveOff))
QUOREL_WIRE_DEFINE(Body, "SetupCredentialsBody", field<&Body::args>("args"))
QUOREL_WIRE_DEFINE(Numbers, "Numbers",
                   field<&Numbers::u8>("u8", kDefault),
                   field<&Numbers::u16>("u16", kDefault),
                   field<&Numbers::u32>("u32", kDefault),
                   field<&Numbers::u64>("u64", kDefault),
                   field<&Numbers::i32>("i32", kDefault),
                   field<&Numbers::i64>("i64", kDefault),
                   field<&Numbers::f64>("f64", kDefault))
QUOREL_WIRE_DEFINE(Mixed, "Mixed",
                   field<&Mixed::uuid>("uuid"),
                   field<&Mixed::flag>("flag", kDefault),
                   field<&Mixed::tags>("tags", kDefault),
                   field<&Mixed::note>("note"),
                   field<&Mixed::mode>("mode", kDefault),
                   field<&Mixed::screen>("screen", kDefault),
                   field<&Mixed::direction>("direction", kDefault))
QUOREL_WIRE_DEFINE(Pick, "StudentServicePick",
                   field<&Pick::student_zuv_uuid>("student_zuv_uuid", 0, "studentZuvUuid"),
                   field<&Pick::service_id>("service_id", kOmitNone, "serviceId"))
QUOREL_WIRE_DEFINE(Deep, "Deep", field<&Deep::value>("value"))
QUOREL_WIRE_DEFINE(Base, "Base", field<&Base::id>("id"), field<&Base::name>("name"))
QUOREL_WIRE_DEFINE(WithBase, "WithBase", flatten<&WithBase::base>(), field<&WithBase::active>("active", kDefault))

}  // namespace wiretest
