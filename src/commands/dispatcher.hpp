// The command dispatcher: every desktop command by its exact name, handed to its handler either
// at once (the few that must answer on the caller's thread) or as a task of its own.
#pragma once

#include "commands/reply.hpp"
#include "core/app.hpp"

#include <nlohmann/json.hpp>

#include <concepts>
#include <expected>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// The descriptors' type only: the tools that read them include wire/describe.hpp, which brings the
// whole wire reader with it.
namespace quorel::wire {
struct TypeDesc;
}  // namespace quorel::wire

namespace quorel::commands {

// One call of a command, moved from the bridge to the dispatcher and on to the handler. Its
// arguments (an object with camelCase keys) come as the text the bridge received, which the
// command's own record reader reads once.
class Invocation {
 public:
  using ReplyFn = std::move_only_function<void(CommandReply)>;

  Invocation(std::string command, std::string args_text, ReplyFn reply)
      : command_(std::move(command)), text_(std::move(args_text)), reply_(std::move(reply)) {}
  // The arguments are text: a JSON value given instead would become one only by throwing at run time.
  template <class J>
    requires std::same_as<std::remove_cvref_t<J>, nlohmann::json> ||
             std::same_as<std::remove_cvref_t<J>, nlohmann::ordered_json>
  Invocation(std::string command, J&& args, ReplyFn reply) = delete;
  Invocation(Invocation&&) noexcept = default;
  Invocation& operator=(Invocation&&) noexcept = default;

  const std::string& command() const { return command_; }
  // The arguments' text, as the bridge received it.
  const std::string& args_text() const { return text_; }
  // Answers the call; only the first answer reaches the caller.
  void answer(CommandReply reply);
  bool answered() const { return !reply_; }

 private:
  std::string command_;
  std::string text_;
  ReplyFn reply_;
};

enum class CommandMode { synchronous, task };

// A command declared with its record (commands/declare.hpp): it reads its body from the text.
using BodyHandler = runtime::awaitable<CommandReply> (*)(core::AppHandle app, std::string_view command,
                                                         std::string args_text);
// The same for a declared command that answers on the caller's thread.
using BodySyncHandler = CommandReply (*)(const core::AppHandle& app, std::string_view command,
                                         const std::string& args_text);
using DescribeFn = const wire::TypeDesc& (*)();

struct CommandEntry {
  std::string_view name;
  CommandMode mode;
  BodyHandler typed = nullptr;  // set for task commands
  DescribeFn body = nullptr;    // the arguments' record
  DescribeFn answer = nullptr;  // the answer's form
  BodySyncHandler typed_sync = nullptr;  // set for synchronous commands
  // Where the web route answers the value inside an object (the declaration's web form): its key.
  std::string_view web_field{};
  bool has_handler() const { return typed || typed_sync; }
};

// Every command, grouped by the length of its name, shortest first (within one length, in byte
// order): the dispatcher's own and those each area's command file declares.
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
