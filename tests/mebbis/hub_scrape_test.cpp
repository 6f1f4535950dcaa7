// mebbis_start_scrape on a client-mode copy: the people come from a loopback hub, the browser runs
// here against the MEBBİS fixture site (a visible chromium under the virtual display), and the
// hub's refusals and malformed answers reach the caller as text.
#include "client_runtime/runtime.hpp"
#include "core/state.hpp"
#include "fakes/fake_shell.hpp"
#include "fakes/http_server.hpp"
#include "fakes/mebbis_server.hpp"
#include "runtime/runtime.hpp"
#include "support/commands.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace quorel::test {
namespace {

using nlohmann::json;

const std::string kHubKeyHex(64, '6');

class MebbisOnClient : public ::testing::Test {
 protected:
  MebbisOnClient()
      : data_env_("XDG_DATA_HOME", (home_ / "data").string()),
        config_env_("XDG_CONFIG_HOME", (home_ / "config").string()),
        site_env_("QUOREL_MEBBIS_URL", site_.base_url()) {
    hub_.on("GET", "/api/session", [](const fakes::FakeRequest&) {
      return fakes::FakeResponse::json(R"({"authenticated":true,"user_id":1,"username":"Ayşe"})");
    });
    shell_->add_emit_listener([this](std::string_view event, const std::string& payload) {
      std::lock_guard lock(mu_);
      emitted_.emplace_back(std::string(event), payload);
      cv_.notify_all();
    });
  }
  ~MebbisOnClient() override { rt_.shutdown(); }

  void install_runtime() {
    client_runtime::ClientConfig c;
    c.mode = "client";
    c.hub_url = hub_.base_url();
    auto made = client_runtime::new_hub_client(home_ / "data" / "quorel", c, *config::parse_key_hex(kHubKeyHex));
    ASSERT_TRUE(made) << made.error();
    (*made)->set_session_token("tok");
    state_->client_runtime->set(*made);
  }
  void hub_answers(int status, std::string body) {
    hub_.on("POST", "/api/mebbis_match_persons", [status, body](const fakes::FakeRequest&) {
      return fakes::FakeResponse::json(body, status);
    });
  }
  std::string start() {
    auto r = call_command(app_, "mebbis_start_scrape");
    return r ? *r : "error: " + r.error().text();
  }
  // The payload of the first scrape outcome (done or error), with its name.
  std::pair<std::string, std::string> outcome() {
    std::unique_lock lock(mu_);
    std::pair<std::string, std::string> found;
    cv_.wait_for(lock, test::scaled(std::chrono::seconds(60)), [&] {
      for (const auto& e : emitted_)
        if (e.first == "mebbis_scrape_done" || e.first == "mebbis_scrape_error") return found = e, true;
      return false;
    });
    return found;
  }
  std::string last_error_message() {
    std::lock_guard lock(mu_);
    for (auto it = emitted_.rbegin(); it != emitted_.rend(); ++it)
      if (it->first == "mebbis_scrape_error") return json::parse(it->second).value("message", "");
    return {};
  }
  std::vector<std::string> emitted_names() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& e : emitted_) out.push_back(e.first);
    return out;
  }

  TempDir home_;
  fakes::FakeMebbisServer site_;
  ScopedEnv data_env_, config_env_, site_env_;
  fakes::FakeHttpServer hub_;
  runtime::Runtime rt_{2};
  std::shared_ptr<core::AppState> state_ = std::make_shared<core::AppState>();
  std::shared_ptr<FakeShell> shell_ = std::make_shared<FakeShell>();
  core::AppHandle app_{state_, shell_, rt_.executor(), runtime::system_clock()};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, std::string>> emitted_;
};

TEST_F(MebbisOnClient, TheHubsPeopleAreMatchedWithTheListsReadHere) {
  install_runtime();
  site_.set_teachers({{"10000000446", "Ali Yılmaz"}});
  site_.set_students({{"20000000146", "Veli Kaya"}});
  hub_answers(200, R"({"students":[{"existing_plain_name":null,"existing_plain_tc":null,"individual_type":1,)"
                   R"("masked_name":"VE** KA**","masked_tc":null,"uuid":"s-1"}],)"
                   R"("teachers":[{"existing_plain_name":"Ali Eski","existing_plain_tc":null,"individual_type":2,)"
                   R"("masked_name":"AL* YIL***","masked_tc":"1*******4*6","uuid":"t-1"}]})");
  // No database here: the people can only have come from the hub.
  ASSERT_FALSE(state_->pool->get());
  EXPECT_EQ(start(), "null");
  auto [name, payload] = outcome();
  ASSERT_EQ(name, "mebbis_scrape_done") << payload;
  auto done = json::parse(payload);
  ASSERT_EQ(done["teachers"].size(), 1u);
  EXPECT_EQ(done["teachers"][0]["zuv_uuid"], "t-1");
  EXPECT_EQ(done["teachers"][0]["zuv_masked_tc"], "1*******4*6");
  EXPECT_EQ(done["teachers"][0]["suggested_name"], "Ali Yılmaz");
  EXPECT_EQ(done["teachers"][0]["suggested_tc"], "10000000446");
  EXPECT_EQ(done["teachers"][0]["confidence"], "high");
  // The plain name the hub already holds is carried to the row.
  EXPECT_EQ(done["teachers"][0]["zuv_existing_plain_name"], "Ali Eski");
  ASSERT_EQ(done["students"].size(), 1u);
  EXPECT_EQ(done["students"][0]["zuv_uuid"], "s-1");
  EXPECT_EQ(done["students"][0]["suggested_name"], "Veli Kaya");
  EXPECT_EQ(done["students"][0]["individual_type"], 1);

  auto requests = hub_.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].method + " " + requests[0].path, "GET /api/session");
  EXPECT_EQ(requests[1].method + " " + requests[1].path, "POST /api/mebbis_match_persons");
  EXPECT_EQ(json::parse(requests[1].body), json::object());
  EXPECT_EQ(requests[1].headers["cookie"], "quorel_session=tok");
}

