// Recovery ticks against loopback fakes; the scan looks at 127.0.0.9 only.
#include "db/log_capture.hpp"
#include "db/queries/credentials.hpp"
#include "db/secrets.hpp"
#include "fakes/zuv_server.hpp"
#include "queries_people/fixture.hpp"
#include "runtime/task.hpp"
#include "support/test_support.hpp"
#include "zuv/recovery.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

using namespace quorel;
using namespace std::chrono_literals;

namespace {

class Recovery : public test::QueriesDb {
 protected:
  void SetUp() override {
    QueriesDb::SetUp();
    key.fill(7);
    boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.9"), 0);
    second.open(ep.protocol());
    second.bind(ep);
    second.listen();
    context.pool = pool_;
    context.master_key = key;
    net::HttpClientOptions o;
    o.timeout = 3s;
    context.http = std::make_shared<const net::HttpClient>(o);
    context.scan.interfaces = [this] {
      ++scans;
      if (during_scan) during_scan();
      return std::vector<zuv::InterfaceAddress>{};
    };
    context.scan.range = [](std::span<const zuv::InterfaceAddress>) { return zuv::LanRange{"127.0.0.9", "127.0.0.9"}; };
    context.scan.settings.ports = {server.http().port(), second.local_endpoint().port()};
    context.setup_lock = std::make_shared<runtime::AsyncMutex>();
    context.restart_pollers = [this](std::shared_ptr<zuv::ApiClient> c) -> runtime::awaitable<std::expected<void, std::string>> {
      installed = c;
      if (restart_error) co_return std::unexpected(*restart_error);
      co_return std::expected<void, std::string>{};
    };
    context.audit = [this](std::string_view action, nlohmann::json data) {
      audits.emplace_back(std::string(action), std::move(data));
    };
    context.status_error = [this](std::string text) { status_errors.push_back(std::move(text)); };
    // Most cases here are of the re-pointing the user allowed; the default is tested apart.
    set_auto_repoint(true);
  }

  void set_auto_repoint(bool on) {
    run("INSERT OR IGNORE INTO app_settings (id) VALUES (1)");
    run("UPDATE app_settings SET zuv_auto_repoint = ?1", std::int64_t(on ? 1 : 0));
  }

  void store_credentials(const std::string& url, const std::string& password = "gizli-parola") {
    auto sealed = db::encrypt_secret(key, std::string_view(password));
    ASSERT_TRUE(sealed);
    run("INSERT OR REPLACE INTO credentials (id, server_url, username, password_cipher, password_nonce) "
        "VALUES (1, ?1, 'kurum', ?2, ?3)",
        url, db::Blob(sealed->ciphertext.begin(), sealed->ciphertext.end()),
        db::Blob(sealed->nonce.begin(), sealed->nonce.end()));
  }
  std::string stored_url() { return test::value_or_fail(c().query_value<std::string>("SELECT server_url FROM credentials")).value_or(""); }
  std::expected<void, std::string> tick() { return test::run_async(zuv::recovery_tick(context)); }
  std::string found_url() { return "http://127.0.0.9:" + std::to_string(server.http().port()); }

  config::Key32 key{};
  fakes::FakeZuvServer server{"kurum", "gizli-parola", "127.0.0.9"};
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor second{io};
  fakes::FakeZuvServer stored{"kurum", "gizli-parola", "127.0.0.1"};  // the stored address, when it answers
  zuv::RecoveryContext context;
  int scans = 0;
  std::function<void()> during_scan;
  std::shared_ptr<zuv::ApiClient> installed;
  std::optional<std::string> restart_error;
  std::vector<std::pair<std::string, nlohmann::json>> audits;
  std::vector<std::string> status_errors;
};

// Nothing listens at 127.0.0.5: the scan finds the server, the address is stored, a signed-in
// client is installed and the change audited.
TEST_F(Recovery, AnUnreachableAddressIsReplacedByTheServerFoundOnTheLan) {
  store_credentials("http://127.0.0.5:1");
  auto r = tick();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(stored_url(), found_url());
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->base_url(), found_url());
  EXPECT_TRUE(installed->tokens().access);
  ASSERT_EQ(audits.size(), 1u);
  EXPECT_EQ(audits[0].first, "zuv.url_auto_recovered");
  EXPECT_EQ(audits[0].second, (nlohmann::json{{"old", "http://127.0.0.5:1"}, {"new", found_url()}}));
  EXPECT_EQ(server.login_count(), 1u);  // the scan's sign-in serves the client
}

// Without the user's leave the scan sends no credentials: the find is reported and waits.
TEST_F(Recovery, ByDefaultAFindIsReportedWithoutSignInOrChange) {
  set_auto_repoint(false);
  store_credentials("http://127.0.0.5:1");
  test::LogCapture logs("info");
  auto r = tick();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(server.login_count(), 0u);
  EXPECT_EQ(stored_url(), "http://127.0.0.5:1");
  EXPECT_FALSE(installed);
  ASSERT_EQ(audits.size(), 1u);
  EXPECT_EQ(audits[0].first, "zuv.url_candidate_found");
  EXPECT_EQ(audits[0].second, (nlohmann::json{{"current", "http://127.0.0.5:1"}, {"candidate", found_url()}}));
  EXPECT_EQ(status_errors, std::vector<std::string>{zuv::candidate_confirmation_text(found_url())});
  EXPECT_EQ(status_errors[0], "Zuv sunucusu yeni bir adreste bulundu: " + found_url() + "; bağlantı ayarlarından onaylayın");
  EXPECT_EQ(logs.count("periodic recovery: ZUV candidate found, not re-pointed without confirmation: " + found_url()), 1u);
  // The user confirms by running the credential setup with that address; until then every
  // tick reports the find again.
  ASSERT_TRUE(tick());
  EXPECT_EQ(status_errors.size(), 2u);
  EXPECT_EQ(server.login_count(), 0u);
}

