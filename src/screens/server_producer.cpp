#include "screens/server_producer.hpp"

#include "util/outside_text.hpp"

#include "log/log.hpp"
#include "net/http_client.hpp"
#include "runtime/clock.hpp"
#include "screens/backoff.hpp"
#include "screens/producer_steps.hpp"
#include "screens/snapshot/dispatch.hpp"
#include "screens/stream.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <limits>
#include <mutex>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorel::screens {

namespace {

using namespace boost::asio::experimental::awaitable_operators;
using Millis = std::chrono::milliseconds;

const std::string& sp_target() {
  static const std::string t = log::target("screens::server_producer");
  return t;
}

struct ServerPeerState {
  bool first_snapshot_sent = false;
  bool ready = false;
};

struct ServerPeers {
  std::mutex mu;
  std::unordered_map<std::string, ServerPeerState> map;
};

struct PeerCounts {
  std::size_t total_peers = 0;
  std::size_t ready_peers = 0;
  std::size_t first_snapshot_sent_peers = 0;
  std::size_t broadcast_ready_peers = 0;
};

PeerCounts peer_counts(ServerPeers& peers) {
  std::lock_guard lk(peers.mu);
  PeerCounts c;
  c.total_peers = peers.map.size();
  for (const auto& [id, p] : peers.map) {
    if (p.ready) ++c.ready_peers;
    if (p.first_snapshot_sent) ++c.first_snapshot_sent_peers;
    if (p.ready && p.first_snapshot_sent) ++c.broadcast_ready_peers;
  }
  return c;
}

// What the producer's tasks share: the screen, its key, and its published status.
struct SpShared : ProducerScreen<ServerProducerTimings> {
  template <class F>
  void update_status(F f) {
    std::lock_guard lk(status_mu);
    f(status);
    publish_screen_status(*statuses, id, status);
  }
};

using Outbound = runtime::Sender<std::string>;

bool server_producer_send(const SpShared& s, const Outbound& out, std::string_view message_type, std::string text) {
  const auto bytes = text.size();
  if (out.send(std::move(text))) return true;
  log::warn(sp_target(), "server_producer outbound queue closed",
            {{"screen_id", std::to_string(s.id)},
             {"message_type", std::string(message_type)},
             {"bytes", std::to_string(bytes)}});
  return false;
}

runtime::awaitable<void> server_send_first_snapshot(std::shared_ptr<SpShared> s, std::shared_ptr<ServerPeers> peers,
                                                    std::string peer_id, ScreenRecord record, Outbound out) {
  const auto sid = std::to_string(s->id);
  {
    // Claimed before anything is computed, and kept whatever happens after.
    std::lock_guard lk(peers->mu);
    auto it = peers->map.find(peer_id);
    if (it == peers->map.end()) {
      log::debug(sp_target(), "server_producer first snapshot skipped: peer not found",
                 {{"screen_id", sid}, {"peer_id", peer_id}});
      co_return;
    }
    if (it->second.first_snapshot_sent) {
      log::debug(sp_target(), "server_producer first snapshot skipped: already sent",
                 {{"screen_id", sid}, {"peer_id", peer_id}});
      co_return;
    }
    it->second.first_snapshot_sent = true;
  }
  const std::string kind(wire_text(record.kind));
  const auto start = std::chrono::steady_clock::now();
  auto fail = [&](std::string_view message, const std::string& error) {
    log::warn(sp_target(), message,
              {{"screen_id", sid}, {"peer_id", peer_id}, {"kind", kind}, {"elapsed_ms", producer_elapsed_ms(start)},
               {"error", error}});
  };
  auto sealed = co_await sealed_screen_snapshot(s->pool, s->key, record, s->clock->system_now());
  if (!sealed)
    co_return fail("server_producer first snapshot " + std::string(sealed.error().step) + " failed",
                   sealed.error().error);
  if (server_producer_send(*s, out, "first_snapshot",
                           snapshot_message(record.kind, sealed->sealed, peer_id, producer_now_text(*s->clock)))) {
    log::info(sp_target(), "server_producer first snapshot queued",
              {{"screen_id", sid}, {"peer_id", peer_id}, {"kind", kind}, {"elapsed_ms", producer_elapsed_ms(start)},
               {"bytes", std::to_string(sealed->bytes)}});
  }
}

runtime::awaitable<void> server_broadcast_snapshot(std::shared_ptr<SpShared> s, std::shared_ptr<ServerPeers> peers,
                                                   const ScreenRecord& record, const Outbound& out) {
  const auto sid = std::to_string(s->id);
  const auto counts = peer_counts(*peers);
  if (counts.broadcast_ready_peers == 0) {
    log::debug(sp_target(), "server_producer snapshot skipped: no broadcast-ready peer",
               {{"screen_id", sid},
                {"total_peers", std::to_string(counts.total_peers)},
                {"ready_peers", std::to_string(counts.ready_peers)},
                {"first_snapshot_sent_peers", std::to_string(counts.first_snapshot_sent_peers)}});
    co_return;
  }
  const std::string kind(wire_text(record.kind));
  const auto start = std::chrono::steady_clock::now();
  log::debug(sp_target(), "server_producer snapshot compute started",
             {{"screen_id", sid},
              {"kind", kind},
              {"total_peers", std::to_string(counts.total_peers)},
              {"broadcast_ready_peers", std::to_string(counts.broadcast_ready_peers)}});
  auto fail = [&](std::string_view message, const std::string& error) {
    log::warn(sp_target(), message,
              {{"screen_id", sid}, {"kind", kind}, {"elapsed_ms", producer_elapsed_ms(start)}, {"error", error}});
  };
  auto sealed = co_await sealed_screen_snapshot(s->pool, s->key, record, s->clock->system_now());
  if (!sealed)
    co_return fail("server_producer snapshot " + std::string(sealed.error().step) + " failed", sealed.error().error);
  // One message for every viewer: the relay fans it out.
  if (server_producer_send(*s, out, "snapshot",
                           snapshot_message(record.kind, sealed->sealed, std::nullopt, producer_now_text(*s->clock)))) {
    log::info(sp_target(), "server_producer snapshot queued",
              {{"screen_id", sid},
               {"kind", kind},
               {"elapsed_ms", producer_elapsed_ms(start)},
               {"bytes", std::to_string(sealed->bytes)},
               {"total_peers", std::to_string(counts.total_peers)},
               {"broadcast_ready_peers", std::to_string(counts.broadcast_ready_peers)}});
  }
}

runtime::awaitable<void> sp_delayed_first_snapshot(std::shared_ptr<SpShared> s, std::shared_ptr<ServerPeers> peers,
                                                   std::string peer_id, ScreenRecord record, Outbound out) {
  auto sleeping = runtime::system_clock()->sleep(s->timings.first_snapshot_delay);
  co_await std::move(sleeping);
  co_await server_send_first_snapshot(std::move(s), std::move(peers), std::move(peer_id), std::move(record),
                                      std::move(out));
}

// What wakes the producer. Sources that belong to one relay session carry its number, so what a
// past session's tasks still report is told apart and dropped.
enum class SpEvent { shutdown, shutdown_gone, trigger, trigger_closed, dead_link, idle_tick, ping_tick, snapshot_tick, frame };
struct SpWake {
  using Frame = std::expected<http::WsMessage, http::WsEnd>;
  explicit SpWake(SpEvent k, std::uint64_t s = 0, std::optional<Frame> f = std::nullopt)
      : kind(k), session(s), frame(std::move(f)) {}
  SpEvent kind;
  std::uint64_t session = 0;
  std::optional<Frame> frame;
};

using WakeTx = runtime::Sender<SpWake>;

struct SpTasks {
  std::vector<runtime::TaskHandle> tasks;
  SpTasks() = default;
  SpTasks(const SpTasks&) = delete;
  SpTasks& operator=(const SpTasks&) = delete;
  ~SpTasks() { abort(); }
  void abort() {
    for (auto& t : tasks) t.abort();
    tasks.clear();
  }
};

runtime::awaitable<void> sp_watch_shutdown(runtime::WatchReceiver<bool> rx, WakeTx out) {
  for (;;) {
    auto next = rx.changed();
    const bool alive = co_await std::move(next);
    if (!alive) break;
    out.send(SpWake{SpEvent::shutdown});
  }
  // Nothing could stop the producer later: it stops now.
  out.send(SpWake{SpEvent::shutdown_gone});
}

runtime::awaitable<void> sp_watch_trigger(runtime::WatchReceiver<std::uint64_t> rx, WakeTx out,
                                          std::shared_ptr<std::atomic<bool>> pending) {
  for (;;) {
    auto next = rx.changed();
    const bool alive = co_await std::move(next);
    if (!alive) break;
    // Changes that arrive while one is still waiting to be served fold into it.
    if (!pending->exchange(true)) out.send(SpWake{SpEvent::trigger});
  }
  out.send(SpWake{SpEvent::trigger_closed});
}

// A fixed period: the first tick one period after the start, ticks that fell due while nobody
// listened follow one another.
runtime::awaitable<void> sp_tick(Millis period, SpEvent kind, std::uint64_t session, WakeTx out) {
  auto clock = runtime::system_clock();
  auto next = clock->steady_now() + period;
  for (;;) {
    auto left = next - clock->steady_now();
    if (left > std::chrono::nanoseconds::zero()) {
      auto sleeping = clock->sleep(left);
      co_await std::move(sleeping);
    }
    out.send(SpWake{kind, session});
    next += period;
  }
}

runtime::awaitable<void> sp_reader(http::WsClient ws, std::uint64_t session, WakeTx out) {
  for (;;) {
    auto reading = ws.read();
    auto frame = co_await std::move(reading);
    const bool ended = !frame.has_value();
    out.send(SpWake{SpEvent::frame, session, std::move(frame)});
    if (ended) co_return;
  }
}

// The only user of the link's write half: texts in queue order, a keepalive ping every period,
// every send bounded. Reports its end (a dead link, or the end of the queue) as dead_link.
runtime::awaitable<void> server_producer_writer(http::WsClient ws, runtime::Receiver<std::string> rx,
                                                std::shared_ptr<SpShared> s, std::uint64_t session, WakeTx dead) {
  const auto sid = std::to_string(s->id);
  const auto& t = s->timings;
  auto looping = run_write_loop(ws, rx, t.keepalive, t.send_limit);
  const auto end = co_await std::move(looping);
  const bool link_dead = end.link_dead;
  if (link_dead) {
    const bool timed_out = end.failure.outcome == WsSendResult::Outcome::timed_out;
    const auto bytes = std::to_string(end.bytes);
    if (end.ping && timed_out) {
      log::warn(sp_target(), "server_producer writer keepalive ping timed out",
                {{"screen_id", sid}, {"timeout_ms", std::to_string(t.send_limit.count())}});
    } else if (end.ping) {
      log::warn(sp_target(), "server_producer writer keepalive ping failed",
                {{"screen_id", sid}, {"error", end.failure.error}});
    } else if (timed_out) {
      log::warn(sp_target(), "server_producer writer send timed out",
                {{"screen_id", sid}, {"bytes", bytes}, {"timeout_ms", std::to_string(t.send_limit.count())}});
    } else {
      log::warn(sp_target(), "server_producer writer send failed",
                {{"screen_id", sid}, {"bytes", bytes}, {"error", end.failure.error}});
    }
  }
  if (!link_dead) {
    auto r = co_await send_with_timeout(ws, WsSendKind::close, {}, t.close_limit);
    if (r.outcome == WsSendResult::Outcome::timed_out) {
      log::warn(sp_target(), "server_producer writer close send timed out",
                {{"screen_id", sid}, {"timeout_ms", std::to_string(t.close_limit.count())}});
    } else if (r.outcome == WsSendResult::Outcome::failed) {
      log::debug(sp_target(), "server_producer writer close send failed", {{"screen_id", sid}, {"error", r.error}});
    }
  }
  log::debug(sp_target(), "server_producer writer task ended", {{"screen_id", sid}});
  dead.send(SpWake{SpEvent::dead_link, session});
}

// What the producer's loop keeps across sessions.
struct SpLoop {
  std::shared_ptr<SpShared> s;
  runtime::Executor ex;
  runtime::WatchReceiver<bool> shutdown;  // read only for its current value
  runtime::Receiver<SpWake> wake_rx;
  WakeTx wake_tx;
  std::shared_ptr<std::atomic<bool>> trigger_pending;
  bool shutdown_gone = false;
  bool trigger_closed = false;

