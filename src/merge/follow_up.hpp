// What a merge's follow-up needs of the day computation and of the display screens, behind one
// small interface: the merge area uses neither directly. The desktop wires it to the immediate
// day recompute and the screen registry's one-screen reload.
#pragma once

#include "runtime/condition.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

namespace quorel::merge {

class MergeFollowUp {
 public:
  virtual ~MergeFollowUp() = default;
  // Recomputes and stores a day a merge touched; reports its own failures and never fails the
  // caller.
  virtual runtime::awaitable<void> recompute_day(std::chrono::year_month_day date) = 0;
  // Restarts the producer of one screen whose configuration the merge rewrote.
  virtual runtime::awaitable<std::expected<void, std::string>> reload_screen(std::int64_t screen_id) = 0;
};

}  // namespace quorel::merge
