#include "core/app.hpp"
#include "core/pollers.hpp"
#include "core/state.hpp"
#include "log/log.hpp"
#include "support/test_support.hpp"
#include "client_runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace quorel;
using namespace quorel::core;
using namespace std::chrono_literals;
using quorel::test::eventually;
using quorel::test::run_async;

namespace {

// The state only passes these handles around; the tests never look inside them.
struct Opaque {
  int id;
};
template <class T>
std::shared_ptr<T> opaque(int id) {
  auto owner = std::make_shared<Opaque>(Opaque{id});
  return std::shared_ptr<T>(owner, reinterpret_cast<T*>(owner.get()));
}

class CaptureSink : public log::Sink {
 public:
  explicit CaptureSink(std::shared_ptr<std::vector<std::string>> lines) : lines_(std::move(lines)) {}
  void write_line(std::string line, std::chrono::system_clock::time_point) override {
    std::lock_guard lk(mu_);
    lines_->push_back(std::move(line));
  }

 private:
  std::mutex mu_;
  std::shared_ptr<std::vector<std::string>> lines_;
};

struct PollerFixture {
  runtime::Runtime rt{2};
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  AppHandle app{state, nullptr, rt.executor(), clock};
  std::shared_ptr<db::Pool> pool = opaque<db::Pool>(1);
  std::optional<runtime::Receiver<std::chrono::year_month_day>> auto_compute_rx;
  std::atomic<int> started{0};
  std::atomic<int> running{0};
  std::atomic<int> max_running{0};
  bool stubborn = false;  // pollers ignore their stop signal

  PollerFixture() {
    state->screen_registry->set(std::make_shared<screens::ScreenRegistry>(pool, "kurum", config::Key32{}));
    auto [tx, rx] = runtime::unbounded_channel<std::chrono::year_month_day>();
    state->auto_compute->set(tx);
    auto_compute_rx.emplace(std::move(rx));
  }

  PollerHandle spawn_poller() {
    auto h = std::make_shared<runtime::StoppableTask>();
    ++started;
    int now = ++running;
    int prev = max_running;
    while (now > prev && !max_running.compare_exchange_weak(prev, now)) {
    }
    auto body = [](runtime::StopReceiver stop, bool ignore, std::atomic<int>& running) -> runtime::awaitable<void> {
      struct Leave {
        std::atomic<int>& r;
        ~Leave() { --r; }
      } leave{running};
      if (ignore) {
        auto [tx, rx] = runtime::unbounded_channel<int>();
        co_await rx.recv();  // never returns by itself; tx lives in this frame
      } else {
        co_await stop.wait();
      }
    };
    h->task = runtime::spawn(rt.executor(), body(h->stop.subscribe(), stubborn, running));
    return h;
  }

  PollerStarters starters() {
    PollerStarters s;
    s.load_polling_interval = [](db::Pool&) { return 1u; };
    s.spawn_activity_poller = [this](const AppHandle&, auto, auto, std::uint32_t, auto, auto) { return spawn_poller(); };
    s.spawn_manual_match_poller = [this](const AppHandle&, auto, auto, auto, auto) { return spawn_poller(); };
    return s;
  }
};

}  // namespace

TEST(AppState, PoolAndMasterKeyAnswersWhatIsMissing) {
  AppState state;
  EXPECT_EQ(pool_and_master_key(state).error(), "pool_unavailable");
  state.master_key->set(config::Key32{1});
  EXPECT_EQ(pool_and_master_key(state).error(), "pool_unavailable") << "the key alone is not enough";
  state.master_key->take();
  auto pool = opaque<db::Pool>(7);
  state.pool->set(pool);
  EXPECT_EQ(pool_and_master_key(state).error(), "no_master_key");
  EXPECT_EQ(pool.use_count(), 2) << "the pool clone is released on failure";
  config::Key32 key{};
  key[31] = 9;
  state.master_key->set(key);
  auto both = pool_and_master_key(state);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->first, pool);
  EXPECT_EQ(both->second, key);
}

TEST(AppState, SmallHelpers) {
  EXPECT_EQ(unix_secs(std::chrono::system_clock::time_point{} - std::chrono::seconds(5)), 0u);
  EXPECT_EQ(unix_secs(std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}), 1767225600u);
  EXPECT_GT(unix_now_secs(), 1767225600u);

  std::optional<ResetTicket> pending;
  auto t0 = std::chrono::steady_clock::time_point{} + 100s;
  EXPECT_EQ(store_reset_ticket(pending, "first", t0), "first");
  EXPECT_EQ(store_reset_ticket(pending, "second", t0 + 10s), "second");
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->ticket, "second");
  EXPECT_EQ(pending->expires_at, t0 + 310s);

  AppState fresh;
  stop_mobile_publishers(fresh);  // nothing there: no effect, no failure
  auto stop = std::make_shared<runtime::StopSignal>();
  auto rx = stop->subscribe();
  fresh.mobile_stop->set(stop);
  stop_mobile_publishers(fresh);
  EXPECT_TRUE(rx.is_stopped());
  EXPECT_FALSE(fresh.mobile_stop->has_value());
  EXPECT_EQ(fresh.events.receiver_count(), 0u);
}

