// The verification of the stored activities against the Zuv server over the last days, with what
// follows a run that stored something (the screens, the recompute requests, the events) and its
// audit record. The desktop command and the web route run the same code; each hands in its own
// outlets for events and the audit record.
#pragma once

#include "attendance/fwd.hpp"
#include "commands/command.hpp"
#include "commands/reply.hpp"
#include "core/events.hpp"
#include "db/fwd.hpp"
#include "screens/fwd.hpp"
#include "zuv/fwd.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The records are named, not used: their headers come with the units that read them.
namespace quorel::reports {
struct VerifyReport;
struct VerifyZuvDataBody;
}  // namespace quorel::reports
namespace quorel::runtime {
class Clock;
}
namespace quorel::zuv {
struct PersonServices;
}
namespace quorel::db {
struct Activity;
}

namespace quorel::commands {

// Where a verification run reports to. A missing registry or worker channel leaves the fan-out
// out (without a log line); the events and the audit record go out regardless.
struct VerifyOutlets {
  std::function<void(core::AppEvent)> emit;
  std::function<void(std::string_view action, nlohmann::json details)> audit;
  std::shared_ptr<screens::ScreenRegistry> registry;
  std::optional<attendance::AutoComputeSender> auto_compute;
  // The surface's own steps for the newly stored rows, awaited before the events (the web computes
  // their days again).
  std::function<runtime::awaitable<void>(std::vector<db::Activity>)> stored;
};

// The run: the pool is checked first ("pool_unavailable"), then the client
// ("client_unavailable"); the answer is what the run found and stored, or the failing step's text
// (nothing is audited or raised then).
runtime::awaitable<std::expected<reports::VerifyReport, std::string>> run_zuv_verification(
    std::shared_ptr<db::Pool> pool, std::shared_ptr<zuv::ApiClient> client, std::uint32_t days,
    zuv::PersonServices services, std::shared_ptr<runtime::Clock> clock, VerifyOutlets outlets);

// The desktop form: the handles of AppState, the desktop's events and the local audit.
runtime::awaitable<std::expected<reports::VerifyReport, CommandError>> verify_zuv_data(core::AppHandle app,
                                                                                       std::uint32_t days,
                                                                                       zuv::PersonServices services);

struct CommandEntry;
// The verification command, declared once (commands/declare.hpp).
struct VerifyZuvData : Command<"verify_zuv_data", reports::VerifyZuvDataBody, reports::VerifyReport> {};
std::span<const CommandEntry> verify_commands();

}  // namespace quorel::commands
