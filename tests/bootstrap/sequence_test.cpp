// The whole start-up sequence on a fresh data folder, then again with stored Zuv credentials.
#include "app/bootstrap.hpp"
#include "accounts/users.hpp"
#include "client_runtime/config.hpp"
#include "client_runtime/runtime.hpp"
#include "commands/recovery.hpp"
#include "commands/setup.hpp"
#include "core/accounts.hpp"
#include "db/queries/users.hpp"
#include "fakes/events_hub.hpp"
#include "bootstrap/bootstrap_fixture.hpp"
#include "config/keys.hpp"
#include "db/migrations/catalog.hpp"
#include "db/pool.hpp"
#include "db/upgrade.hpp"
#include "db/queries/row.hpp"
#include "platform/paths.hpp"
#include "support/db.hpp"
#include "support/mariadb_fixture.hpp"
#include "support/test_support.hpp"
#include "zuv/client.hpp"

#include <fstream>
#include <sys/stat.h>

using namespace quorel;
using namespace std::chrono_literals;

namespace {

// Whether something accepts connections on the loopback port.
bool sequence_port_listens(std::uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  return !ec;
}

// Outlives the runtime of the parts, so no task of a run meets its folder gone.
struct SequenceFolders {
  SequenceFolders() { platform::run_overrides().data_dir = dir / "data"; }
  test::TempDir dir;
  test::ScopedEnv config_home{"XDG_CONFIG_HOME", (dir / "config").string()};
  test::ScopedEnv db_key{"QUOREL_DB_KEY", std::string(64, 'a')};
  test::ScopedEnv master_key{"QUOREL_MASTER_KEY", std::string(64, '7')};
};

class BootstrapSequence : public ::testing::Test, protected SequenceFolders, public test::BootstrapParts {
 protected:
  BootstrapSequence() { master.fill(0x77); }
  ~BootstrapSequence() override { platform::run_overrides().data_dir.reset(); }

  app::BootstrapServices services() {
    app::BootstrapServices s;
    s.pollers = starters();
    s.scan = no_scan();
    s.worker_url = [] { return std::string("http://127.0.0.1:1"); };
    s.periodic_tasks = false;
    s.web_port = 0;
    s.on_serving = [this] { ++serving; };
    return s;
  }
  std::expected<void, std::string> boot(std::shared_ptr<core::AppState> with) {
    if (with != state) booted.push_back(with);
    core::AppHandle h{with, shell, rt.executor(), clock};
    return test::run_async(app::bootstrap_inner(h, services()));
  }
  std::shared_ptr<db::Pool> pool() { return *state->pool->get(); }
  std::int64_t scalar(std::string_view sql) {
    return test::value_or_fail(db::on_pool(*pool(), [&](db::Connection& c) { return c.query_value<std::int64_t>(sql); }))
        .value_or(-1);
  }
  std::size_t shell_calls(const std::string& name) {
    auto calls = shell->calls();
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), name));
  }

  config::Key32 master{};
  std::atomic<int> serving{0};
};

