// The events an application raised, read back as lines: the event's name, and the count of the
// two events that carry one.
#pragma once

#include "core/events.hpp"
#include "runtime/sync.hpp"

#include <string>
#include <variant>
#include <vector>

namespace quorel::test {

inline std::string event_line(const core::AppEvent& e) {
  std::string line(core::event_name(e));
  if (auto* s = std::get_if<core::event::IndividualsSynced>(&e)) line += " " + std::to_string(s->count);
  if (auto* c = std::get_if<core::event::PersonMergeCandidatesChanged>(&e)) line += " " + std::to_string(c->count);
  return line;
}

// The lines of the events raised so far, taken from `events`.
inline std::vector<std::string> raised_lines(runtime::BroadcastReceiver<core::AppEvent>& events) {
  std::vector<std::string> out;
  while (auto e = events.try_recv()) out.push_back(event_line(*e));
  return out;
}

}  // namespace quorel::test
