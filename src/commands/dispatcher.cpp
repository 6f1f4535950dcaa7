#include "commands/dispatcher.hpp"

#include "commands/command.hpp"
#include "commands/declare.hpp"

#include "accounts/records.hpp"
#include "core/accounts.hpp"
#include "commands/bkds.hpp"
#include "commands/catalogue.hpp"
#include "commands/mebbis.hpp"
#include "commands/mobile.hpp"
#include "commands/merge.hpp"
#include "commands/lesson_hours.hpp"
#include "commands/plan_check.hpp"
#include "commands/activities.hpp"
#include "commands/people.hpp"
#include "commands/auto_sync.hpp"
#include "commands/plan_check_apply.hpp"
#include "commands/plan_import.hpp"
#include "commands/plans.hpp"
#include "commands/providers.hpp"
#include "commands/client.hpp"
#include "commands/credentials.hpp"
#include "commands/recovery.hpp"
#include "commands/screens.hpp"
#include "commands/reports.hpp"
#include "commands/settings.hpp"
#include "commands/setup.hpp"
#include "commands/updates.hpp"
#include "commands/users.hpp"
#include "commands/verify.hpp"
#include "commands/wecos_login.hpp"
#include "commands/zuv_session.hpp"
#include "desktop/shell_commands.hpp"
#include "core/startup_queries.hpp"
#include "reports/records.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "wire/define.hpp"
#include "wire/json.hpp"
#include "commands/records.hpp"
#include "zuv/scan.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <exception>