  bool stopping() const { return shutdown_gone || trigger_closed || shutdown.current(); }
  // The next event, or nothing once nothing can send one.
  runtime::awaitable<std::optional<SpWake>> next() {
    auto receiving = wake_rx.recv();
    co_return co_await std::move(receiving);
  }
};

void sp_ping(const std::shared_ptr<SpShared>& s, ServerPeers& peers, const Outbound& out) {
  const auto counts = peer_counts(peers);
  if (counts.broadcast_ready_peers == 0) {
    log::debug(sp_target(), "server_producer ping skipped: no broadcast-ready peer",
               {{"screen_id", std::to_string(s->id)},
                {"total_peers", std::to_string(counts.total_peers)},
                {"ready_peers", std::to_string(counts.ready_peers)},
                {"first_snapshot_sent_peers", std::to_string(counts.first_snapshot_sent_peers)}});
    return;
  }
  // Sealed once for every viewer.
  auto sealed = seal_screen_payload(s->key, ping_plaintext(producer_now_text(*s->clock)));
  if (!sealed) return;
  server_producer_send(*s, out, "ping", ping_message(*sealed, std::nullopt));
}

std::optional<std::string> sp_string_member(const nlohmann::json& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// One connection to the relay, from its opening to its end; answers why it ended (nothing for a
// shutdown or a closed trigger).
runtime::awaitable<std::optional<std::string>> run_relay_session(SpLoop& loop, http::WsClient ws,
                                                                 const ScreenRecord& record, std::uint64_t session) {
  auto s = loop.s;
  const auto sid = std::to_string(s->id);
  const auto& t = s->timings;

  auto last_read = std::make_shared<std::atomic<std::int64_t>>(steady_now_ns());
  // Every frame, pings and pongs included, counts as traffic.
  ws.on_frame([last_read](http::WsFrame) { last_read->store(steady_now_ns()); });

  auto [out_tx, out_rx] = runtime::unbounded_channel<std::string>();
  std::optional<Outbound> out(std::move(out_tx));
  auto writer = runtime::spawn(loop.ex, server_producer_writer(ws, std::move(out_rx), s, session, loop.wake_tx));
  auto peers = std::make_shared<ServerPeers>();

  SpTasks tasks;
  tasks.tasks.push_back(runtime::spawn(loop.ex, sp_reader(ws, session, loop.wake_tx)));
  tasks.tasks.push_back(runtime::spawn(loop.ex, sp_tick(t.snapshot_period, SpEvent::snapshot_tick, session, loop.wake_tx)));
  tasks.tasks.push_back(runtime::spawn(loop.ex, sp_tick(t.ping_period, SpEvent::ping_tick, session, loop.wake_tx)));
  tasks.tasks.push_back(runtime::spawn(loop.ex, sp_tick(t.idle_check, SpEvent::idle_tick, session, loop.wake_tx)));

  auto publish_peers = [&](bool up) {
    s->update_status([up](ScreenRuntimeStatus& st) {
      if (up && st.connected_peers < std::numeric_limits<std::uint32_t>::max()) ++st.connected_peers;
      if (!up && st.connected_peers > 0) --st.connected_peers;
    });
  };

  std::optional<std::string> reason;
  bool ended = false;
  while (!ended) {
    auto wake = co_await loop.next();
    if (!wake) break;
    const bool ours = wake->session == session;
    switch (wake->kind) {
      case SpEvent::shutdown:
        if (loop.shutdown.current()) ended = true;
        break;
      case SpEvent::shutdown_gone:
        loop.shutdown_gone = true;
        ended = true;
        break;
      case SpEvent::trigger_closed:
        loop.trigger_closed = true;
        ended = true;
        break;
      case SpEvent::trigger:
        loop.trigger_pending->store(false);
        co_await server_broadcast_snapshot(s, peers, record, *out);
        break;
      case SpEvent::dead_link:
        if (!ours) break;
        log::warn(sp_target(), "server_producer writer task signaled dead link; closing session", {{"screen_id", sid}});
        reason = "writer dead";
        ended = true;
        break;
      case SpEvent::idle_tick: {
        if (!ours) break;
        const auto idle_ns = std::max<std::int64_t>(0, steady_now_ns() - last_read->load());
        const auto limit_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.idle_limit).count();
        if (idle_ns > limit_ns) {
          const auto elapsed_ms = std::to_string(idle_ns / 1000000);
          log::warn(sp_target(), "server_producer read-idle exceeded; closing session for reconnect",
                    {{"screen_id", sid}, {"elapsed_ms", elapsed_ms}, {"threshold_ms", std::to_string(t.idle_limit.count())}});
          reason = "read idle timeout after " + elapsed_ms + "ms";
          ended = true;
        }
        break;
      }
      case SpEvent::ping_tick:
        if (ours) sp_ping(s, *peers, *out);
        break;
      case SpEvent::snapshot_tick:
        if (ours) co_await server_broadcast_snapshot(s, peers, record, *out);
        break;
      case SpEvent::frame: {
        if (!ours || !wake->frame) break;
        auto& frame = *wake->frame;
        last_read->store(steady_now_ns());
        if (!frame) {
          const auto& end = frame.error();
          // The relay's close reason and read error are its own text: they may repeat the link's
          // query, its access code and token with it.
          const std::string jwt = record.producer_jwt.value_or("");
          const std::string_view secrets[] = {record.access_code, jwt};
          const auto said = util::outside_text(end.reason, secrets);
          if (end.closed && end.code) {
            log::warn(sp_target(), "server_producer websocket close received",
                      {{"screen_id", sid}, {"code", std::to_string(*end.code)}, {"reason", said}});
            reason = *end.code == 4000 && end.reason == "replaced"
                         ? std::string("replaced")
                         : "websocket close " + std::to_string(*end.code) + " " + said;
          } else if (end.closed) {
            log::warn(sp_target(), "server_producer websocket close received", {{"screen_id", sid}});
            reason = "websocket close";
          } else if (end.eof) {
            log::warn(sp_target(), "server_producer read stream ended", {{"screen_id", sid}});
            reason = "read stream ended";
          } else {
            log::warn(sp_target(), "server_producer read error", {{"screen_id", sid}, {"error", said}});
            reason = "read: " + said;
          }
          ended = true;
          break;
        }
        if (!frame->text) break;
        auto j = nlohmann::json::parse(frame->data, nullptr, false);
        if (j.is_discarded() || !j.is_object()) break;
        const auto type = sp_string_member(j, "t").value_or("");
        const auto peer = sp_string_member(j, "peer_id");
        if (!peer) break;
        if (type == "peer_joined") {
          {
            std::lock_guard lk(peers->mu);
            peers->map.insert_or_assign(*peer, ServerPeerState{});
          }
          log::info(sp_target(), "server_producer peer joined", {{"screen_id", sid}, {"peer_id", *peer}});
          server_producer_send(*s, *out, "handshake", handshake_message(*peer, record));
          runtime::spawn(loop.ex, sp_delayed_first_snapshot(s, peers, *peer, record, *out));
          publish_peers(true);
        } else if (type == "peer_left") {
          {
            std::lock_guard lk(peers->mu);
            peers->map.erase(*peer);
          }
          log::info(sp_target(), "server_producer peer left", {{"screen_id", sid}, {"peer_id", *peer}});
          publish_peers(false);
        } else if (type == "ready") {
          {
            std::lock_guard lk(peers->mu);
            auto it = peers->map.find(*peer);
            if (it != peers->map.end()) {
              it->second.ready = true;
              log::info(sp_target(), "server_producer peer ready", {{"screen_id", sid}, {"peer_id", *peer}});
            } else {
              log::warn(sp_target(), "server_producer ready for unknown peer", {{"screen_id", sid}, {"peer_id", *peer}});
            }
          }
          co_await server_send_first_snapshot(s, peers, *peer, record, *out);
        }
        break;
      }
    }
  }

  tasks.abort();
  // The queue ends once the delayed first snapshots still running let go of it too; the writer
  // then closes the link.
  out.reset();
  auto joining = writer.join();
  co_await std::move(joining);
  ws.drop();
  co_return reason;
}

// Waits out a back-off delay; false when the producer must stop.
runtime::awaitable<bool> sp_backoff(SpLoop& loop, Millis delay) {
  auto clock = runtime::system_clock();
  const auto until = clock->steady_now() + delay;
  for (;;) {
    const auto left = until - clock->steady_now();
    if (left <= std::chrono::nanoseconds::zero()) co_return true;
    auto ready = loop.wake_rx.ready();
    auto sleeping = clock->sleep(left);
    auto which = co_await (std::move(ready) || std::move(sleeping));
    if (which.index() == 1) co_return true;
    auto wake = loop.wake_rx.try_recv();
    if (!wake) {
      if (loop.wake_rx.is_finished()) co_return false;
      continue;
    }
    switch (wake->kind) {
      case SpEvent::shutdown:
        // A change that leaves it false starts the next attempt at once.
        co_return !loop.shutdown.current();
      case SpEvent::shutdown_gone:
        loop.shutdown_gone = true;
        co_return false;
      case SpEvent::trigger_closed:
        loop.trigger_closed = true;
        co_return false;
      case SpEvent::trigger:
        loop.trigger_pending->store(false);
        break;
      default:
        break;  // a past session's late news
    }
  }
}

}  // namespace

