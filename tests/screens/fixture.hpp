// A migrated database, the loopback worker with the screen routes, and the context the screen
// operations run with.
#pragma once

#include "db/log_capture.hpp"
#include "db/secrets.hpp"
#include "fakes/worker_server.hpp"
#include "queries/fixture.hpp"
#include "accounts/settings.hpp"
#include "screens/service.hpp"

#include <deque>
#include <string>

namespace quorel::test {

inline const config::Key32 kScreenServiceKey = [] {
  config::Key32 k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(0x10 + i);
  return k;
}();

inline const config::Key32 kScreenMasterKey = [] {
  config::Key32 k{};
  k.fill(0x5a);
  return k;
}();

class ScreenDb : public QueryDb {
 protected:
  fakes::FakeWorkerServer worker{kScreenServiceKey};

  void SetUp() override {
    QueryDb::SetUp();
    worker.accept_screens("wss://relay.new/ws", "wss://presence.new/ws");
    auto t = accounts::set_tenant(pool(), "kurum ç/1");
    ASSERT_TRUE(t) << t.error().to_string();
  }

  screens::ScreenServiceContext ctx() {
    screens::ScreenServiceContext c;
    c.pool = pool_;
    c.master_key = kScreenMasterKey;
    c.signing_key = kScreenServiceKey;
    c.worker_url = worker.base_url() + "//";
    return c;
  }

  static screens::ScreenInput input(std::string name = "Giriş ekranı",
                                    screens::ScreenMode mode = screens::ScreenMode::local) {
    screens::ScreenInput in;
    in.name = std::move(name);
    in.kind = screens::ScreenKind::live_feed;
    in.mode = mode;
    in.password = "gizli";
    in.enabled = true;
    in.config_json = "{}";
    return in;
  }

  // A row written directly, with the password sealed under the master key.
  std::int64_t raw_screen(const std::string& code, const std::string& kind = "live_feed",
                          const std::string& mode = "local", std::int64_t enabled = 1) {
    auto sealed = db::encrypt_secret(kScreenMasterKey, std::string_view("pw"));
    if (!sealed) throw std::runtime_error("seal");
    auto c = conn();
    auto r = c->execute(
        "INSERT INTO screens (name, kind, mode, access_code, password_enc, password_nonce, kdf_salt, enabled)"
        " VALUES ('raw', ?1, ?2, ?3, ?4, ?5, zeroblob(16), ?6)",
        kind, mode, code, sealed->ciphertext, sealed->nonce, enabled);
    if (!r) throw std::runtime_error(r.error());
    return c->last_insert_rowid();
  }

  std::int64_t count_screens() {
    auto c = conn();
    return value_or_fail(c->query_value<std::int64_t>("SELECT count(*) FROM screens")).value_or(-1);
  }
};

// Hands out the given codes in order, then fresh ones.
inline screens::AccessCodeGenerator scripted_codes(std::vector<std::string> codes) {
  auto queue = std::make_shared<std::deque<std::string>>(codes.begin(), codes.end());
  return [queue] {
    if (queue->empty()) return screens::access_code_generate();
    auto c = queue->front();
    queue->pop_front();
    return c;
  };
}

}  // namespace quorel::test
