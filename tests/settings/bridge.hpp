// The desktop commands through the loopback command bridge over a real migrated database, with
// the audit queue and the event broadcast read back.
#pragma once

#include "audit/entry.hpp"
#include "comparison/fixture.hpp"
#include "core/app.hpp"
#include "desktop/ipc_bridge.hpp"
#include "fakes/fake_shell.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"

#include <nlohmann/json.hpp>

namespace quorel::test {

class BridgeDb : public DayDb {
 protected:
  void SetUp() override {
    DayDb::SetUp();
    state->audit_sender->set(audit_channel.first);
    auto b = desktop::IpcBridge::start(app, 0, dir_ / "data");
    if (!b) throw std::runtime_error(b.error());
    bridge = std::move(*b);
    token = read_file(bridge->token_file());
  }
  void TearDown() override {
    bridge.reset();
    rt.shutdown();
  }
  void open_database() { state->pool->set(pool_); }
  void sign_in_as(std::int64_t id, const std::string& name) { state->local_session->set(core::LocalSession{name, id}); }

  net::HttpResponse call(const std::string& command, nlohmann::json args) {
    net::HttpRequest req;
    req.method = "POST";
    req.url = "http://127.0.0.1:" + std::to_string(bridge->port()) + "/__ipc/invoke";
    req.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
    req.body = nlohmann::json{{"command", command}, {"args", std::move(args)}}.dump();
    auto r = http.send(req);
    if (!r) throw std::runtime_error(r.error().message);
    return *r;
  }
  std::string ok(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    auto r = call(command, std::move(args));
    EXPECT_EQ(r.status, 200) << command << ": " << r.body;
    return r.body;
  }
  std::string error(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    auto r = call(command, std::move(args));
    EXPECT_EQ(r.status, 422) << command << ": " << r.body;
    auto e = nlohmann::json::parse(r.body)["error"];
    return e.is_string() ? e.get<std::string>() : e.dump();
  }
  // "action=data" of each audit entry queued so far.
  std::vector<std::string> audits() {
    std::vector<std::string> out;
    while (auto e = audit_channel.second.try_recv()) out.push_back(e->event + "=" + e->data.dump());
    return out;
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    while (auto e = events.try_recv()) out.emplace_back(core::event_name(*e));
    return out;
  }

  runtime::Runtime rt{2};
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<core::AppState> state = std::make_shared<core::AppState>();
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  core::AppHandle app{state, shell, rt.executor(), clock};
  runtime::BroadcastReceiver<core::AppEvent> events = state->events.subscribe();
  std::pair<runtime::Sender<audit::AuditEntry>, runtime::Receiver<audit::AuditEntry>> audit_channel =
      runtime::unbounded_channel<audit::AuditEntry>();
  std::unique_ptr<desktop::IpcBridge> bridge;
  std::string token;
  net::HttpClient http;
};

}  // namespace quorel::test
