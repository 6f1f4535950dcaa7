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

class BridgeDayDb : public DayDb {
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

  // {status, body} of one invocation.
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
  nlohmann::json error(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    auto r = call(command, std::move(args));
    EXPECT_EQ(r.status, 422) << command << ": " << r.body;
    return nlohmann::json::parse(r.body)["error"];
  }
  std::vector<audit::AuditEntry> audits() {
    std::vector<audit::AuditEntry> out;
    while (auto e = audit_channel.second.try_recv()) out.push_back(std::move(*e));
    return out;
  }
  std::size_t plans_updated() {
    std::size_t n = 0;
    while (auto e = events.try_recv())
      if (e && core::event_name(*e) == "plans_updated") ++n;
    return n;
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