TEST_F(BootstrapSequence, AFreshFolderComesUpWithoutCredentialsAndOnlyTheFirstRunEnablesAutostart) {
  auto first = boot(state);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(state->pool->get());
  EXPECT_TRUE(state->master_key->get());
  EXPECT_TRUE(state->audit_sender->get());
  EXPECT_TRUE(state->screen_registry->get());
  EXPECT_TRUE(state->lan_ip->get());
  auto compute = state->auto_compute->get();
  ASSERT_TRUE(compute);
  EXPECT_FALSE(compute->is_closed());
  EXPECT_TRUE(state->setup_lock->try_lock()) << "the setup lock is released at the end";
  EXPECT_EQ(counting.started, 0) << "no credentials, no pollers";
  EXPECT_FALSE(state->api_client->get().value_or(nullptr));
  EXPECT_EQ(scalar("SELECT autostart_initialized FROM app_settings WHERE id = 1"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM lesson_kinds WHERE is_builtin = 1"), 4);
  EXPECT_EQ(shell_calls("enable_autostart"), 1u);

  auto again = boot(std::make_shared<core::AppState>());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(shell_calls("enable_autostart"), 1u) << "a user who turned it off is not overridden";
}

TEST_F(BootstrapSequence, AFailedAutostartIsTriedAgainOnTheNextStart) {
  shell->fail("enable_autostart", "no autostart folder");
  ASSERT_TRUE(boot(state));
  EXPECT_EQ(scalar("SELECT autostart_initialized FROM app_settings WHERE id = 1"), 0);
}

TEST_F(BootstrapSequence, StoredCredentialsStartThePollersAndTheFirstPeopleSync) {
  ASSERT_TRUE(boot(std::make_shared<core::AppState>()));
  {
    auto sealed = db::encrypt_secret(master, std::string_view("gizli-parola"));
    ASSERT_TRUE(sealed);
    auto opened = db::Pool::open(db::sqlite_connect_options(dir / "data" / "quorel.db", std::string(64, 'a')));
    ASSERT_TRUE(opened) << opened.error();
    auto stored = db::on_pool(**opened, [&](db::Connection& c) {
      return c.execute(
          "INSERT INTO credentials (id, server_url, username, password_cipher, password_nonce) VALUES (1, ?1, 'kurum', "
          "?2, ?3)",
          server.base_url(), db::Blob(sealed->ciphertext.begin(), sealed->ciphertext.end()),
          db::Blob(sealed->nonce.begin(), sealed->nonce.end()));
    });
    ASSERT_TRUE(stored) << stored.error();
  }
  server.set_individuals({});
  auto rx = state->events.subscribe();
  auto r = boot(state);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(counting.started, 2);
  auto client = state->api_client->get();
  ASSERT_TRUE(client && *client);
  EXPECT_TRUE((*client)->tokens().access);
  EXPECT_TRUE(state->setup_lock->try_lock());

  // The first people sync runs on its own after the start; it announces what it stored.
  bool synced = false;
  test::eventually([&] {
    while (auto e = rx.try_recv()) synced |= std::holds_alternative<core::event::IndividualsSynced>(*e);
    return synced;
  });
  EXPECT_TRUE(synced);
  EXPECT_GE(server.count("GET", "/api/activities/bkmsy-individuals/"), 1u);
}

// The pollers start once the screens and the auto-compute worker they feed are in place, and
// before the servers: neither the LAN server nor the web server listens yet when they start, and
// both do once the start is over.
TEST_F(BootstrapSequence, ThePollersStartBeforeTheServers) {
  auto first = std::make_shared<core::AppState>();
  ASSERT_TRUE(boot(first));
  {
    auto [cipher, nonce] = seal("gizli-parola", master);
    ASSERT_TRUE(db::on_pool(**first->pool->get(), [&](db::Connection& c) {
      return c.execute("INSERT INTO credentials (id, server_url, username, password_cipher, password_nonce) "
                       "VALUES (1, ?1, 'kurum', ?2, ?3)",
                       server.base_url(), cipher, nonce);
    }));
  }
  server.set_individuals({});
  const auto lan_port = test::unused_loopback_port();
  const auto web_port = test::unused_loopback_port();
  platform::run_overrides().lan_port = lan_port;
  struct Reset {
    ~Reset() { platform::run_overrides().lan_port.reset(); }
  } reset;
  struct Seen {
    bool registry = false, compute = false, lan = true, web = true;
  };
  std::optional<Seen> seen;
  auto s = services();
  s.web_port = web_port;
  auto count = s.pollers.spawn_activity_poller;
  s.pollers.spawn_activity_poller = [&, count](const core::AppHandle& h, auto pool, auto client, std::uint32_t interval,
                                               auto registry, auto compute) {
    seen = Seen{static_cast<bool>(state->screen_registry->get().value_or(nullptr)),
                static_cast<bool>(state->auto_compute->get()), sequence_port_listens(lan_port),
                sequence_port_listens(web_port)};
    return count(h, std::move(pool), std::move(client), interval, std::move(registry), std::move(compute));
  };
  auto r = test::run_async(app::bootstrap_inner(core::AppHandle{state, shell, rt.executor(), clock}, std::move(s)));
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->registry);
  EXPECT_TRUE(seen->compute);
  EXPECT_FALSE(seen->lan) << "the LAN server listened before the pollers started";
  EXPECT_FALSE(seen->web) << "the web server listened before the pollers started";
  EXPECT_TRUE(test::eventually([&] { return sequence_port_listens(lan_port) && sequence_port_listens(web_port); }));
}

// The start says it is serving (a program without a window then prints its UI address) once the
// web server listens, and never when the web server cannot listen: that start ends instead.
TEST_F(BootstrapSequence, TheStartIsServingOnlyOnceTheWebServerListens) {
  const auto web_port = test::unused_loopback_port();
  std::atomic<int> told{0};
  std::atomic<bool> listened_when_told{false};
  auto s = services();
  s.web_port = web_port;
  s.on_serving = [&] {
    listened_when_told = sequence_port_listens(web_port);
    ++told;
  };
  auto r = test::run_async(app::bootstrap_inner(core::AppHandle{state, shell, rt.executor(), clock}, std::move(s)));
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(test::eventually([&] { return told == 1; }));
  EXPECT_TRUE(listened_when_told);

  // Another start on the same port: it cannot listen, ends, and never says it serves.
  auto second = std::make_shared<core::AppState>();
  booted.push_back(second);
  auto taken = services();
  taken.web_port = web_port;
  taken.exit_without_web_server = true;
  std::atomic<int> told_again{0};
  taken.on_serving = [&] { ++told_again; };
  auto again = test::run_async(app::bootstrap_inner(core::AppHandle{second, shell, rt.executor(), clock}, std::move(taken)));
  ASSERT_TRUE(again) << again.error();
  ASSERT_TRUE(test::eventually([&] { return shell_calls("exit:1") == 1; }));
  EXPECT_EQ(told_again, 0);
}

// A valid client.json: the copy opens no database, installs the hub link with the session it
// remembered, and follows the hub's events; a broken one leaves client mode without a link.
TEST_F(BootstrapSequence, ClientModeStartsTheHubLinkAndOpensNoDatabase) {
  fakes::FakeEventsHub hub;
  client_runtime::ClientConfig config;
  config.mode = "client";
  config.hub_url = hub.base_url();
  config::Key32 master_key{};
  master_key.fill(0x77);  // QUOREL_MASTER_KEY of the fixture
  ASSERT_TRUE(client_runtime::store_session_token(config, client_runtime::client_sealing_key(master_key), "kept"));
  ASSERT_TRUE(client_runtime::save_client_config(dir / "data", config));

  auto started = boot(state);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(serving, 1) << "client mode serves nothing of its own: the start is serving once the link is in place";
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "quorel.db"));
  EXPECT_FALSE(state->pool->get());
  auto rt = state->client_runtime->get();
  ASSERT_TRUE(rt && *rt && (*rt)->hub_client());
  EXPECT_EQ((*rt)->hub_client()->hub_session_cookie(), "quorel_session=kept");
  EXPECT_TRUE(test::eventually([&] { return shell_calls("emit:client_link_state") >= 1; }));
  EXPECT_EQ(hub.cookies(), std::vector<std::string>{"quorel_session=kept"});

  std::ofstream(dir / "data" / "client.json") << "{not json";
  auto fresh = std::make_shared<core::AppState>();
  ASSERT_TRUE(boot(fresh));
  auto none = fresh->client_runtime->get();
  ASSERT_TRUE(none) << "client mode";
  EXPECT_FALSE(*none) << "without a link";
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "quorel.db"));
}