namespace quorel::commands {

void Invocation::answer(CommandReply reply) {
  if (!reply_) return;
  auto fn = std::move(reply_);
  reply_ = nullptr;
  fn(std::move(reply));
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string not_available_yet(std::string_view name) {
  return "not available yet: the command " + std::string(name) + " has no handler in this build";
}

namespace {

// ---- handlers ---------------------------------------------------------------------------------

// The window's own commands and the few the dispatcher answers itself, declared once.
struct OpenExternalUrl : Command<"open_external_url", OpenExternalUrlBody, void> {};
struct LogWindowDebugEvent : Command<"log_window_debug_event", WindowDebugEventBody, void> {};
struct SuggestIpRange : Command<"suggest_ip_range", NoArgs, std::optional<IpRangeAnswer>> {};
struct ScanIpRangeForZuv : Command<"scan_ip_range_for_zuv", IpRangeAnswer, std::optional<std::string>> {};
struct GetStartupState : Command<"get_startup_state", NoArgs, StartupState> {};
struct LocalUserLogin : Command<"local_user_login", accounts::LocalUserLoginBody, accounts::LocalUserSession> {};
// A restart that works never answers; one that fails is refused.
struct RestartApp : Command<"restart_app", NoArgs, void> {};

Outcome<void> open_external_url(const core::AppHandle&, OpenExternalUrlBody body) {
  if (auto r = desktop::open_external_url(body.url); !r) return std::unexpected(CommandError(r.error()));
  return {};
}

Outcome<void> report_command_failure(const core::AppHandle&, reports::ReportCommandFailureBody body) {
  desktop::report_command_failure(body.command, body.kind, body.detail);
  return {};
}

Outcome<void> restart_app(const core::AppHandle& app, NoArgs) {
  if (app.shell) desktop::restart_app(*app.shell);
  // A successful restart never comes back here; a failed one must not leave the caller waiting.
  return std::unexpected(CommandError("restart failed"));
}

Outcome<void> log_window_debug_event(const core::AppHandle&, WindowDebugEventBody body) {
  desktop::log_window_debug_event(body.event, body.detail);
  return {};
}

runtime::awaitable<Outcome<std::optional<IpRangeAnswer>>> suggest_ip_range(core::AppHandle, NoArgs) {
  auto job = [] { return desktop::suggest_ip_range(); };
  auto range = co_await runtime::spawn_blocking(std::move(job));
  if (!range) co_return std::optional<IpRangeAnswer>{};
  co_return std::optional(IpRangeAnswer{range->start, range->end});
}

runtime::awaitable<Outcome<std::optional<std::string>>> scan_ip_range_for_zuv(core::AppHandle, IpRangeAnswer range) {
  // The user picks the server among what answers: every candidate is taken as it is.
  zuv::CandidateCheck accept = [](std::string) -> runtime::awaitable<bool> { co_return true; };
  auto scan = zuv::scan_address_range(std::move(range.start), std::move(range.end), std::move(accept), zuv::ScanSettings{});
  co_return co_await std::move(scan);
}

runtime::awaitable<Outcome<StartupState>> get_startup_state(core::AppHandle app, NoArgs) {
  static const core::StartupQueries queries = core::database_startup_queries();
  auto state = co_await compute_startup_state(*app.state, queries);
  if (!state) co_return std::unexpected(CommandError(state.error()));
  StartupState answer;
  answer.status = wire::enum_from_text<StartupStatus>(core::startup_state_text(*state)).value();
  co_return answer;
}

runtime::awaitable<Outcome<accounts::LocalUserSession>> local_user_login(core::AppHandle app,
                                                                        accounts::LocalUserLoginBody body) {
  auto task = core::local_user_login(*app.state, std::move(body));
  auto session = co_await std::move(task);
  if (!session) co_return std::unexpected(CommandError(session.error()));
  co_return std::move(*session);
}

constexpr CommandEntry kDeclared[] = {
    declared_sync<OpenExternalUrl, open_external_url>(),
    declared_sync<ReportCommandFailure, report_command_failure>(),
    declared_sync<LogWindowDebugEvent, log_window_debug_event>(),
    declared_sync<RestartApp, restart_app>(),
    declared<SuggestIpRange, suggest_ip_range>(),
    declared<ScanIpRangeForZuv, scan_ip_range_for_zuv>(),
    declared<GetStartupState, get_startup_state>(),
    declared<LocalUserLogin, local_user_login>(),
};

// ---- the table --------------------------------------------------------------------------------

constexpr std::size_t kMaxNameLength = 44;

struct Range {
  std::uint16_t begin = 0;
  std::uint16_t end = 0;
};

// The whole table: this unit's entries and the areas' declared ones, grouped by name length, with
// the stretch of each length. A name given twice, or out of bounds, is a fault of the build.
struct Table {
  std::vector<CommandEntry> entries;
  std::array<Range, kMaxNameLength + 1> by_length{};

  Table() {
    for (auto area : {std::span<const CommandEntry>(kDeclared), plan_commands(), catalogue_commands(), mobile_commands(), user_commands(), report_commands(), activity_commands(), people_commands(), merge_commands()}) entries.insert(entries.end(), area.begin(), area.end());
    for (auto area : {screen_commands(), settings_commands(), recovery_commands(), bkds_commands(), lesson_hour_commands(), auto_sync_commands(), zuv_session_commands(), setup_commands(), mebbis_commands(), verify_commands()}) entries.insert(entries.end(), area.begin(), area.end());
    for (auto area : {plan_import_commands(), provider_commands(), plan_check_commands(), plan_check_apply_commands(), client_commands(), update_commands()}) entries.insert(entries.end(), area.begin(), area.end());
    for (auto area : {credential_commands(), wecos_login_commands()}) entries.insert(entries.end(), area.begin(), area.end());
    std::ranges::sort(entries, [](const CommandEntry& a, const CommandEntry& b) {
      return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
    });
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& c = entries[i];
      if (c.name.size() < 5 || c.name.size() > kMaxNameLength || (i > 0 && entries[i - 1].name == c.name) ||
          (c.typed_sync != nullptr) != (c.mode == CommandMode::synchronous)) {
        std::fprintf(stderr, "the command table is not sound at %.*s\n", static_cast<int>(c.name.size()), c.name.data());
        std::abort();
      }
      auto& range = by_length[c.name.size()];
      if (range.begin == range.end) range.begin = static_cast<std::uint16_t>(i);
      range.end = static_cast<std::uint16_t>(i + 1);
    }
  }
};

const Table& table() {
  static const Table t;
  return t;
}

runtime::awaitable<void> run_task_command(const CommandEntry& entry, core::AppHandle app, Invocation invocation) {
  CommandReply reply = std::unexpected(std::string());
  try {
    reply = co_await entry.typed(app, entry.name, invocation.args_text());
  } catch (const std::exception& e) {
    reply = std::unexpected(std::string(e.what()));
  }
  invocation.answer(std::move(reply));
}

}  // namespace

std::span<const CommandEntry> command_table() { return table().entries; }

const CommandEntry* find_command(std::string_view name) {
  if (name.size() > kMaxNameLength) return nullptr;
  const Table& t = table();
  auto range = t.by_length[name.size()];
  for (auto i = range.begin; i < range.end; ++i) {
    if (t.entries[i].name == name) return &t.entries[i];
  }
  return nullptr;
}

bool dispatch_command(const core::AppHandle& app, Invocation&& invocation) {
  const CommandEntry* entry = find_command(invocation.command());
  if (!entry) return false;
  if (entry->typed_sync) {
    CommandReply reply = std::unexpected(std::string());
    try {
      reply = entry->typed_sync(app, entry->name, invocation.args_text());
    } catch (const std::exception& e) {
      reply = std::unexpected(std::string(e.what()));
    }
    invocation.answer(std::move(reply));
  } else if (entry->typed) {
    runtime::spawn(app.executor, run_task_command(*entry, app, std::move(invocation)));
  } else {
    invocation.answer(std::unexpected(not_available_yet(entry->name)));
  }
  return true;
}

void invoke_command(const core::AppHandle& app, Invocation invocation) {
  if (!dispatch_command(app, std::move(invocation)))
    invocation.answer(std::unexpected(command_not_found(invocation.command())));
}

}  // namespace quorel::commands
