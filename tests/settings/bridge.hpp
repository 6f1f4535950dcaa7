// The bridge fixture as the settings tests read it: errors as their text, audit entries as
// "action=data" lines, events by name.
#pragma once

#include "comparison/bridge_fixture.hpp"

namespace quorel::test {

class BridgeDb : public BridgeDayDb {
 protected:
  void sign_in_as(std::int64_t id, const std::string& name) { state->local_session->set(core::LocalSession{name, id}); }

  std::string error(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    auto e = BridgeDayDb::error(command, std::move(args));
    return e.is_string() ? e.get<std::string>() : e.dump();
  }
  // "action=data" of each audit entry queued so far.
  std::vector<std::string> audits() {
    std::vector<std::string> out;
    for (const auto& e : BridgeDayDb::audits()) out.push_back(e.event + "=" + e.data.dump());
    return out;
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    while (auto e = events.try_recv()) out.emplace_back(core::event_name(*e));
    return out;
  }
};

}  // namespace quorel::test