// A restart under another master key loses nothing sealed under the first: the auto-login and
// the Zuv login are kept while they do not open, the user renews the auto-login under the new
// key, and the Zuv login opens again once the first key is back.
TEST_F(BootstrapSequence, AChangedMasterKeyDeletesNothingSealedUnderTheOldOne) {
  const std::string other_hex(64, '8');
  ASSERT_TRUE(boot(state));
  auto user = accounts::create_desktop_user(*pool(), "ayse", "parola-1");
  ASSERT_TRUE(user);
  auto zuv_cipher = [&] {
    return test::value_or_fail(db::on_pool(*pool(), [](db::Connection& c) {
      return c.query_value<db::Blob>("SELECT password_cipher FROM credentials WHERE id = 1");
    }));
  };
  {
    auto [cipher, nonce] = seal("gizli-parola", master);
    ASSERT_TRUE(db::on_pool(*pool(), [&](db::Connection& c) {
      return c.execute("INSERT INTO credentials (id, server_url, username, password_cipher, password_nonce) "
                       "VALUES (1, ?1, 'kurum', ?2, ?3)",
                       server.base_url(), cipher, nonce);
    }));
    auto sealed = db::encrypt_secret(master, std::string_view("parola-1"));
    ASSERT_TRUE(db::on_pool(*pool(), [&](db::Connection& c) { return db::store_auto_login(c, *user, *sealed); }));
  }
  const auto stored_login = zuv_cipher();
  ASSERT_TRUE(stored_login);

  auto under_other = std::make_shared<core::AppState>();
  {
    test::ScopedEnv env("QUOREL_MASTER_KEY", other_hex);
    ASSERT_TRUE(boot(under_other));
    EXPECT_FALSE(under_other->local_session->has_value());
    EXPECT_EQ(zuv_cipher(), stored_login) << "the Zuv login sealed under the first key is kept";
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM app_settings WHERE auto_login_password_enc IS NOT NULL"), 1);
    // The user signs in with auto-login under the new key.
    core::LocalLoginArgs args{"ayse", "parola-1", false, true};
    auto signed_in = test::run_async(core::local_user_login(*under_other, args));
    ASSERT_TRUE(signed_in) << signed_in.error();

    auto again = std::make_shared<core::AppState>();
    ASSERT_TRUE(boot(again));
    EXPECT_TRUE(again->local_session->has_value()) << "the renewed auto-login opens under the new key";
    EXPECT_EQ(zuv_cipher(), stored_login) << "a key that opens one secret is no reason to drop another";
  }
  auto back = std::make_shared<core::AppState>();
  server.set_individuals({});
  auto rx = back->events.subscribe();
  ASSERT_TRUE(boot(back));
  auto client = back->api_client->get();
  ASSERT_TRUE(client && *client) << "the Zuv login opens under the first key again";
  EXPECT_TRUE((*client)->tokens().access);
  // The first people sync the start spawned talks to the fake server: it ends before the test.
  EXPECT_TRUE(test::eventually([&] {
    while (auto e = rx.try_recv())
      if (std::holds_alternative<core::event::IndividualsSynced>(*e)) return true;
    return false;
  }));
  test::CountingPollers::stop_all(*back);
}

