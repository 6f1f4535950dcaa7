#include "plan_check/records.hpp"

#include "wire/define.hpp"

namespace quorel::plan_check {

QUOREL_WIRE_DEFINE(CheckSelection, "CheckSelection",
    wire::field<&CheckSelection::source>("source", wire::kDefault),
    wire::field<&CheckSelection::saat>("saat", wire::kDefault),
    wire::field<&CheckSelection::completion>("completion", wire::kDefault),
    wire::field<&CheckSelection::coverage>("coverage", wire::kDefault))

}  // namespace quorel::plan_check
