// One local live-feed screen whose snapshot is about 200 KiB, broadcast on a trigger to 50
// viewers on loopback WebSockets against the same broadcast to one viewer, in the same run. The
// snapshot is built and sealed once per broadcast and only the envelope is made per viewer, so
// fifty viewers should cost well under twice one. Prints the ratio and whether it is under 2.
#include "db/pool.hpp"
#include "db/secrets.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "http/ws_client.hpp"
#include "lan_server/routes.hpp"
#include "median.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "scratch_db.hpp"
#include "screens/local_producer.hpp"
#include "screens/registry.hpp"
#include "screens/repo.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

using quorel::bench::median_us;

namespace {

using namespace quorel;
using namespace std::chrono;

constexpr int kEntries = 500;  // the live feed's largest list
const config::Key32 kMaster = [] {
  config::Key32 k{};
  k.fill(0x42);
  return k;
}();

db::Result<std::int64_t> fill(db::Connection& c) {
  auto tx = db::Transaction::immediate(c);
  if (!tx) return std::unexpected(tx.error());
  const auto now = time_point_cast<nanoseconds>(system_clock::now());
  // Long names make each entry a few hundred bytes, so the list is about 200 KiB.
  const std::string padding(150, 'x');
  for (int i = 0; i < kEntries; ++i) {
    auto r = c.execute(
        "INSERT INTO individuals (uuid, full_name, full_name_plain, individual_type) VALUES (?1, ?2, ?2, 1)",
        "p" + std::to_string(i), fmt::format("Kişi {} {}", i, padding));
    if (!r) return std::unexpected(r.error());
    const auto at = util::rfc3339_local(now - seconds(i));
    r = c.execute(
        "INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, "
        "server_updated_at) VALUES (?1, ?2, 'entry', ?3, ?3, ?3)",
        "a" + std::to_string(i), "p" + std::to_string(i), at);
    if (!r) return std::unexpected(r.error());
  }
  auto sealed = db::encrypt_secret(kMaster, std::string_view("pw"));
  if (!sealed) return std::unexpected(std::string("seal failed"));
  auto r = c.execute(
      "INSERT INTO screens (name, kind, mode, access_code, password_enc, password_nonce, kdf_salt, kdf_iterations, "
      "enabled, config_json) VALUES ('fanout', 'live_feed', 'local', 'FANOUTAA', ?1, ?2, zeroblob(16), 1000, 1, "
      "'{\"limit\":500}')",
      sealed->ciphertext, sealed->nonce);
  if (!r) return std::unexpected(r.error());
  const auto id = c.last_insert_rowid();
  if (auto done = tx->commit(); !done) return std::unexpected(done.error());
  return id;
}

// Snapshots received by all viewers together.
struct Received {
  std::mutex mu;
  std::condition_variable cv;
  std::size_t snapshots = 0;
  std::size_t bytes = 0;
};

boost::asio::awaitable<void> fan_read(http::WsClient ws, std::shared_ptr<Received> got) {
  for (;;) {
    auto next = ws.read();
    auto m = co_await std::move(next);
    if (!m) co_return;
    // Snapshots are the only messages that begin with their kind.
    if (!m->data.starts_with("{\"kind\":")) continue;
    {
      std::lock_guard lk(got->mu);
      ++got->snapshots;
      got->bytes = m->data.size();
    }
    got->cv.notify_all();
  }
}

boost::asio::awaitable<std::optional<http::WsClient>> fan_connect(boost::asio::any_io_executor ex, std::string url) {
  http::WsClientOptions options;
  auto connecting = http::WsClient::connect(ex, std::move(url), options);
  auto c = co_await std::move(connecting);
  if (!c) co_return std::nullopt;
  co_return std::move(*c);
}

boost::asio::awaitable<void> fan_serve(http::Listener listener, std::shared_ptr<const http::Router> router) {
  auto serving = listener.serve(std::move(router));
  co_await std::move(serving);
}

}  // namespace

