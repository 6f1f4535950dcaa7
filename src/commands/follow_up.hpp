// What follows a command's success, named once by its declaration and run after the handler by
// the desktop entry and by the web route alike, never by the handler itself:
//
//   struct DeleteManualPlan : Command<"delete_manual_plan", plans::DeletePlanBody, void, kPlanDaysChanged> {};
//
// The steps run in this order, and none of them can fail the command: the days the handler names
// are computed and stored again (a failure is only logged), its audit record is written, the
// interfaces hear that plans (or the settings) changed, the display screens reload. The handler of a declaration
// with a follow-up answers `Changed<Answer>`: its answer, the days it touched and its audit record.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorel::commands {

struct FollowUp {
  bool recompute_days = false;
  bool plans_updated = false;
  bool reload_screens = false;
  bool tenant_config_updated = false;
  bool audited = false;  // only the handler's audit record follows

  constexpr bool any() const {
    return recompute_days || plans_updated || reload_screens || tenant_config_updated || audited;
  }
};

// The interfaces and the screens hear that plans changed: the day's times were stored already.
inline constexpr FollowUp kPlansChanged{.plans_updated = true, .reload_screens = true};
// The same after the days the handler names are computed again: a lesson was written.
inline constexpr FollowUp kPlanDaysChanged{.recompute_days = true, .plans_updated = true, .reload_screens = true};
// The interfaces hear that the institution's settings changed.
inline constexpr FollowUp kTenantConfigChanged{.tenant_config_updated = true};
// Nothing but the audit record the handler answers: written once, by the desktop as the local
// user's, by the web route as its session's.
inline constexpr FollowUp kAudited{.audited = true};

// An audit record: the desktop writes it as the local user's, the web route as its session's.
struct AuditNote {
  std::string action;
  nlohmann::json data;
};

// What a handler with a follow-up answers on success. A lesson moved to another day names both days.
template <class T>
struct Changed {
  T value;
  std::vector<std::chrono::year_month_day> days;
  std::optional<AuditNote> audit;
};
template <>
struct Changed<void> {
  std::vector<std::chrono::year_month_day> days;
  std::optional<AuditNote> audit;
};

// The days of a change, each once, in the order given: a lesson moved within its day names one.
inline std::vector<std::chrono::year_month_day> changed_days(
    std::initializer_list<std::optional<std::chrono::year_month_day>> days) {
  std::vector<std::chrono::year_month_day> out;
  for (const auto& d : days) {
    if (d && std::find(out.begin(), out.end(), *d) == out.end()) out.push_back(*d);
  }
  return out;
}

template <class C>
constexpr FollowUp follow_up_of() {
  if constexpr (requires { C::follow_up; }) return C::follow_up;
  else return {};
}

// What the handler of declaration C answers on success.
template <class C>
using HandlerAnswer = std::conditional_t<follow_up_of<C>().any(), Changed<typename C::Answer>, typename C::Answer>;

}  // namespace quorel::commands
