// One database behind both the web server and a desktop application: the same command sent as a
// web route and as a desktop command, with the audit entries of both read back from one queue.
#pragma once

#include "core/app.hpp"
#include "core/state.hpp"
#include "fakes/fake_shell.hpp"
#include "support/commands.hpp"
#include "web_api/signed_in_fixture.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

namespace quorel::test {

class WebAndDesktopTest : public SignedInWebTest {
 protected:
  void SetUp() override {
    SignedInWebTest::SetUp();
    desktop->pool->set(pool_);
    desktop->audit_sender = state_->audit_sender;
    app.emplace(core::AppHandle{desktop, shell, rt_->executor(), clock_});
  }
  // The web server running inside the desktop, as the bootstrap starts it: one key, one event hub.
  void serve_inside_the_desktop() {
    desktop->master_key->set(state_->master_key);
    state_->event_hub.app = *app;
  }
  // The desktop command's answer: its JSON, or its error value.
  struct Reply {
    bool ok;
    nlohmann::json value;
  };
  Reply command(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto r = call_command(*app, name, std::move(args));
    if (r) return {true, nlohmann::json::parse(*r)};
    return {false, r.error().value()};
  }

  std::shared_ptr<core::AppState> desktop = std::make_shared<core::AppState>();
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  std::optional<core::AppHandle> app;  // on the web server's runtime, once it runs
};

}  // namespace quorel::test