int main() {
  bench::ScratchDb scratch;
  if (!bench::ready(scratch)) return 1;
  std::int64_t id = 0;
  {
    auto conn = scratch.pool->acquire();
    if (!conn) return 1;
    auto made = fill(**conn);
    if (!made) {
      std::fprintf(stderr, "fill failed: %s\n", made.error().c_str());
      return 1;
    }
    id = *made;
  }
  runtime::Runtime rt(4);
  screens::LocalProducerTimings timings;
  timings.snapshot_period = hours(1);
  timings.ping_period = hours(1);
  timings.first_snapshot_delay = hours(1);
  screens::ProducerStarters starters;
  starters.local = [&](screens::ProducerArgs a) { return screens::start_local_producer(rt.executor(), std::move(a), timings); };
  auto registry = std::make_shared<screens::ScreenRegistry>(scratch.pool, "kurum", std::nullopt, kMaster, starters);
  auto state = std::make_shared<lan_server::LanServerState>();
  state->data_dir = scratch.dir;
  state->pool = scratch.pool;
  state->registry = registry;
  auto listener = http::Listener::bind(rt.executor(), 0, "127.0.0.1");
  if (!listener) return 1;
  runtime::spawn(rt.executor(), fan_serve(*listener, lan_server::build_local_router(state)));
  auto row = screens::get_screen_row(*scratch.pool, id);
  if (!row) return 1;
  boost::asio::co_spawn(rt.executor(), screens::start_screen_producer(registry, *row), boost::asio::use_future).get();

  const std::string url = fmt::format("ws://127.0.0.1:{}/ws?code=FANOUTAA&role=consumer", listener->port());
  auto broadcast_to = [&](std::size_t viewers) -> double {
    auto got = std::make_shared<Received>();
    std::vector<std::optional<http::WsClient>> clients;
    for (std::size_t i = 0; i < viewers; ++i) {
      auto c = boost::asio::co_spawn(rt.executor(), fan_connect(rt.executor(), url), boost::asio::use_future).get();
      if (!c) return -1;
      clients.push_back(*c);
      runtime::spawn(rt.executor(), fan_read(std::move(*c), got));
    }
    // Every viewer attached before the first timed broadcast.
    for (int i = 0; i < 500; ++i) {
      auto list = screens::registry_runtime_list(*registry);
      if (!list.empty() && list[0].connected_peers == viewers) break;
      std::this_thread::sleep_for(milliseconds(10));
    }
    std::size_t want = 0;
    auto once = [&] {
      want += viewers;
      screens::screen_registry_notify_all(*registry);
      std::unique_lock lk(got->mu);
      return got->cv.wait_for(lk, seconds(30), [&] { return got->snapshots >= want; });
    };
    once();  // warm
    const double us = median_us(7, once);
    std::printf("%zu viewer(s): %.0f us a broadcast, %zu bytes a message\n", viewers, us, got->bytes);
    for (auto& c : clients) c->drop();
    for (int i = 0; i < 500; ++i) {
      auto list = screens::registry_runtime_list(*registry);
      if (!list.empty() && list[0].connected_peers == 0) break;
      std::this_thread::sleep_for(milliseconds(10));
    }
    return us;
  };
  const double one = broadcast_to(1);
  const double fifty = broadcast_to(50);
  if (one <= 0 || fifty <= 0) {
    std::fprintf(stderr, "a broadcast failed\n");
    return 1;
  }
  const double ratio = fifty / one;
  std::printf("screen_fanout: 50 viewers / 1 viewer = %.2f (limit 2): %s\n", ratio, ratio < 2.0 ? "ok" : "OVER");
  boost::asio::co_spawn(rt.executor(), screens::stop_screen_producer(registry, id), boost::asio::use_future).get();
  listener->close();
  rt.shutdown();
  return ratio < 2.0 ? 0 : 1;
}
