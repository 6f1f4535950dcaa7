// The plan check's input records.
#pragma once

#include "wire/record.hpp"

namespace quorel::plan_check {

// Which checks a run performs; every field defaults to off, so {} and [] select none.
struct CheckSelection {
  bool source = false;
  bool saat = false;
  bool completion = false;
  bool coverage = false;
  bool operator==(const CheckSelection&) const = default;
};
QUOREL_WIRE_RECORD(CheckSelection);

}  // namespace quorel::plan_check
