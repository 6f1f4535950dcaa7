#pragma once

#include "wire/record.hpp"
#include "wire/records/common.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace quorel::db {

// One row of `individuals`, in column order; the Zuv server's people list sends the same record.
// Only "uuid" and "full_name" must be sent; a key that is left out takes the default below, while
// an explicit null for a field that is not optional is refused.
struct Individual {
  std::string uuid;
  std::string full_name;
  std::optional<std::string> full_name_plain;
  std::optional<std::string> full_name_masked_override;
  std::optional<std::string> identity_number;
  std::optional<std::string> identity_number_plain;
  std::optional<std::string> identity_number_masked_override;
  std::optional<std::int32_t> individual_type;  // 1 student, 2 educator
  wire::PersonSource source = wire::PersonSource::zuv;
  std::optional<std::string> deleted_at;
  std::optional<std::string> merged_into_uuid;
  std::optional<std::string> merged_at;
  std::int32_t visible_weekdays = 127;  // one bit per weekday
  bool show_in_planning = true;
  std::optional<std::int64_t> sort_order;
  std::optional<std::int64_t> default_lesson_kind_id;
  std::optional<std::int64_t> service_id;
  std::optional<std::string> service_note;
  wire::ReturnServiceMode return_service_mode = wire::ReturnServiceMode::same;
  std::optional<std::int64_t> return_service_id;
  std::optional<std::string> return_note;
};
QUOREL_WIRE_RECORD(Individual);

}  // namespace quorel::db
