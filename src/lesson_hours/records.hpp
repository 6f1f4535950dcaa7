// The lesson-hour write-back's input records.
#pragma once

#include "wire/record.hpp"

#include <string>

namespace quorel::lesson_hours {

// One row of the lesson-hour preview the user chose to write, carried back unchanged.
struct ApplyItemView {
  std::string id;
  std::string save_ref;
  std::string tarih;
  std::string proposed;
  bool operator==(const ApplyItemView&) const = default;
};
QUOREL_WIRE_RECORD(ApplyItemView);

}  // namespace quorel::lesson_hours