// A scrape cancelled while its browser waits for the sign-in ends some time later; by then another
// scrape may have started. The cancel tells the window the scrape's end at once ("giris_iptal",
// once); the cancelled scrape's own end later tells it nothing and leaves the next scrape's slot
// alone (a third start is still refused).
TEST_F(MebbisOnClient, ACancelledScrapeEndingLaterLeavesTheNextOneAlone) {
  install_runtime();
  site_.set_login_delay_ms(-1);
  hub_answers(200, R"({"students":[],"teachers":[]})");
  auto emitted = [this](std::string_view name, std::string_view phase = {}) {
    std::lock_guard lock(mu_);
    return std::count_if(emitted_.begin(), emitted_.end(), [&](const auto& e) {
      return e.first == name && (phase.empty() || json::parse(e.second).value("phase", "") == phase);
    });
  };
  const auto wait_for = [](const std::function<bool()>& done) { return test::eventually(done, std::chrono::seconds(60)); };
  const auto ends = [&](const core::JobHandle& job) { return wait_for([&] { return job.is_finished(); }); };

  ASSERT_EQ(start(), "null");
  auto first = state_->mebbis_job->get();
  ASSERT_TRUE(first && *first);
  // Its browser is open and waits for the sign-in.
  ASSERT_TRUE(wait_for([&] { return emitted("mebbis_scrape_progress", "login_wait") > 0; }));
  ASSERT_TRUE(call_command(app_, "mebbis_cancel_scrape"));
  EXPECT_EQ(emitted("mebbis_scrape_error"), 1) << "the cancel did not tell the scrape's end";
  EXPECT_EQ(last_error_message(), "giris_iptal");
  const auto waits_before = emitted("mebbis_scrape_progress", "login_wait");
  ASSERT_EQ(start(), "null");
  auto second = state_->mebbis_job->get();
  ASSERT_TRUE(second && *second);

  // The first scrape ends (its browser closed) while the second one runs.
  ASSERT_TRUE(ends(*first)) << "the cancelled scrape did not end";
  // ... whose own browser gets to its sign-in wait and says so.
  ASSERT_TRUE(wait_for([&] { return emitted("mebbis_scrape_progress", "login_wait") > waits_before; }));
  EXPECT_FALSE(second->is_finished());
  EXPECT_EQ(start(), "error: already_running");
  EXPECT_EQ(emitted("mebbis_scrape_error"), 1) << "the replaced scrape's own end reached the window";
  EXPECT_EQ(emitted("mebbis_scrape_done"), 0);

  // The scrape that runs now: its cancel tells its end once, its own end after that nothing.
  ASSERT_TRUE(call_command(app_, "mebbis_cancel_scrape"));
  EXPECT_EQ(emitted("mebbis_scrape_error"), 2);
  const auto told = emitted_names().size();
  EXPECT_TRUE(ends(*second)) << "the second scrape did not end";
  EXPECT_EQ(emitted_names().size(), told) << "the cancelled scrape spoke after its cancel";
  EXPECT_EQ(last_error_message(), "giris_iptal");
  // A cancel with nothing under way tells nothing.
  ASSERT_TRUE(call_command(app_, "mebbis_cancel_scrape"));
  EXPECT_EQ(emitted_names().size(), told);
}

TEST_F(MebbisOnClient, HubRefusalsAndMalformedAnswersAreTheAnswer) {
  EXPECT_EQ(start(), "error: pool_unavailable") << "a hub copy without its database";
  state_->client_runtime->set(nullptr);
  EXPECT_EQ(start(), "error: client_not_ready");
  install_runtime();
  struct Case {
    int status;
    std::string body;
    std::string answer;
  };
  const std::vector<Case> cases{
      {500, R"({"error":"internal_error"})", "error: internal_error"},
      {403, R"({"kind":"forbidden","detail":"yok"})", R"(error: {"detail":"yok","kind":"forbidden"})"},
      {200, R"({"teachers":[]})", "error: invalid_response"},
      {200, R"({"teachers":{},"students":[]})", "error: invalid_response"},
      {200, R"({"teachers":[{"uuid":7}],"students":[]})", "error: invalid_response"},
      {200, R"([[],[]])", "error: invalid_response"},
      {200, "", "error: invalid_response"},
      {401, R"({"error":"unauthorized"})", "error: unauthorized"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    hub_answers(c.status, c.body);
    EXPECT_EQ(start(), c.answer);
  }
  // None of them opened a browser or left a scrape behind.
  EXPECT_TRUE(emitted_names().empty());
  auto job = state_->mebbis_job->get();
  EXPECT_FALSE(job && *job && !job->is_finished());
}

}  // namespace
}  // namespace quorel::test
