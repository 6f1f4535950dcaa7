// A migrated database with loopback fakes of the Zuv server, the tenant-check service and the
// worker, the environment pointing at them, and a clock that records the retry pauses instead of
// sleeping them.
#pragma once

#include "db/log_capture.hpp"
#include "db/pool.hpp"
#include "db/queries/credentials.hpp"
#include "fakes/http_server.hpp"
#include "fakes/tenant_check_server.hpp"
#include "fakes/worker_server.hpp"
#include "fakes/zuv_server.hpp"
#include "queries/fixture.hpp"
#include "runtime/clock.hpp"
#include "accounts/settings.hpp"
#include "support/test_support.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorel::test {

inline const config::Key32 kServiceKey = [] {
  config::Key32 k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(0xA0 + i);
  return k;
}();

inline const config::Key32 kMasterKey = [] {
  config::Key32 k{};
  k.fill(0x42);
  return k;
}();

inline constexpr const char* kRelay = "wss://relay.test/ws";
inline constexpr const char* kPresence = "wss://presence.test/ws";

// Real time, but sleeps return at once and are recorded.
class RecordingClock : public runtime::Clock {
 public:
  std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point system_now() const override { return std::chrono::system_clock::now(); }
  boost::asio::awaitable<void> sleep(std::chrono::nanoseconds d) override {
    std::lock_guard lk(mu_);
    pauses_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d));
    co_return;
  }
  std::vector<std::chrono::milliseconds> pauses() const {
    std::lock_guard lk(mu_);
    return pauses_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::chrono::milliseconds> pauses_;
};

// An address on which nothing listens.
inline std::string closed_url() {
  std::string url;
  {
    fakes::FakeHttpServer gone;
    url = gone.base_url();
  }
  return url;
}

class TenantTest : public QueryDb {
 protected:
  fakes::FakeZuvServer zuv;
  fakes::FakeTenantCheckServer check;
  fakes::FakeWorkerServer worker{kServiceKey};
  ScopedEnv check_env{"QUOREL_TENANT_CHECK_URL", check.url()};
  ScopedEnv worker_env{"QUOREL_WORKER_URL", worker.base_url()};
  ScopedEnv relay_env{"QUOREL_RELAY_URL", std::string(kRelay)};
  ScopedEnv presence_env{"QUOREL_PRESENCE_URL", std::string(kPresence)};
  std::shared_ptr<RecordingClock> clock = std::make_shared<RecordingClock>();

  std::shared_ptr<db::Pool> shared_pool() { return pool_; }

  accounts::TenantConfig settings() {
    auto s = accounts::load_app_settings(pool());
    if (!s) throw std::runtime_error(s.error().to_string());
    return *s;
  }
  std::optional<db::ZuvCredentialsRow> credentials() {
    auto c = db::select_zuv_credentials(pool());
    if (!c) throw std::runtime_error(c.error());
    return *c;
  }
  void store_tenant(const std::string& tenant) {
    auto r = accounts::set_tenant(pool(), tenant);
    ASSERT_TRUE(r) << r.error().to_string();
  }
  void store_addresses() {
    auto r = accounts::update_service_urls(pool(), std::string("wss://relay.old"), std::string("wss://presence.old"));
    ASSERT_TRUE(r) << r.error().to_string();
  }
};

}  // namespace quorel::test