TEST(StartupState, DerivedInOrder) {
  struct Fake : client_runtime::ClientRuntime {
    bool link, session;
    Fake(bool l, bool s) : link(l), session(s) {}
    bool has_hub_link() const override { return link; }
    bool has_hub_session() const override { return session; }
  };
  StartupQueries q;
  bool creds = true, tenant = true;
  std::int64_t users = 1;
  std::optional<std::string> tenant_error;
  q.has_zuv_credentials = [&](db::Pool&) -> std::expected<bool, std::string> { return creds; };
  q.tenant_ok = [&](db::Pool&) -> std::expected<bool, std::string> {
    if (tenant_error) return std::unexpected(*tenant_error);
    return tenant;
  };
  q.count_users = [&](db::Pool&) -> std::expected<std::int64_t, std::string> { return users; };

  auto ask = [&](const AppState& s) { return run_async(compute_startup_state(s, q)); };

  AppState s;
  EXPECT_EQ(*ask(s), StartupState::loading);
  s.pool->set(opaque<db::Pool>(1));
  EXPECT_EQ(*ask(s), StartupState::locked);
  s.local_session->set(LocalSession{"ayse", 1});
  EXPECT_EQ(*ask(s), StartupState::ready);
  users = 0;
  EXPECT_EQ(*ask(s), StartupState::needs_local_user);
  tenant = false;
  EXPECT_EQ(*ask(s), StartupState::needs_setup);
  tenant_error = "invalid tenant format";
  EXPECT_EQ(ask(s).error(), "invalid tenant format");
  creds = false;
  EXPECT_EQ(*ask(s), StartupState::needs_setup) << "credentials are asked before the tenant";

  s.client_runtime->set(std::make_shared<Fake>(false, false));
  EXPECT_EQ(*ask(s), StartupState::needs_setup);
  s.client_runtime->set(std::make_shared<Fake>(true, false));
  EXPECT_EQ(*ask(s), StartupState::locked);
  s.client_runtime->set(std::make_shared<Fake>(true, true));
  EXPECT_EQ(*ask(s), StartupState::ready);
  EXPECT_EQ(startup_state_text(StartupState::needs_local_user), "needs_local_user");
}

TEST(RestartPollers, RefusesWithoutRegistryOrWorkerAndChangesNothing) {
  PollerFixture f;
  auto old_client = opaque<zuv::ApiClient>(1);
  f.state->api_client->set(old_client);
  f.state->poller->set(f.spawn_poller());

  f.state->screen_registry->take();
  auto r = run_async(restart_pollers(opaque<zuv::ApiClient>(2), f.app, f.pool, f.starters()));
  EXPECT_EQ(r.error(), "screen_registry_unavailable");
  EXPECT_EQ(*f.state->api_client->get(), old_client);
  EXPECT_TRUE(f.state->poller->has_value());
  EXPECT_EQ(f.running, 1);

  f.state->screen_registry->set(std::make_shared<screens::ScreenRegistry>(f.pool, "", config::Key32{}));
  f.auto_compute_rx.reset();  // the worker has ended
  r = run_async(restart_pollers(opaque<zuv::ApiClient>(2), f.app, f.pool, f.starters()));
  EXPECT_EQ(r.error(), "auto_compute_unavailable");
  EXPECT_EQ(f.running, 1);
  (*f.state->poller->take())->stop.signal();
}

TEST(RestartPollers, StartsBothAndStopsOldOnesFirst) {
  PollerFixture f;
  auto client = opaque<zuv::ApiClient>(3);
  auto r = run_async(restart_pollers(client, f.app, f.pool, f.starters()));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(f.started, 2);
  EXPECT_TRUE(f.state->poller->has_value());
  EXPECT_TRUE(f.state->manual_match_poller->has_value());
  EXPECT_EQ(*f.state->api_client->get(), client);

  r = run_async(restart_pollers(client, f.app, f.pool, f.starters()));
  ASSERT_TRUE(r);
  EXPECT_EQ(f.started, 4);
  EXPECT_TRUE(eventually([&] { return f.running == 2; }));
  EXPECT_EQ(f.max_running, 2) << "the old pair must have ended before the new pair started";
}

TEST(RestartPollers, StubbornPollerIsAbortedAfterFiveSecondsWithAWarning) {
  auto lines = std::make_shared<std::vector<std::string>>();
  log::install(*log::Filter::parse("warn"), std::make_unique<CaptureSink>(lines), false);
  PollerFixture f;
  f.stubborn = true;
  f.state->poller->set(f.spawn_poller());
  f.stubborn = false;

  std::thread advancer([&] {
    eventually([&] { return f.clock->sleepers() > 0; });
    f.clock->advance(4900ms);
    EXPECT_EQ(f.clock->until_next_wake(), std::chrono::nanoseconds(100ms)) << "the grace has not run out";
    EXPECT_EQ(f.started, 1) << "new pollers started before the old one was gone";
    f.clock->advance(100ms);
  });
  auto r = run_async(restart_pollers(opaque<zuv::ApiClient>(1), f.app, f.pool, f.starters()));
  advancer.join();
  ASSERT_TRUE(r);
  EXPECT_EQ(f.started, 3);
  ASSERT_EQ(lines->size(), 1u);
  EXPECT_NE((*lines)[0].find("WARN quorel_desktop_lib::poller::task: poller shutdown timed out; aborting task"),
            std::string::npos)
      << (*lines)[0];
}

TEST(RestartPollers, ConcurrentCallsLeaveExactlyOnePairRunning) {
  PollerFixture f;
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      auto r = run_async(restart_pollers(opaque<zuv::ApiClient>(1), f.app, f.pool, f.starters()));
      EXPECT_TRUE(r);
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(f.started, 8);
  EXPECT_TRUE(eventually([&] { return f.running == 2; })) << "running pollers: " << f.running;
  EXPECT_EQ(f.max_running, 2);
}