std::optional<RelayAddress> resolve_relay_url(const ScreenRecord& screen, std::string_view tenant_default) {
  if (screen.relay_url && !screen.relay_url->empty()) return RelayAddress{*screen.relay_url, "screens.relay_url"};
  if (!tenant_default.empty()) return RelayAddress{std::string(tenant_default), "tenant_default"};
  if (screen.producer_jwt) {
    if (auto aud = jwt_audience(*screen.producer_jwt)) return RelayAddress{std::move(*aud), "jwt.aud_fallback"};
  }
  return std::nullopt;
}

std::string relay_connect_url(std::string_view relay, std::string_view access_code, std::string_view token) {
  while (!relay.empty() && relay.back() == '/') relay.remove_suffix(1);
  return std::string(relay) + "/ws?code=" + net::url_encode(access_code) +
         "&role=producer&token=" + net::url_encode(token);
}

runtime::awaitable<void> run_server_producer(ProducerArgs args, ServerProducerTimings timings) {
  auto s = std::make_shared<SpShared>();
  s->take(args, timings);
  const std::string prefix = "screen " + std::to_string(s->id) + " ";
  auto give_up = [&](std::string log_text, std::string last_error) {
    log::warn(sp_target(), prefix + log_text);
    s->update_status([&](ScreenRuntimeStatus& st) {
      st.online = false;
      st.connected_peers = 0;
      st.last_error = std::move(last_error);
    });
  };
  s->update_status([](ScreenRuntimeStatus& st) {
    st.online = false;
    st.connected_peers = 0;
    st.last_error.reset();
  });

  const ScreenRecord record = std::move(args.record);
  auto derive = [master = args.master_key, record] { return derive_screen_key(master, record, KeyTexts::server); };
  auto key = co_await runtime::spawn_blocking(std::move(derive));
  if (!key) co_return give_up("server_producer key derive failed: " + key.error(), "key: " + key.error());
  s->key = *key;
  if (!record.producer_jwt) co_return give_up("server_producer missing JWT", "no JWT");
  const std::string token = *record.producer_jwt;
  auto relay = resolve_relay_url(record, args.relay_default);
  if (!relay) co_return give_up("server_producer relay_url empty (also no JWT aud)", "no relay_url");
  // The address may come from an unverified token: the access code and token go only where they
  // are protected in transit, or stay on this machine.
  if (!http::ws_url_secure_or_loopback(relay->url)) {
    co_return give_up("server_producer relay_url refused: not wss:// nor a loopback ws:// address",
                      "insecure relay_url");
  }
  log::info(sp_target(), "server_producer resolved relay URL",
            {{"screen_id", std::to_string(s->id)},
             {"access_code", record.access_code.substr(0, 2)},
             {"relay_url", redact_token_in_url(relay->url)},
             {"source", relay->source}});

  auto ex = co_await boost::asio::this_coro::executor;
  auto [wake_tx, wake_rx] = runtime::unbounded_channel<SpWake>();
  SpLoop loop{s, ex, args.shutdown, std::move(wake_rx), wake_tx, std::make_shared<std::atomic<bool>>(false)};
  SpTasks watchers;
  watchers.tasks.push_back(runtime::spawn(ex, sp_watch_shutdown(std::move(args.shutdown), wake_tx)));
  watchers.tasks.push_back(runtime::spawn(ex, sp_watch_trigger(std::move(args.trigger), wake_tx, loop.trigger_pending)));

  const auto url = relay_connect_url(relay->url, record.access_code, token);
  std::uint32_t attempt = 0;
  std::uint64_t session = 0;
  for (;;) {
    if (loop.stopping()) break;
    log::debug(sp_target(), prefix + "server_producer connecting " + redact_token_in_url(url));
    http::WsClientOptions options;
    options.connect_timeout = timings.connect_limit;
    options.ca_file = timings.ca_file;
    auto connecting = http::WsClient::connect(ex, url, options);
    auto connected = co_await std::move(connecting);
    if (connected) {
      attempt = 0;
      s->update_status([](ScreenRuntimeStatus& st) {
        st.online = true;
        st.last_error.reset();
      });
      log::info(sp_target(), prefix + "server_producer online");
      auto reason = co_await run_relay_session(loop, std::move(*connected), record, ++session);
      std::optional<std::string> error;
      bool stop = false;
      if (!reason && loop.trigger_closed) {
        log::warn(sp_target(), prefix + "server_producer snapshot trigger closed");
        stop = true;
      } else if (!reason && loop.stopping()) {
        log::debug(sp_target(), prefix + "server_producer session ended by shutdown");
        stop = true;
      } else if (!reason) {
        log::warn(sp_target(), prefix + "server_producer session ended without explicit error; reconnecting");
        error = "session ended";
      } else if (*reason == "replaced") {
        log::warn(sp_target(), prefix + "server_producer replaced by another producer; stopping reconnect loop");
        error = "replaced";
        stop = true;
      } else {
        log::warn(sp_target(), prefix + "server_producer session ended: " + *reason);
        error = *reason;
      }
      s->update_status([&](ScreenRuntimeStatus& st) {
        if (error) st.last_error = error;
        st.online = false;
        st.connected_peers = 0;
      });
      if (stop) break;
    } else if (connected.error().kind == http::WsConnectError::Kind::timeout) {
      const auto limit = link_limit_text(timings.connect_limit);
      log::warn(sp_target(), prefix + "server_producer connect timeout after " + limit);
      s->update_status([&](ScreenRuntimeStatus& st) { st.last_error = "connect timeout " + limit; });
    } else {
      // A refused address is named in full, query included.
      const std::string_view secrets[] = {record.access_code, token};
      const auto e = util::redact_secrets(connected.error().message, secrets);
      log::warn(sp_target(), prefix + "server_producer connect fail: " + e);
      s->update_status([&](ScreenRuntimeStatus& st) { st.last_error = "connect: " + e; });
    }
    if (loop.stopping()) break;
    const auto delay = timings.backoff ? timings.backoff(attempt) : reconnect_backoff_delay(attempt);
    if (attempt != std::numeric_limits<std::uint32_t>::max()) ++attempt;
    if (!co_await sp_backoff(loop, delay)) break;
  }
  s->update_status([](ScreenRuntimeStatus& st) {
    st.online = false;
    st.connected_peers = 0;
  });
}

runtime::TaskHandle start_server_producer(runtime::Executor executor, ProducerArgs args,
                                          ServerProducerTimings timings) {
  return runtime::spawn(executor, run_server_producer(std::move(args), timings));
}

}  // namespace quorel::screens
