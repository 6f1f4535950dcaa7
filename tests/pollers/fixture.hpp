// A migrated database, a loopback Zuv server with a signed-in client, the application state with
// a screen registry (one counting producer) and an auto-compute channel, a manual clock and a
// runtime: what the pollers run against.
#pragma once

#include "core/app.hpp"
#include "core/pollers.hpp"
#include "db/connection.hpp"
#include "support/db.hpp"
#include "db/log_capture.hpp"
#include "db/migrations/runner.hpp"
#include "fakes/zuv_server.hpp"
#include "pollers/services.hpp"
#include "runtime/runtime.hpp"
#include "support/test_support.hpp"
#include "zuv/client.hpp"
#include "util/calendar.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quorel::test {

// A running screen's trigger as the registry holds it; counts the registry's notifications.
class CountingProducer {
 public:
  void attach(screens::ScreenRegistry& r, std::int64_t id) {
    r.triggers.write([&](auto& m) {
      if (m) (*m)[id] = trigger;
    });
  }
  int refreshes() const { return static_cast<int>(seen.current()); }

 private:
  std::shared_ptr<runtime::WatchSender<std::uint64_t>> trigger =
      std::make_shared<runtime::WatchSender<std::uint64_t>>(0);
  runtime::WatchReceiver<std::uint64_t> seen = trigger->subscribe();
};

template <class T>
bool holds(const core::AppEvent& e) {
  return std::holds_alternative<T>(e);
}

class PollerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db::PoolLimits limits;
    limits.max_connections = 4;
    limits.acquire_timeout = std::chrono::seconds(10);
    pool = open_migrated_pool(dir_ / "quorel.db", limits);
    auto made = zuv::ApiClient::create(server.base_url());
    ASSERT_TRUE(made) << made.error();
    client = std::make_shared<zuv::ApiClient>(std::move(*made));
    client->set_credentials(server.username(), server.password());

    auto [tx, rx] = runtime::unbounded_channel<std::chrono::year_month_day>();
    auto_compute.emplace(tx);
    dates_rx.emplace(std::move(rx));
    registry = std::make_shared<screens::ScreenRegistry>(pool, "kurum", config::Key32{});
    producer->attach(*registry, 1);
    state->screen_registry->set(registry);
    state->auto_compute->set(*auto_compute);
    events.emplace(state->events.subscribe());
    services = pollers::default_poller_services();
  }

  // A test that ended early leaves its pollers running; their tasks hold strands of the runtime's
  // context, so they are stopped and let go of while it still lives.
  void TearDown() override {
    if (auto p = state->poller->take()) test::run_async(core::stop_activity_poller(*p, *clock));
    if (auto m = state->manual_match_poller->take()) test::run_async(core::stop_manual_match_poller(*m, *clock));
  }

  // ---- database ---------------------------------------------------------------------------------
  template <class... A>
  void run(std::string_view sql, const A&... args) {
    auto conn = value_or_fail(pool->acquire());
    auto r = conn->execute(sql, args...);
    ASSERT_TRUE(r) << r.error() << "\n" << sql;
  }
  std::int64_t scalar(std::string_view sql) {
    auto conn = value_or_fail(pool->acquire());
    return value_or_fail(conn->query_value<std::int64_t>(sql)).value_or(-1);
  }
  std::string text(std::string_view sql) {
    auto conn = value_or_fail(pool->acquire());
    return value_or_fail(conn->query_value<std::string>(sql)).value_or("<none>");
  }
  void person(const std::string& uuid, const std::string& name) {
    run("INSERT INTO individuals (uuid, full_name, individual_type, source) VALUES (?1, ?2, 1, 'zuv')", uuid, name);
  }
  void stored_activity(const db::Activity& a) {
    run("INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, is_matched_manually, "
        "manual_match_time, roi_url, server_created_at, server_updated_at) VALUES (?1, ?2, 'entry', ?3, ?4, ?5, ?6, ?3, ?3)",
        a.uuid, a.individual_uuid, a.activity_time, std::int64_t{a.is_matched_manually}, a.manual_match_time, a.roi_url);
  }

  // ---- records ----------------------------------------------------------------------------------
 public:
  static db::Activity record(const std::string& uuid, const std::string& person, const std::string& time,
                             bool manual = false) {
    return activity_record(uuid, person, time, manual);
  }
  // n activities of `who`, one a minute back from `newest` (UTC, whole minutes).
  static std::vector<db::Activity> minutes_back(int n, const std::string& prefix, const std::string& who,
                                                std::chrono::sys_seconds newest, bool manual = false) {
    std::vector<db::Activity> out;
    for (int i = 0; i < n; ++i) {
      auto t = newest - std::chrono::minutes(i);
      out.push_back(record(fmt::format("{}-{:05}", prefix, i), who, fmt::format("{:%Y-%m-%dT%H:%M:%S}+00:00", util::utc_tm(t)), manual));
    }
    return out;
  }

  // ---- events and dates -------------------------------------------------------------------------
 protected:
  std::optional<core::AppEvent> next_event(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + test::scaled(limit);
    while (std::chrono::steady_clock::now() < until) {
      auto e = events->try_recv();
      if (e) return std::move(*e);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
  }
  // The events up to and including the next status tick.
  std::vector<core::AppEvent> events_until_tick() {
    std::vector<core::AppEvent> out;
    while (auto e = next_event()) {
      out.push_back(std::move(*e));
      if (holds<core::event::StatusTickEvent>(out.back())) return out;
    }
    ADD_FAILURE() << "no status_tick arrived";
    return out;
  }
  std::vector<std::string> names(const std::vector<core::AppEvent>& es) {
    std::vector<std::string> out;
    for (const auto& e : es) out.emplace_back(core::event_name(e));
    return out;
  }
  std::vector<std::string> sent_dates() {
    std::vector<std::string> out;
    while (auto d = dates_rx->try_recv()) out.push_back(fmt::format("{:%Y-%m-%d}", util::utc_tm(std::chrono::sys_days(*d))));
    return out;
  }
  // Waits until some coroutine sleeps on the clock, then moves it.
  void advance_when_asleep(std::chrono::nanoseconds d) {
    ASSERT_TRUE(eventually([&] { return clock->sleepers() > 0; }));
    clock->advance(d);
  }

  TempDir dir_;
  std::shared_ptr<db::Pool> pool;
  fakes::FakeZuvServer server;
  std::shared_ptr<zuv::ApiClient> client;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<core::AppState> state = std::make_shared<core::AppState>();
  std::optional<attendance::AutoComputeSender> auto_compute;
  std::optional<runtime::Receiver<std::chrono::year_month_day>> dates_rx;
  std::shared_ptr<CountingProducer> producer = std::make_shared<CountingProducer>();
  std::shared_ptr<screens::ScreenRegistry> registry;
  std::optional<runtime::BroadcastReceiver<core::AppEvent>> events;
  pollers::PollerServices services;
  // Last, so its threads stop before anything the tasks use goes away.
  runtime::Runtime rt{2};
  core::AppHandle app{state, nullptr, rt.executor(), clock};
};

}  // namespace quorel::test
