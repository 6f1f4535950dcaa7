// The recovery wired to the application state: a found address reaches the database, the
// client slot and the audit queue.
#include "core/state.hpp"
#include "core/zuv_recovery.hpp"
#include "db/secrets.hpp"
#include "fakes/zuv_server.hpp"
#include "queries_people/fixture.hpp"
#include "screens/registry.hpp"
#include "support/counting_pollers.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

using namespace quorel;
using namespace std::chrono_literals;

namespace {

class AppRecovery : public test::QueriesDb {
 protected:
  runtime::Runtime rt{2};
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<core::AppState> state = std::make_shared<core::AppState>();
  core::AppHandle handle{state, nullptr, rt.executor(), clock};
  fakes::FakeZuvServer server{"kurum", "gizli-parola", "127.0.0.9"};
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor second{io};
  std::optional<runtime::Receiver<std::chrono::year_month_day>> auto_compute_rx;
  std::optional<runtime::Receiver<audit::AuditEntry>> audit_rx;
  test::CountingPollers counting{rt.executor()};

  void SetUp() override {
    QueriesDb::SetUp();
    boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.9"), 0);
    second.open(ep.protocol());
    second.bind(ep);
    second.listen();
    state->screen_registry->set(std::make_shared<screens::ScreenRegistry>(pool_, "kurum", config::Key32{}));
    auto [tx, rx] = runtime::unbounded_channel<std::chrono::year_month_day>();
    state->auto_compute->set(tx);
    auto_compute_rx.emplace(std::move(rx));
    auto [atx, arx] = runtime::unbounded_channel<audit::AuditEntry>();
    state->audit_sender->set(atx);
    audit_rx.emplace(std::move(arx));
  }

  core::PollerStarters starters() { return counting.starters(); }

  config::Key32 key = [] {
    config::Key32 k{};
    k.fill(3);
    return k;
  }();

  void store_unreachable_credentials() {
    auto sealed = db::encrypt_secret(key, std::string_view("gizli-parola"));
    ASSERT_TRUE(sealed);
    run("INSERT INTO credentials (id, server_url, username, password_cipher, password_nonce) VALUES (1, ?1, 'kurum', ?2, ?3)",
        std::string("http://127.0.0.5:1"), db::Blob(sealed->ciphertext.begin(), sealed->ciphertext.end()),
        db::Blob(sealed->nonce.begin(), sealed->nonce.end()));
  }

  zuv::RecoveryContext context() {
    zuv::ScanEnvironment scan;
    scan.interfaces = [] { return std::vector<zuv::InterfaceAddress>{}; };
    scan.range = [](std::span<const zuv::InterfaceAddress>) { return zuv::LanRange{"127.0.0.9", "127.0.0.9"}; };
    scan.settings.ports = {server.http().port(), second.local_endpoint().port()};
    return core::zuv_recovery_context(handle, pool_, key, starters(), scan);
  }
};

// The fake server moved to another loopback address: it is reported for confirmation, sent no
// sign-in, and nothing is stored or installed.
TEST_F(AppRecovery, AFoundAddressWaitsForConfirmationByDefault) {
  store_unreachable_credentials();
  auto rx = state->events.subscribe();
  auto r = test::run_async(zuv::recovery_tick(context()));
  ASSERT_TRUE(r) << r.error();
  const std::string found = "http://127.0.0.9:" + std::to_string(server.http().port());
  EXPECT_EQ(server.login_count(), 0u);
  EXPECT_EQ(test::value_or_fail(c().query_value<std::string>("SELECT server_url FROM credentials")), "http://127.0.0.5:1");
  EXPECT_FALSE(state->api_client->get());
  EXPECT_EQ(counting.started, 0);
  auto event = rx.try_recv();
  ASSERT_TRUE(event);
  const auto& tick = std::get<core::event::StatusTickEvent>(*event).tick;
  EXPECT_EQ(tick.status, "error");
  EXPECT_EQ(tick.error, "Zuv sunucusu yeni bir adreste bulundu: " + found + "; bağlantı ayarlarından onaylayın");
  auto entry = audit_rx->try_recv();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->event, "zuv.url_candidate_found");
  EXPECT_EQ(entry->data, (nlohmann::json{{"current", "http://127.0.0.5:1"}, {"candidate", found}}));
}

TEST_F(AppRecovery, WithAutoRepointAFoundAddressIsStoredInstalledAndAudited) {
  store_unreachable_credentials();
  run("INSERT OR IGNORE INTO app_settings (id) VALUES (1)");
  run("UPDATE app_settings SET zuv_auto_repoint = 1");
  auto r = test::run_async(zuv::recovery_tick(context()));
  ASSERT_TRUE(r) << r.error();

  const std::string found = "http://127.0.0.9:" + std::to_string(server.http().port());
  EXPECT_EQ(test::value_or_fail(c().query_value<std::string>("SELECT server_url FROM credentials")), found);
  auto client = state->api_client->get();
  ASSERT_TRUE(client && *client);
  EXPECT_EQ((*client)->base_url(), found);
  EXPECT_EQ(counting.started, 2);
  auto entry = audit_rx->try_recv();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->event, "zuv.url_auto_recovered");
  EXPECT_EQ(entry->data, (nlohmann::json{{"old", "http://127.0.0.5:1"}, {"new", found}}));
  test::CountingPollers::stop_all(*state);
}

}  // namespace