// The start reads the key folder once: the service key that signs worker requests and checks
// recovery codes is the one read then, whatever keys.json says afterwards.
TEST_F(BootstrapSequence, TheStartsOneReadOfTheKeyFolderServesTheRecoveryCheckToo) {
  test::ScopedEnv no_service_key("QUOREL_SERVICE_KEY", std::nullopt);
  const auto folder = dir / "config" / "quorel";
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0700);
  const auto keys_with = [](char service) { return R"({"service_key": ")" + std::string(64, service) + "\"}\n"; };
  std::ofstream(folder / "keys.json") << keys_with('1');
  ::chmod((folder / "keys.json").c_str(), 0600);
  ASSERT_TRUE(boot(state));
  std::ofstream(folder / "keys.json") << keys_with('2');

  auto recovery = commands::configured_recovery_key()();
  ASSERT_TRUE(recovery) << recovery.error();
  EXPECT_EQ(config::to_hex(recovery->data(), recovery->size()), std::string(64, '1'));
  auto signing = commands::setup_context().signing_key;
  ASSERT_TRUE(signing) << signing.error();
  EXPECT_EQ(*signing, *recovery);
}

// A missing master key is generated only where nothing sealed would be lost to it.
TEST_F(BootstrapSequence, AMissingMasterKeyBesideSealedValuesStopsTheStart) {
  ASSERT_TRUE(boot(state));
  // The start seals the phone link's key under the master key: a sealed value like any other.
  // Without it nothing sealed is left, and a start without the key may make one.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM mobile_e2e_key WHERE length(secret_enc) = 48"), 1);
  ASSERT_TRUE(db::on_pool(*pool(), [](db::Connection& c) { return c.execute("DELETE FROM mobile_e2e_key"); }));
  const auto keys_file = dir / "config" / "quorel" / "keys.json";
  {
    test::ScopedEnv env("QUOREL_MASTER_KEY", std::nullopt);
    ASSERT_TRUE(boot(std::make_shared<core::AppState>())) << "no sealed value yet: a key may be made";
    auto made = config::read_keys(dir / "config" / "quorel");
    ASSERT_TRUE(made && made->master_key);
    auto generated = *made->master_key;
    std::filesystem::remove(keys_file);

    auto [cipher, nonce] = seal("gizli-parola", generated);
    ASSERT_TRUE(db::on_pool(*pool(), [&](db::Connection& c) {
      return c.execute("INSERT INTO credentials (id, server_url, username, password_cipher, password_nonce) "
                       "VALUES (1, 'http://127.0.0.1:1', 'kurum', ?1, ?2)",
                       cipher, nonce);
    }));
    auto stopped = std::make_shared<core::AppState>();
    auto r = boot(stopped);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("holds values sealed under one: set QUOREL_MASTER_KEY or master_key in " + keys_file.string()),
              std::string::npos)
        << r.error();
    EXPECT_FALSE(stopped->master_key->get());
    auto after = config::read_keys(dir / "config" / "quorel");
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->master_key) << "no key is generated beside sealed values";
  }
}

