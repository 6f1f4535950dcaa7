// The recovery commands against a real database: the install code, the code check with its lock,
// the one-shot grant and the password reset.
#include "commands/recovery.hpp"
#include "core/state.hpp"
#include "queries/fixture.hpp"
#include "recovery/keys.hpp"
#include "accounts/records.hpp"
#include "accounts/recovery.hpp"
#include "accounts/users.hpp"
#include "db/queries/users.hpp"
#include "db/secrets.hpp"
#include "wire/json.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

using namespace quorel;
using namespace quorel::core;
using namespace quorel::commands;
using namespace std::chrono_literals;

namespace {

config::Key32 filled(std::uint8_t seed) { return test::stepped_key(seed, 5); }

const config::Key32 kMasterKey = filled(1);
const config::Key32 kRecoveryKey = filled(9);

class Recovery : public test::QueryDb {
 protected:
  void SetUp() override {
    QueryDb::SetUp();
    state->pool->set(pool_);
    state->master_key->set(kMasterKey);
    auto [tx, rx] = runtime::unbounded_channel<audit::AuditEntry>();
    state->audit_sender->set(tx);
    audit_rx.emplace(std::move(rx));
  }

  std::int64_t user(const std::string& username, const std::string& display, const std::string& type = "desktop") {
    auto hash = accounts::hash_password_with_rounds("old", 1000);
    auto c = conn();
    auto id = c->query_value<std::int64_t>(
        "INSERT INTO users (username, display_name, password_hash, account_type, mobile_role, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, datetime('now', ?6)) RETURNING id",
        username, display, *hash, type, type == "mobile" ? std::optional<std::string>("viewer") : std::nullopt,
        "+" + std::to_string(++created) + " seconds");
    return **id;
  }

  std::string install_code() { return accounts::recovery_install_code_text(*installation_identifier(*state)); }
  // The code support staff would read out right now.
  std::string support_code(const config::Key32& key = kRecoveryKey) {
    auto code = accounts::support_recovery_code(key, install_code(), unix_secs(clock->system_now()));
    return accounts::format_recovery_code(code);
  }

  std::expected<accounts::RecoveryGrant, std::string> verify(std::string code) {
    RecoveryKeySource key = [this]() -> std::expected<config::Key32, std::string> {
      ++key_reads;
      if (!recovery_key) return std::unexpected(std::string(kNoRecoveryKey));
      return *recovery_key;
    };
    return test::run_async(recovery_verify_code(*state, clock, std::move(code), std::move(key)));
  }
  std::expected<void, std::string> reset(std::string grant, std::int64_t id, std::string password) {
    return test::run_async(recovery_reset_password(*state, clock, std::move(grant), id, std::move(password)));
  }
  std::string error_of_verify(std::string code) {
    auto r = verify(std::move(code));
    return r ? "<granted>" : r.error();
  }

  std::vector<std::string> audit_events() {
    std::vector<std::string> out;
    while (auto e = audit_rx->try_recv()) {
      out.push_back(e->event);
      if (e->event != "recovery.password_reset") {
        EXPECT_EQ(e->data, nlohmann::json::object()) << e->event;
      }
      last_audit = std::move(*e);
    }
    return out;
  }