TEST_F(Recovery, AStoredHttpsAddressIsNeverReplacedByAPlainHttpFind) {
  store_credentials("https://127.0.0.5:1");
  auto r = tick();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(server.login_count(), 0u) << "the password never travels in the clear";
  EXPECT_EQ(stored_url(), "https://127.0.0.5:1");
  EXPECT_FALSE(installed);
  ASSERT_EQ(audits.size(), 1u);
  EXPECT_EQ(audits[0].first, "zuv.url_candidate_found");
  EXPECT_EQ(zuv::may_repoint_automatically(true, "HTTPS://host"), false);
  EXPECT_EQ(zuv::may_repoint_automatically(true, "http://host"), true);
  EXPECT_EQ(zuv::may_repoint_automatically(false, "http://host"), false);
}

TEST_F(Recovery, TicksThatLeaveEverythingAlone) {
  // No credentials.
  ASSERT_TRUE(tick());
  // Reachable and accepted.
  store_credentials(stored.base_url());
  ASSERT_TRUE(tick());
  EXPECT_EQ(stored.login_count(), 1u);
  // Reachable but refused, with 401 and with 500.
  for (int status : {401, 500}) {
    stored.set_login_status(status);
    ASSERT_TRUE(tick());
  }
  // A password that cannot be opened.
  run("UPDATE credentials SET password_nonce = X'000000000000000000000000'");
  ASSERT_TRUE(tick());
  EXPECT_EQ(scans, 0);
  EXPECT_EQ(stored_url(), stored.base_url());
  EXPECT_FALSE(installed);
  EXPECT_TRUE(audits.empty());
}

TEST_F(Recovery, CredentialsSavedDuringTheScanDiscardTheResult) {
  store_credentials("http://127.0.0.5:1");
  during_scan = [this] { store_credentials("http://127.0.0.5:1"); };  // same values, fresh nonce
  ASSERT_TRUE(tick());
  EXPECT_EQ(scans, 1);
  EXPECT_EQ(stored_url(), "http://127.0.0.5:1");
  EXPECT_FALSE(installed);
  EXPECT_TRUE(audits.empty());
}

TEST_F(Recovery, AFailedRestartKeepsTheNewAddressWithoutAudit) {
  store_credentials("http://127.0.0.5:1");
  restart_error = "screen_registry_unavailable";
  auto r = tick();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "screen_registry_unavailable");
  EXPECT_EQ(stored_url(), found_url());
  EXPECT_TRUE(audits.empty());
}

// A stored address that accepts the connection and never answers is given up on in bounded time.
TEST_F(Recovery, ASilentServerDoesNotHoldTheTick) {
  boost::asio::ip::tcp::acceptor silent(io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.6"), 0));
  silent.listen();
  store_credentials("http://127.0.0.6:" + std::to_string(silent.local_endpoint().port()));
  net::HttpClientOptions o;
  o.timeout = 500ms;
  context.http = std::make_shared<const net::HttpClient>(o);
  auto t0 = std::chrono::steady_clock::now();
  auto r = tick();
  ASSERT_TRUE(r) << r.error();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, test::scaled(5s));
  EXPECT_EQ(scans, 1);  // a time-out counts as unreachable
  EXPECT_EQ(stored_url(), found_url());
}

// The loop ticks interval after interval on its clock.
TEST_F(Recovery, TheLoopTicksEveryInterval) {
  store_credentials(stored.base_url());
  auto clock = std::make_shared<runtime::ManualClock>();
  auto shared = std::make_shared<const zuv::RecoveryContext>(context);
  test::PrivateLoop ctx;
  auto task = runtime::spawn(ctx.get_executor(), zuv::periodic_zuv_recovery(shared, clock));
  // Runs the task until it sleeps on the clock again (a tick has ended).
  auto run_while = [&](const std::function<bool()>& pending) {
    const auto until = std::chrono::steady_clock::now() + test::scaled(10s);
    while (pending() && std::chrono::steady_clock::now() < until) ctx.run_for(25ms);
  };
  auto until_asleep = [&] {
    run_while([&] { return clock->sleepers() == 0; });
    return clock->sleepers() == 1;
  };
  ASSERT_TRUE(until_asleep());
  EXPECT_EQ(stored.login_count(), 0u);
  for (int i = 1; i <= 2; ++i) {
    clock->advance(zuv::kRecoveryInterval);
    run_while([&] { return stored.login_count() < static_cast<std::size_t>(i); });
    EXPECT_EQ(stored.login_count(), static_cast<std::size_t>(i));
    ASSERT_TRUE(until_asleep());
  }
  task.abort();
  ctx.run_for(100ms);
}

}  // namespace
