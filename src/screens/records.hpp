// What the worker service answers when a display screen is registered and when its codes change.
#pragma once

#include "wire/record.hpp"

#include <optional>
#include <string>

namespace quorel::screens {

struct RegisterResp {
  std::string code;
  std::optional<std::string> relay_url;
  std::optional<std::string> producer_jwt;
  std::optional<std::string> presence_url;
};
QUOREL_WIRE_RECORD(RegisterResp);

struct Codes {
  std::optional<std::string> relay_url;
  std::optional<std::string> presence_url;
};
QUOREL_WIRE_RECORD(Codes);

}  // namespace quorel::screens