  bool password_is(std::int64_t id, const std::string& password) {
    auto hash = conn()->query_value<std::string>("SELECT password_hash FROM users WHERE id = ?1", id);
    return *accounts::verify_password(password, **hash);
  }

  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::optional<config::Key32> recovery_key = kRecoveryKey;
  int key_reads = 0;
  int created = 0;
  std::optional<runtime::Receiver<audit::AuditEntry>> audit_rx;
  audit::AuditEntry last_audit;
};

TEST_F(Recovery, InstallCodeIsStableForTheInstallationAndNeedsPoolAndKey) {
  auto code = test::run_async(recovery_install_code(*state));
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(code->size(), 12u);
  EXPECT_EQ(*code, install_code());
  EXPECT_EQ(*test::run_async(recovery_install_code(*state)), *code);

  // The identifier follows the installation's master key and nothing else.
  AppState other;
  other.pool->set(pool_);
  other.master_key->set(kMasterKey);
  EXPECT_EQ(*test::run_async(recovery_install_code(other)), *code);
  other.master_key->set(filled(2));
  EXPECT_NE(*test::run_async(recovery_install_code(other)), *code);

  AppState no_key;
  no_key.pool->set(pool_);
  EXPECT_EQ(test::run_async(recovery_install_code(no_key)).error(), "no_master_key");
  AppState no_pool;
  no_pool.master_key->set(kMasterKey);
  EXPECT_EQ(test::run_async(recovery_install_code(no_pool)).error(), "pool_unavailable");
}

TEST_F(Recovery, TypedCodeParsing) {
  struct Case {
    std::string typed;
    std::optional<std::uint32_t> value;
  };
  for (const auto& c : std::vector<Case>{{"12345678", 12345678},
                                         {"  01234567\t", 1234567},
                                         {"\xc2\xa0" "42\xe2\x80\x83", 42},  // no-break and em spaces
                                         {"+99", 99},
                                         {"0000000000000007", 7},
                                         {"4294967295", 4294967295u},
                                         {"4294967296", std::nullopt},
                                         {"99999999999999999999", std::nullopt},
                                         {"1234 5678", std::nullopt},
                                         {"-1", std::nullopt},
                                         {"++1", std::nullopt},
                                         {"+", std::nullopt},
                                         {"", std::nullopt},
                                         {"   ", std::nullopt},
                                         {"12a", std::nullopt},
                                         {"\xd9\xa3", std::nullopt}}) {  // an Arabic-Indic digit
    EXPECT_EQ(parse_recovery_code(c.typed), c.value) << '"' << c.typed << '"';
  }
}

TEST_F(Recovery, RightCodeGrantsAndListsEveryAccount) {
  auto admin = user("admin", "Admin");
  auto ayse = user("ayşe", "Ayşe");
  auto mobile = user("telefon", "Telefon", "mobile");

  auto g = verify("  +" + support_code() + " ");
  ASSERT_TRUE(g) << g.error();
  EXPECT_TRUE(std::regex_match(g->grant, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << g->grant;
  ASSERT_EQ(g->users.size(), 3u);
  EXPECT_EQ(g->users[0].id, admin);
  EXPECT_EQ(g->users[1].id, ayse);
  EXPECT_EQ(g->users[1].username, "ayşe");
  EXPECT_EQ(g->users[1].display_name, "Ayşe");
  EXPECT_EQ(g->users[2].id, mobile);
  EXPECT_EQ(wire::write(*g).substr(0, 10), R"({"grant":")");
  EXPECT_EQ(audit_events(), std::vector<std::string>{"recovery.code_verified"});

  auto pending = state->recovery_limiter->get()->pending_ticket;
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->ticket, g->grant);
  EXPECT_EQ(pending->expires_at, clock->steady_now() + 300s);
}

TEST_F(Recovery, CodeWithoutItsLeadingZerosIsTheSameNumber) {
  user("admin", "Admin");
  // Move to a step whose code begins with a zero.
  for (int i = 0; i < 300 && support_code()[0] != '0'; ++i) clock->advance(300s);
  auto code = support_code();
  ASSERT_EQ(code[0], '0');
  auto g = verify(code.substr(code.find_first_not_of('0')));
  EXPECT_TRUE(g) << g.error();
}

TEST_F(Recovery, FiveWrongCodesLockTheCheckForAMinute) {
  user("admin", "Admin");
  auto right = support_code();
  auto wrong = right == "00000001" ? std::string("00000002") : std::string("00000001");

  for (int i = 0; i < 5; ++i) EXPECT_EQ(error_of_verify(wrong), "invalid_code") << i;
  EXPECT_EQ(state->recovery_limiter->get()->failed_attempts, 0u) << "the lock starts a new count";
  EXPECT_EQ(error_of_verify(right), "rate_limited") << "even the right code";
  EXPECT_EQ(error_of_verify(wrong), "rate_limited");
  EXPECT_EQ(error_of_verify("12 34"), "invalid_code") << "what is no number is refused before the lock";
  clock->advance(59s);
  EXPECT_EQ(error_of_verify(right), "rate_limited");
  EXPECT_EQ(audit_events(), (std::vector<std::string>{"recovery.code_rejected", "recovery.code_rejected",
                                                      "recovery.code_rejected", "recovery.code_rejected",
                                                      "recovery.code_rejected", "recovery.rate_limited",
                                                      "recovery.rate_limited", "recovery.rate_limited"}));

  clock->advance(1s);
  EXPECT_EQ(error_of_verify(wrong), "invalid_code");
  EXPECT_EQ(state->recovery_limiter->get()->failed_attempts, 1u) << "a new count begins at one";
  EXPECT_FALSE(state->recovery_limiter->get()->lockout_until) << "a passed lock is cleared";
  EXPECT_TRUE(verify(support_code()));
}

TEST_F(Recovery, RightCodeResetsTheCountWhichOtherwiseNeverFades) {
  user("admin", "Admin");
  auto wrong = [&] {
    auto right = support_code();
    return right == "00000001" ? std::string("00000002") : std::string("00000001");
  };
  for (int i = 0; i < 4; ++i) EXPECT_EQ(error_of_verify(wrong()), "invalid_code");
  ASSERT_TRUE(verify(support_code()));
  EXPECT_EQ(state->recovery_limiter->get()->failed_attempts, 0u);

  for (int i = 0; i < 4; ++i) EXPECT_EQ(error_of_verify(wrong()), "invalid_code");
  clock->advance(5h);
  EXPECT_EQ(error_of_verify(wrong()), "invalid_code");
  EXPECT_EQ(error_of_verify(support_code()), "rate_limited") << "the fifth wrong code, hours later, still locks";
}

TEST_F(Recovery, UnparsableCodesAreNotCounted) {
  for (std::string typed : {"1 2", "-12345678", "", "abc", "+"}) EXPECT_EQ(error_of_verify(typed), "invalid_code");
  EXPECT_EQ(state->recovery_limiter->get()->failed_attempts, 0u);
  EXPECT_TRUE(audit_events().empty());
  EXPECT_EQ(key_reads, 0);
}

TEST_F(Recovery, WithoutARecoveryKeyNothingIsAcceptedOrCounted) {
  user("admin", "Admin");
  auto right = support_code();
  recovery_key.reset();
  EXPECT_EQ(error_of_verify(right), kNoRecoveryKey);
  EXPECT_EQ(state->recovery_limiter->get()->failed_attempts, 0u);
  EXPECT_FALSE(state->recovery_limiter->get()->pending_ticket);
  EXPECT_TRUE(audit_events().empty());
  // A code made with any other key is refused.
  recovery_key = kRecoveryKey;
  EXPECT_EQ(error_of_verify(support_code(filled(10))), "invalid_code");
}

TEST_F(Recovery, PoolAndMasterKeyComeFirst) {
  AppState no_pool;
  no_pool.master_key->set(kMasterKey);
  RecoveryKeySource key = [] { return std::expected<config::Key32, std::string>(kRecoveryKey); };
  auto r = test::run_async(recovery_verify_code(no_pool, clock, "abc", key));
  EXPECT_EQ(r.error(), "pool_unavailable");
  AppState no_key;
  no_key.pool->set(pool_);
  r = test::run_async(recovery_verify_code(no_key, clock, "12345678", key));
  EXPECT_EQ(r.error(), "no_master_key");

  auto reset_r = test::run_async(recovery_reset_password(no_pool, clock, "g", 1, ""));
  EXPECT_EQ(reset_r.error(), "empty_password") << "the password is checked before the pool";
  reset_r = test::run_async(recovery_reset_password(no_pool, clock, "g", 1, "x"));
  EXPECT_EQ(reset_r.error(), "pool_unavailable");
}

TEST_F(Recovery, ACodeIsAcceptedOnlyOnce) {
  user("admin", "Admin");
  auto code = support_code();
  ASSERT_TRUE(verify(code));
  EXPECT_EQ(error_of_verify(code), "invalid_code") << "a second use of the same code";
  clock->advance(300s);
  EXPECT_EQ(error_of_verify(code), "invalid_code") << "still within its steps, still spent";
  EXPECT_TRUE(verify(support_code())) << "the code of the next step is new";
  EXPECT_EQ(state->recovery_limiter->get()->failed_attempts, 0u);
}

TEST_F(Recovery, GrantResetsOnePasswordOnce) {
  auto admin = user("admin", "Admin");
  auto mobile = user("telefon", "Telefon", "mobile");
  auto g = verify(support_code());
  ASSERT_TRUE(g);
  audit_events();

  EXPECT_EQ(reset(g->grant, admin, "").error(), "empty_password");
  EXPECT_EQ(reset("not-the-grant", admin, "yeni").error(), "invalid_grant");
  EXPECT_EQ(reset(g->grant.substr(0, 35), admin, "yeni").error(), "invalid_grant");
  ASSERT_TRUE(state->recovery_limiter->get()->pending_ticket) << "a wrong grant leaves the stored one";

  auto r = reset(g->grant, mobile, " ");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(password_is(mobile, " ")) << "a one-blank password, and mobile accounts too";
  EXPECT_TRUE(password_is(admin, "old"));
  EXPECT_EQ(audit_events(), std::vector<std::string>{"recovery.password_reset"});
  EXPECT_EQ(last_audit.data, (nlohmann::json{{"user_id", mobile}}));

  EXPECT_EQ(reset(g->grant, admin, "yeni").error(), "invalid_grant") << "spent";
  EXPECT_TRUE(password_is(admin, "old"));
  EXPECT_TRUE(audit_events().empty()) << "a failed reset records nothing";
}

// What the old password opened closes with the reset: the account's auto-login copy and its
// browser and phone sessions. Another account keeps its own.
TEST_F(Recovery, AResetEndsTheAccountsAutoLoginAndSessions) {
  auto admin = user("admin", "Admin");
  auto other = user("ayse", "Ayşe");
  auto sealed = db::encrypt_secret(kMasterKey, std::string_view("old"));
  ASSERT_TRUE(sealed);
  {
    auto c = conn();
    ASSERT_TRUE(c->execute("INSERT OR IGNORE INTO app_settings (id) VALUES (1)"));
    ASSERT_TRUE(db::store_auto_login(*c, admin, *sealed));
    for (auto [id, hash, agent] : {std::tuple{admin, "h-desk", "Firefox"}, std::tuple{admin, "h-phone", "mobile"},
                                   std::tuple{other, "h-other", "Firefox"}}) {
      ASSERT_TRUE(c->execute("INSERT INTO web_sessions (token_hash, user_id, user_agent, expires_at) "
                             "VALUES (?1, ?2, ?3, datetime('now', '+30 days'))",
                             std::string_view(hash), id, std::string_view(agent)));
    }
  }
  auto g = verify(support_code());
  ASSERT_TRUE(g);
  ASSERT_TRUE(reset(g->grant, admin, "yeni"));
  auto c = conn();
  EXPECT_EQ(**c->query_value<std::int64_t>("SELECT COUNT(*) FROM app_settings WHERE auto_login_user_id IS NOT NULL "
                                           "OR auto_login_password_enc IS NOT NULL"),
            0);
  EXPECT_EQ(**c->query_value<std::string>("SELECT group_concat(token_hash) FROM web_sessions"), "h-other");

  // The auto-login copy of another account stays when an account without one is reset.
  ASSERT_TRUE(db::store_auto_login(*c, other, *sealed));
  clock->advance(300s);  // a code counts once: the next one is of the next step
  auto g2 = verify(support_code());
  ASSERT_TRUE(g2);
  ASSERT_TRUE(reset(g2->grant, admin, "daha-yeni"));
  EXPECT_EQ(**c->query_value<std::int64_t>("SELECT auto_login_user_id FROM app_settings"), other);
}

TEST_F(Recovery, GrantExpiresAfterFiveMinutes) {
  auto admin = user("admin", "Admin");
  auto g = verify(support_code());
  ASSERT_TRUE(g);
  clock->advance(300s);
  EXPECT_EQ(reset(g->grant, admin, "yeni").error(), "expired_grant");
  EXPECT_EQ(reset(g->grant, admin, "yeni").error(), "invalid_grant") << "an expired grant is gone";
  EXPECT_TRUE(password_is(admin, "old"));

  clock->advance(300s);
  auto fresh = verify(support_code());
  ASSERT_TRUE(fresh);
  clock->advance(299s);
  EXPECT_TRUE(reset(fresh->grant, admin, "yeni"));
  EXPECT_TRUE(password_is(admin, "yeni"));
}

TEST_F(Recovery, ALaterCodeReplacesTheGrant) {
  auto admin = user("admin", "Admin");
  auto first = verify(support_code());
  ASSERT_TRUE(first);
  clock->advance(300s);
  auto second = verify(support_code());
  ASSERT_TRUE(second);
  EXPECT_NE(first->grant, second->grant);
  EXPECT_EQ(reset(first->grant, admin, "yeni").error(), "invalid_grant");
  EXPECT_TRUE(reset(second->grant, admin, "yeni"));
}

TEST_F(Recovery, UnknownAccountSpendsTheGrant) {
  auto admin = user("admin", "Admin");
  auto g = verify(support_code());
  ASSERT_TRUE(g);
  EXPECT_EQ(reset(g->grant, admin + 100, "yeni").error(), "user_not_found");
  EXPECT_EQ(reset(g->grant, admin, "yeni").error(), "invalid_grant");
  EXPECT_TRUE(password_is(admin, "old"));
}

TEST_F(Recovery, TwoResetsWithOneGrantCannotBothPass) {
  auto admin = user("admin", "Admin");
  auto other = user("veli", "Veli");
  auto g = verify(support_code());
  ASSERT_TRUE(g);
  std::expected<void, std::string> a, b;
  std::thread ta([&] { a = reset(g->grant, admin, "birinci"); });
  std::thread tb([&] { b = reset(g->grant, other, "ikinci"); });
  ta.join();
  tb.join();
  EXPECT_NE(a.has_value(), b.has_value());
  EXPECT_EQ((a ? b : a).error(), "invalid_grant");
  EXPECT_NE(password_is(admin, "birinci"), password_is(other, "ikinci"));
}

}  // namespace
