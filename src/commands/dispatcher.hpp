// The command dispatcher: every desktop command by its exact name, handed to its handler either
// at once (the few that must answer on the caller's thread) or as a task of its own.
#pragma once

#include "commands/reply.hpp"
#include "core/app.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::commands {

// One call of a command, moved from the bridge to the dispatcher and on to the handler.
class Invocation {
 public:
  using ReplyFn = std::move_only_function<void(CommandReply)>;

  Invocation(std::string command, nlohmann::json args, ReplyFn reply)
      : command_(std::move(command)), args_(std::move(args)), reply_(std::move(reply)) {}
  Invocation(Invocation&&) noexcept = default;
  Invocation& operator=(Invocation&&) noexcept = default;

  const std::string& command() const { return command_; }
  const nlohmann::json& args() const { return args_; }
  // Answers the call; only the first answer reaches the caller.
  void answer(CommandReply reply);
  bool answered() const { return !reply_; }

 private:
  std::string command_;
  nlohmann::json args_;  // an object with camelCase keys
  ReplyFn reply_;
};

enum class CommandMode { synchronous, task };

using SyncHandler = CommandReply (*)(const core::AppHandle& app, const nlohmann::json& args);
using TaskHandler = runtime::awaitable<CommandReply> (*)(core::AppHandle app, nlohmann::json args);

struct CommandEntry {
  std::string_view name;
  CommandMode mode;
  SyncHandler sync = nullptr;  // set for synchronous commands that have a handler
  TaskHandler task = nullptr;  // set for task commands that have a handler
  bool has_handler() const { return sync || task; }
};

// Every command, grouped by the length of its name, shortest first.
std::span<const CommandEntry> command_table();

// Exact, case-sensitive lookup: the length selects the candidates, then every byte is compared.
const CommandEntry* find_command(std::string_view name);

// Hands the invocation to its command's handler (moving it away) and answers true; for an unknown
// name leaves it unanswered and untouched and answers false: the bridge answers the call then.
bool dispatch_command(const core::AppHandle& app, Invocation&& invocation);

// What a bridge answers for a name the dispatcher does not know: "Command {name} not found".
std::string command_not_found(std::string_view name);

// The answer of a command whose handler has not been built yet.
std::string not_available_yet(std::string_view name);

// A bridge's whole hand-over: dispatches, and answers an unknown name itself.
void invoke_command(const core::AppHandle& app, Invocation invocation);

}  // namespace quorel::commands
