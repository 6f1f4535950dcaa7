// The people routes' fixture: the web server with a signed-in administrator, the audit entries
// and the events the routes raise kept for the tests to read.
#pragma once

#include "support/event_lines.hpp"
#include "web_api/signed_in_fixture.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::test {

class SignedInRoutesTest : public SignedInWebTest {
 protected:
  void SetUp() override {
    SignedInWebTest::SetUp();
    events.emplace(events_.subscribe());
  }
  void TearDown() override {
    events.reset();
    WebServerTest::TearDown();
  }
  net::HttpResponse post(std::string_view route, std::string body) {
    return post_json(std::string("/api/") + std::string(route), std::move(body), {{"Cookie", cookie}});
  }
  // The names of the events raised so far, with their payloads.
  std::vector<std::string> raised() { return raised_lines(*events); }
  std::optional<runtime::BroadcastReceiver<core::AppEvent>> events;
};

}  // namespace quorel::test
