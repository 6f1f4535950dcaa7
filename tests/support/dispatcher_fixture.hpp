// A database fixture (`Db`, with its `pool`) and an application around it whose commands are
// called through the real dispatcher, signed in locally, with the audit queue and the events read
// back.
#pragma once

#include "audit/entry.hpp"
#include "core/app.hpp"
#include "runtime/runtime.hpp"
#include "support/commands.hpp"
#include "support/event_lines.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorel::test {

template <class Db>
class DispatcherTest : public Db {
 protected:
  void SetUp() override {
    Db::SetUp();
    auto [tx, rx] = runtime::unbounded_channel<audit::AuditEntry>();
    state->audit_sender->set(tx);
    audit.emplace(std::move(rx));
    state->local_session->set(core::LocalSession{"ayse", 7});
    events.emplace(state->events.subscribe());
  }
  commands::CommandReply call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return call_command(app, name, std::move(args));
  }
  // The names of the events raised so far, with their payloads.
  std::vector<std::string> raised() { return raised_lines(*events); }

  std::shared_ptr<core::AppState> state = std::make_shared<core::AppState>();
  std::optional<runtime::Receiver<audit::AuditEntry>> audit;
  std::optional<runtime::BroadcastReceiver<core::AppEvent>> events;
  runtime::Runtime rt{2};
  core::AppHandle app{state, nullptr, rt.executor(), runtime::system_clock()};
};

}  // namespace quorel::test