// A start cut off after the adoption of a legacy file, before its default administrator was
// created, leaves a versioned file; the next start still creates the administrator, once.
TEST_F(BootstrapSequence, AnAdoptionCutOffBeforeTheAdministratorIsFinishedByTheNextStart) {
  const auto path = dir / "data" / "quorel.db";
  std::filesystem::create_directories(path.parent_path());
  {
    auto legacy = db::Pool::open(db::sqlite_connect_options(path, std::string(64, 'a')));
    ASSERT_TRUE(legacy) << legacy.error();
    ASSERT_TRUE((*legacy)->execute_batch("CREATE TABLE individuals (uuid TEXT PRIMARY KEY, full_name TEXT NOT NULL);"
                                         "INSERT INTO individuals VALUES ('p1', 'Ayşe');"));
    // What the killed start got through: the adoption and the migrations.
    auto upgraded = db::upgrade_schema(*legacy, path, db::migrations::all(), db::LegacyPolicy::Heal);
    ASSERT_TRUE(upgraded) << upgraded.error();
    ASSERT_TRUE(upgraded->adoption && upgraded->adoption->changed_schema());
  }
  test::ScopedEnv password("QUOREL_INITIAL_ADMIN_PASSWORD", "Yonetici-1");
  ASSERT_TRUE(boot(state));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM users WHERE username = 'admin'"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%pending%'"), 0) << "the debt is settled";
  ASSERT_TRUE(boot(std::make_shared<core::AppState>()));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM users"), 1);
}

// A file of the older program, whose readings of 00:00 to 03:00 Turkish time it stored in UTC and
// so filed under the previous date: the start converts them to +03:00, and the day they moved to
// is computed again, once, through the auto-compute worker. A start cut off after the conversion
// still owes the day to the next one.
class OffsetConvertedDays : public BootstrapSequence {
 protected:
  // Version 7, one lesson at 00:30 on 16 December whose four readings lie on the 15th in UTC.
  void write_old_file(bool convert_too) {
    const auto path = dir / "data" / "quorel.db";
    std::filesystem::create_directories(path.parent_path());
    auto old = db::Pool::open(db::sqlite_connect_options(path, std::string(64, 'a')));
    ASSERT_TRUE(old) << old.error();
    const std::vector<db::migrations::MigrationEntry> before(db::migrations::all().begin(),
                                                             db::migrations::all().begin() + 7);
    ASSERT_TRUE(db::upgrade_schema(*old, path, before, db::LegacyPolicy::Heal));
    ASSERT_TRUE((*old)->execute_batch(R"(
      INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('e1', 'Eğitimci', 2), ('s1', 'Öğrenci', 1);
      INSERT INTO plans (start_at, end_at, educator_zuv_uuid) VALUES ('2026-12-16T00:30:00+03:00', '2026-12-16T01:10:00+03:00', 'e1');
      INSERT INTO plan_students (plan_id, student_zuv_uuid) VALUES (1, 's1');
      INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, server_updated_at)
      VALUES ('a1', 'e1', 'entry', '2026-12-15T21:25:00Z', 'x', 'x'), ('a2', 's1', 'entry', '2026-12-15T21:28:00Z', 'x', 'x'),
             ('a3', 's1', 'exit', '2026-12-15T22:12:00Z', 'x', 'x'), ('a4', 'e1', 'exit', '2026-12-15T22:15:00Z', 'x', 'x');)"));
    // What a start cut off after the conversion got through.
    if (convert_too) {
      ASSERT_TRUE(db::upgrade_schema(*old, path, db::migrations::all(), db::LegacyPolicy::Heal));
    }
  }
  bool lesson_computed() {
    return scalar("SELECT count(*) FROM plans WHERE id = 1 AND actual_start_at LIKE '2026-12-16T00:%' AND "
                  "actual_end_at LIKE '2026-12-16T01:%'") == 1;
  }
  std::int64_t owed_tables() { return scalar("SELECT count(*) FROM sqlite_master WHERE name = '_pending_day_recompute'"); }
};

TEST_F(OffsetConvertedDays, TheDayTheReadingsMovedToIsComputedAfterTheStart) {
  write_old_file(false);
  ASSERT_TRUE(boot(state));
  EXPECT_EQ(scalar("SELECT count(*) FROM activities WHERE activity_time LIKE '2026-12-16T00:%+03:00'"), 2);
  EXPECT_TRUE(test::eventually([&] { return lesson_computed(); }, 30s)) << "the lesson stayed uncomputed";
  EXPECT_TRUE(test::eventually([&] { return owed_tables() == 0; }, 30s)) << "the recompute is still owed";
}

TEST_F(OffsetConvertedDays, AStartCutOffAfterTheConversionLeavesTheDayToTheNext) {
  write_old_file(true);
  ASSERT_TRUE(boot(state));
  EXPECT_TRUE(test::eventually([&] { return lesson_computed(); }, 30s)) << "the owed day was lost";
  EXPECT_TRUE(test::eventually([&] { return owed_tables() == 0; }, 30s));
}

}  // namespace
