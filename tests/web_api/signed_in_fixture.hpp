// The web server with its administrator signed in, and the audit entries and events the routes
// record read back.
#pragma once

#include "audit/entry.hpp"
#include "web_api/fixture.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace quorel::test {

class SignedInWebTest : public WebServerTest {
 protected:
  void SetUp() override {
    WebServerTest::SetUp();
    add_user("yonetici", "Yönetici", "parola");
    cookie = "quorel_session=" + sign_in("yonetici", "parola");
    auto [tx, rx] = runtime::unbounded_channel<audit::AuditEntry>();
    state_->audit_sender->set(tx);
    audit.emplace(std::move(rx));
  }
  // POST /api/ROUTE with `body`, signed in.
  net::HttpResponse post(const std::string& route, const nlohmann::json& body) {
    return post_json("/api/" + route, body.dump(), {{"Cookie", cookie}});
  }
  // The audit entries recorded so far, "event=data".
  std::vector<std::string> audited() {
    std::vector<std::string> out;
    while (auto e = audit->try_recv()) out.push_back(e->event + "=" + e->data.dump());
    return out;
  }
  // The events raised so far, in order, "name=payload".
  static std::vector<std::string> events_seen(runtime::BroadcastReceiver<core::AppEvent>& rx) {
    std::vector<std::string> out;
    while (auto e = rx.try_recv()) out.push_back(std::string(core::event_name(*e)) + "=" + core::event_payload(*e).dump());
    return out;
  }

  std::string cookie;
  std::optional<runtime::Receiver<audit::AuditEntry>> audit;
};

}  // namespace quorel::test
