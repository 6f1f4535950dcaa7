// The one-line form of a command's declaration (commands/declare.hpp reads it): its name, its body
// record, its answer and, where it has them, its follow-up steps; a declaration that asks for the
// held pool before its body is read adds `PoolFirst` (or `PoolFirstRefusing<"...">` with its
// area's old wording for the missing pool):
//
//   struct DeleteManualPlan : Command<"delete_manual_plan", plans::DeletePlanBody, void, kPlanDaysChanged> {};
//   struct ListServices : Command<"list_services", NoArgs, std::vector<db::Service>>, PoolFirst {};
#pragma once

#include "commands/follow_up.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace quorel::commands {

// A command's name as a template argument: the text lives in the argument's own object, so the
// declaration's `name` views it for the life of the program.
template <std::size_t N>
struct CommandName {
  char text[N]{};
  constexpr CommandName(const char (&s)[N]) { std::copy_n(s, N, text); }  // NOLINT: a literal names it
  constexpr std::string_view view() const { return {text, N - 1}; }
};

template <CommandName Name, class BodyRecord, class AnswerForm, FollowUp Steps = FollowUp{}>
struct Command {
  static constexpr std::string_view name = Name.view();
  using Body = BodyRecord;
  using Answer = AnswerForm;
  static constexpr FollowUp follow_up = Steps;
};

// The web form of a declaration whose web route runs the same steps (web_api/routes.hpp
// `register_web_form_route`), where the route answers otherwise than the desktop: the answer's
// shape, the refusals answered with their own status ({"error": code}), and the log's wording
// of any other failure, answered 500. A declaration gives it as `static constexpr WebForm web{...}`.
enum class WebAnswer {
  as_desktop,  // the desktop's written answer
  done,        // {"ok":true} for the desktop's null
  field,       // {"<field>": the desktop's answer}
};
struct WebRefusal {
  std::string_view code;
  unsigned status = 0;
};
struct WebForm {
  WebAnswer answer = WebAnswer::as_desktop;
  std::string_view field{};
  std::array<WebRefusal, 4> refusals{};
  std::string_view failure_log{};
};

struct PoolFirst {
  static constexpr bool pool_first = true;
};
// The refusal of a command without a database in its area's old wording (the pool's own,
// "pool_unavailable", else).
template <CommandName Refusal>
struct PoolMissing {
  static constexpr std::string_view pool_missing = Refusal.view();
};
template <CommandName Refusal>
struct PoolFirstRefusing : PoolFirst, PoolMissing<Refusal> {};

}  // namespace quorel::commands
