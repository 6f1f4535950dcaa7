// The request records of the service catalogue (the transport services a student's service
// choice names). Only read.
#pragma once

#include "wire/record.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace quorel::plans {

// Array form: `color` and `note` may be left off at the end.
struct CreateServiceBody {
  std::string name;
  std::optional<std::string> color;
  std::optional<std::string> note;
};
QUOREL_WIRE_RECORD(CreateServiceBody);

struct DeleteServiceBody {
  std::int64_t id = 0;
};
QUOREL_WIRE_RECORD(DeleteServiceBody);

struct UpdateServiceBody {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> color;
  std::optional<std::string> note;
  bool active = false;
};
QUOREL_WIRE_RECORD(UpdateServiceBody);

}  // namespace quorel::plans
