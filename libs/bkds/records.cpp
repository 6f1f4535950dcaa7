#include "libs/bkds/records.hpp"

#include "wire/define.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

namespace quorel::bkds {

using wire::field;
using wire::kLeaveOff;
using wire::kDefault;
using util::parse_rfc3339;
using util::rfc3339_local;

QUOREL_WIRE_DEFINE(DailyActivityRow, "DailyActivityRow",
                   field<&DailyActivityRow::individual_uuid>("individual_uuid"),
                   field<&DailyActivityRow::individual_type>("individual_type", kLeaveOff),
                   field<&DailyActivityRow::individual_full_name>("individual_full_name", kDefault),
                   field<&DailyActivityRow::individual_identity_number>("individual_identity_number", kLeaveOff),
                   field<&DailyActivityRow::first_entry>("first_entry"),
                   field<&DailyActivityRow::last_exit>("last_exit", kLeaveOff),
                   field<&DailyActivityRow::session_count>("session_count", kDefault))

QUOREL_WIRE_DEFINE(DrfPage, "DrfPage",
                   field<&DrfPage::count>("count"),
                   field<&DrfPage::results>("results"))

QUOREL_WIRE_DEFINE(BkdsRefreshResponse, "RefreshResponse",
                   field<&BkdsRefreshResponse::access>("access"),
                   field<&BkdsRefreshResponse::refresh>("refresh", kLeaveOff))

QUOREL_WIRE_DEFINE(RemRef, "RemRef", field<&RemRef::uuid>("uuid"))

QUOREL_WIRE_DEFINE(GetDataResponse, "GetDataResponse", field<&GetDataResponse::rem>("rem"))

QUOREL_WIRE_DEFINE(BkdsSessionStatus, "BkdsSessionStatus",
                   field<&BkdsSessionStatus::has_token>("has_token"),
                   field<&BkdsSessionStatus::obtained_at>("obtained_at"))

bool bkds_row_times(const DailyActivityRow& row, BkdsRowTimes& out, std::string& error) {
  std::string why;
  auto first = parse_rfc3339(row.first_entry, &why);
  if (!first) {
    error = "first_entry '" + row.first_entry.str() + "': " + why;
    return false;
  }
  out.first_entry_local = rfc3339_local(first->instant);
  out.last_exit_local.reset();
  if (row.last_exit && !row.last_exit->empty()) {
    auto last = parse_rfc3339(*row.last_exit, &why);
    if (!last) {
      error = "last_exit '" + row.last_exit->str() + "': " + why;
      return false;
    }
    out.last_exit_local = rfc3339_local(last->instant);
  }
  return true;
}

}  // namespace quorel::bkds
