#include "commands/records.hpp"

#include "wire/define.hpp"

namespace quorel::commands {

using wire::field;

QUOREL_WIRE_DEFINE(StartupState, "StartupState", field<&StartupState::status>("status"))

}  // namespace quorel::commands
