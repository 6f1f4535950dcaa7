#include "screens/local_producer.hpp"

#include "log/log.hpp"
#include "runtime/clock.hpp"
#include "screens/producer_steps.hpp"
#include "screens/snapshot/dispatch.hpp"
#include "screens/stream.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace quorel::screens {

namespace {

const std::string& lp_target() {
  static const std::string t = log::target("screens::local_producer");
  return t;
}

std::string lp_peer_id() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) throw std::runtime_error("RAND_bytes failed");
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

// What a viewer's writer is handed: a message, or the close frame that sends the viewer away.
using LpItem = std::variant<ViewerText, ViewerClose>;

// One viewer's outbound queue: every party that may send to the viewer holds one of these; the
// writer sees the end of the queue once the last is gone.
struct LpOutbound {
  runtime::Sender<LpItem> tx;
  std::shared_ptr<std::atomic<std::size_t>> queued;
  std::shared_ptr<ScreenViewer> viewer;
  // Set before the close frame is queued: the messages still ahead of it are not sent.
  std::shared_ptr<std::atomic<bool>> sent_away = std::make_shared<std::atomic<bool>>(false);
};

struct LpShared : ProducerScreen<LocalProducerTimings> {
  // Set once the producer has published itself offline: a viewer detaching later changes nothing
  // in the registry's map, where a new producer of the same screen may already publish.
  bool ended = false;

  std::mutex peers_mu;
  std::map<std::string, LpOutbound> peers;

  // Under the screen's own lock, then the registry's map, so publishes land in the order made.
  template <class F>
  void update_status(F f) {
    std::lock_guard lk(status_mu);
    f(status);
    if (!ended) publish_locked();
  }
  // The last publish: offline, and nothing after it.
  void publish_end() {
    std::lock_guard lk(status_mu);
    if (ended) return;
    status.online = false;
    status.connected_peers = 0;
    publish_locked();
    ended = true;
  }
  void publish_locked() { publish_screen_status(*statuses, id, status); }
  std::size_t count_peers() {
    std::lock_guard lk(peers_mu);
    return peers.size();
  }
};

// Queues one text; never waits. A viewer whose backlog would pass the limit is closed instead: its
// peer task then detaches it.
bool local_producer_send(const LpShared& s, const LpOutbound& out, const std::string& peer_id,
                         std::string_view message_type, ViewerText text) {
  const auto bytes = text.size();
  const auto before = out.queued->fetch_add(bytes);
  if (before + bytes > s.timings.queue_limit) {
    out.queued->fetch_sub(bytes);
    log::warn(lp_target(), "local_producer viewer queue over limit, closing",
              {{"screen_id", std::to_string(s.id)}, {"peer_id", peer_id}, {"bytes", std::to_string(before)}});
    // Dropped from the socket's own strand, where its reads and sends run.
    boost::asio::post(out.viewer->executor(), [viewer = out.viewer] { viewer->close(); });
    return false;
  }
  if (!out.tx.send(LpItem{std::move(text)})) {
    out.queued->fetch_sub(bytes);
    log::warn(lp_target(), "local_producer outbound queue closed",
              {{"screen_id", std::to_string(s.id)},
               {"peer_id", peer_id},
               {"message_type", std::string(message_type)},
               {"bytes", std::to_string(bytes)}});
    return false;
  }
  return true;
}

// Queues one message per viewer, each built for that viewer's peer id.
void broadcast_to_peers(LpShared& s, std::string_view message_type,
                        const std::function<ViewerText(const std::string&)>& build) {
  std::lock_guard lk(s.peers_mu);
  if (!s.peers.empty()) {
    log::debug(lp_target(), "local_producer broadcast queued",
               {{"screen_id", std::to_string(s.id)},
                {"message_type", std::string(message_type)},
                {"peers", std::to_string(s.peers.size())}});
  }
  for (const auto& [peer_id, out] : s.peers) local_producer_send(s, out, peer_id, message_type, build(peer_id));
}

runtime::awaitable<void> broadcast_snapshot(std::shared_ptr<LpShared> s, ScreenRecord record) {
  const std::string kind(wire_text(record.kind));
  const auto peers = s->count_peers();
  if (peers == 0) {
    log::debug(lp_target(), "local_producer snapshot skipped: no peers",
               {{"screen_id", std::to_string(s->id)}, {"kind", kind}});
    co_return;
  }
  const auto start = std::chrono::steady_clock::now();
  log::debug(lp_target(), "local_producer snapshot compute started",
             {{"screen_id", std::to_string(s->id)}, {"kind", kind}, {"peers", std::to_string(peers)}});
  auto fail = [&](std::string_view message, const std::string& error) {
    log::warn(lp_target(), message,
              {{"screen_id", std::to_string(s->id)}, {"kind", kind}, {"elapsed_ms", producer_elapsed_ms(start)}, {"error", error}});
  };
  // Sealed once: every viewer of the screen shares the key.
  auto sealed = co_await sealed_screen_snapshot(s->pool, s->key, record, s->clock->system_now());
  if (!sealed)
    co_return fail("local_producer snapshot " + std::string(sealed.error().step) + " failed", sealed.error().error);
  const auto server_time = producer_now_text(*s->clock);
  // Everything up to the payload is one buffer that every viewer's message shares; only the rest,
  // from the peer id on, is each viewer's own.
  const auto head = std::make_shared<const std::string>(snapshot_message_head(record.kind, sealed->sealed.dump()));
  broadcast_to_peers(*s, "snapshot", [&](const std::string& peer_id) {
    return ViewerText{head, snapshot_message_tail(peer_id, server_time)};
  });
  log::info(lp_target(), "local_producer snapshot queued",
            {{"screen_id", std::to_string(s->id)},
             {"kind", kind},
             {"elapsed_ms", producer_elapsed_ms(start)},
             {"bytes", std::to_string(sealed->bytes)},
             {"peers", std::to_string(peers)}});
}

void send_ping(LpShared& s) {
  if (s.count_peers() == 0) {
    log::debug(lp_target(), "local_producer ping skipped: no peers", {{"screen_id", std::to_string(s.id)}});
    return;
  }
  auto sealed = seal_screen_payload(s.key, ping_plaintext(producer_now_text(*s.clock)));
  if (!sealed) {
    log::warn(lp_target(), "local_producer ping encryption failed",
              {{"screen_id", std::to_string(s.id)}, {"error", sealed.error()}});
    return;
  }
  broadcast_to_peers(s, "ping",
                     [&](const std::string& peer_id) { return ViewerText{nullptr, ping_message(*sealed, peer_id)}; });
}

runtime::awaitable<void> send_first_snapshot(std::shared_ptr<LpShared> s, std::string peer_id, ScreenRecord record,
                                             LpOutbound out, std::shared_ptr<std::atomic<bool>> sent) {
  // Set before computing and never cleared: a failed first snapshot is not tried again, the next
  // broadcast reaches the viewer.
  if (sent->exchange(true)) {
    log::debug(lp_target(), "first_snapshot already sent — skip",
               {{"screen_id", std::to_string(s->id)}, {"peer_id", peer_id}});
    co_return;
  }
  const std::string kind(wire_text(record.kind));
  const auto start = std::chrono::steady_clock::now();
  auto fail = [&](std::string_view message, const std::string& error) {
    log::warn(lp_target(), message,
              {{"screen_id", std::to_string(s->id)},
               {"peer_id", peer_id},
               {"kind", kind},
               {"elapsed_ms", producer_elapsed_ms(start)},
               {"error", error}});
  };
  auto sealed = co_await sealed_screen_snapshot(s->pool, s->key, record, s->clock->system_now());
  if (!sealed)
    co_return fail("local_producer first snapshot " + std::string(sealed.error().step) + " failed",
                   sealed.error().error);
  auto message = snapshot_message(record.kind, sealed->sealed, peer_id, producer_now_text(*s->clock));
  if (local_producer_send(*s, out, peer_id, "first_snapshot", ViewerText{nullptr, std::move(message)})) {
    log::info(lp_target(), "local_producer first snapshot queued",
              {{"screen_id", std::to_string(s->id)},
               {"peer_id", peer_id},
               {"kind", kind},
               {"elapsed_ms", producer_elapsed_ms(start)},
               {"bytes", std::to_string(sealed->bytes)}});
  }
}

runtime::awaitable<void> delayed_first_snapshot(std::shared_ptr<LpShared> s, std::string peer_id, ScreenRecord record,
                                                LpOutbound out, std::shared_ptr<std::atomic<bool>> sent) {
  co_await runtime::system_clock()->sleep(s->timings.first_snapshot_delay);
  co_await send_first_snapshot(s, std::move(peer_id), std::move(record), std::move(out), std::move(sent));
}

runtime::awaitable<void> local_producer_writer(std::shared_ptr<ScreenViewer> viewer, runtime::Receiver<LpItem> rx,
                                               std::shared_ptr<std::atomic<std::size_t>> queued,
                                               std::shared_ptr<std::atomic<bool>> sent_away, std::int64_t id,
                                               std::string peer_id, std::chrono::milliseconds limit) {
  std::optional<ViewerClose> farewell;
  for (;;) {
    auto item = co_await rx.recv();
    if (!item) break;
    if (auto* away = std::get_if<ViewerClose>(&*item)) {
      farewell = std::move(*away);
      break;
    }
    auto& text = std::get<ViewerText>(*item);
    queued->fetch_sub(text.size());
    // A viewer being sent away gets nothing more of the screen.
    if (sent_away->load()) continue;
    const auto bytes = text.size();
    auto error = co_await viewer->send(std::move(text), limit);
    if (error) {
      log::warn(lp_target(), "local_producer writer send failed",
                {{"screen_id", std::to_string(id)}, {"peer_id", peer_id}, {"bytes", std::to_string(bytes)},
                 {"error", *error}});
      break;
    }
  }
  // Later sends for this viewer now report a closed queue.
  rx.close();
  // A viewer sent away does not get to keep the socket: it is dropped once the close is answered,
  // or at the send limit when the viewer never answers.
  std::optional<boost::asio::steady_timer> deadline;
  if (farewell) {
    deadline.emplace(viewer->executor(), limit);
    deadline->async_wait([viewer](const boost::system::error_code& ec) {
      if (!ec) viewer->close();
    });
  }
  const bool away = farewell.has_value();
  auto closing = viewer->send_close(std::move(farewell));
  auto close_error = co_await std::move(closing);
  if (close_error) {
    auto& error = close_error;
    log::debug(lp_target(), "local_producer writer close send failed",
               {{"screen_id", std::to_string(id)}, {"peer_id", peer_id}, {"error", *error}});
  }
  if (away) viewer->close();
  log::debug(lp_target(), "local_producer writer task ended", {{"screen_id", std::to_string(id)}, {"peer_id", peer_id}});
}

bool lp_is_ready(const std::string& text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  auto it = j.find("t");
  return it != j.end() && it->is_string() && it->get_ref<const std::string&>() == "ready";
}

runtime::awaitable<void> local_peer_task(std::shared_ptr<LpShared> s, std::shared_ptr<ScreenViewer> viewer,
                                         std::string peer_id, ScreenRecord record, LpOutbound out,
                                         std::shared_ptr<std::atomic<bool>> sent) {
  const auto sid = std::to_string(s->id);
  for (;;) {
    auto frame = co_await viewer->read();
    if (frame.kind == ViewerFrame::Kind::text) {
      // The frame's own "peer_id" is not looked at: the snapshot goes to this task's viewer.
      if (lp_is_ready(frame.text)) {
        log::info(lp_target(), "local_producer peer ready", {{"screen_id", sid}, {"peer_id", peer_id}});
        co_await send_first_snapshot(s, peer_id, record, out, sent);
      }
      continue;
    }
    if (frame.kind == ViewerFrame::Kind::other) continue;
    if (frame.kind == ViewerFrame::Kind::close) {
      if (frame.code) {
        log::warn(lp_target(), "local_producer peer websocket close received",
                  {{"screen_id", sid}, {"peer_id", peer_id}, {"code", std::to_string(*frame.code)},
                   {"reason", frame.reason}});
      } else {
        log::warn(lp_target(), "local_producer peer websocket close received", {{"screen_id", sid}, {"peer_id", peer_id}});
      }
    } else {
      log::warn(lp_target(), "local_producer peer read error",
                {{"screen_id", sid}, {"peer_id", peer_id}, {"error", frame.reason}});
    }
    break;
  }
  {
    std::lock_guard lk(s->peers_mu);
    s->peers.erase(peer_id);
  }
  s->update_status([](ScreenRuntimeStatus& st) {
    if (st.connected_peers > 0) --st.connected_peers;
  });
  log::info(lp_target(), "local_producer peer detached", {{"screen_id", sid}, {"peer_id", peer_id}});
}

void attach_viewer(const std::shared_ptr<LpShared>& s, runtime::Executor ex, const ScreenRecord& record,
                   std::shared_ptr<ScreenViewer> viewer) {
  if (!viewer) return;
  auto peer_id = lp_peer_id();
  auto [tx, rx] = runtime::unbounded_channel<LpItem>();
  LpOutbound out{std::move(tx), std::make_shared<std::atomic<std::size_t>>(0), viewer};
  auto sent = std::make_shared<std::atomic<bool>>(false);
  // Reads and sends of the socket start from its own strand.
  auto socket_ex = viewer->executor();
  runtime::spawn(socket_ex, local_producer_writer(viewer, std::move(rx), out.queued, out.sent_away, s->id, peer_id,
                                                  s->timings.send_limit));
  local_producer_send(*s, out, peer_id, "handshake", ViewerText{nullptr, handshake_message(peer_id, record)});
  log::info(lp_target(), "local_producer peer attached → handshake yollandı",
            {{"screen_id", std::to_string(s->id)}, {"peer_id", peer_id},
             {"kdf_iter", std::to_string(record.kdf_iterations)}});
  {
    std::lock_guard lk(s->peers_mu);
    s->peers.insert_or_assign(peer_id, out);
  }
  s->update_status([](ScreenRuntimeStatus& st) {
    if (st.connected_peers < std::numeric_limits<std::uint32_t>::max()) ++st.connected_peers;
  });
  runtime::spawn(ex, delayed_first_snapshot(s, peer_id, record, out, sent));
  runtime::spawn(socket_ex, local_peer_task(s, viewer, peer_id, record, out, sent));
}

// What wakes the producer's loop. Each source has a small task that waits on it and queues what
// it saw; the loop serves the queue in arrival order, so no source starves another.
enum class LpEvent { shutdown, trigger, trigger_closed, command, snapshot_tick, ping_tick };
struct LpWake {
  LpEvent kind;
  std::optional<ProducerMessage> message;
};

struct LpWatchers {
  std::vector<runtime::TaskHandle> tasks;
  ~LpWatchers() {
    for (auto& t : tasks) t.abort();
  }
};

runtime::awaitable<void> lp_watch_shutdown(runtime::WatchReceiver<bool> rx, runtime::Sender<LpWake> out) {
  // A sender dropped without saying true ends the producer as well: nothing could stop it later.
  while (!rx.current()) {
    auto next = rx.changed();
    const bool alive = co_await std::move(next);
    if (!alive) break;
  }
  out.send(LpWake{LpEvent::shutdown, std::nullopt});
}

runtime::awaitable<void> lp_watch_trigger(runtime::WatchReceiver<std::uint64_t> rx, runtime::Sender<LpWake> out,
                                          std::shared_ptr<std::atomic<bool>> pending) {
  for (;;) {
    auto next = rx.changed();
    const bool alive = co_await std::move(next);
    if (!alive) break;
    // Changes that arrive while one is still waiting to be served fold into it.
    if (!pending->exchange(true)) out.send(LpWake{LpEvent::trigger, std::nullopt});
  }
  out.send(LpWake{LpEvent::trigger_closed, std::nullopt});
}

runtime::awaitable<void> lp_watch_inbox(runtime::Receiver<ProducerMessage> rx, runtime::Sender<LpWake> out) {
  // A closed inbox leaves the set; the producer goes on.
  for (;;) {
    auto m = co_await rx.recv();
    if (!m) co_return;
    out.send(LpWake{LpEvent::command, std::move(*m)});
  }
}

// The producer's end, also when its task is aborted: the map lets go of every viewer's queue, the
// viewers the registry sent away are handed their close frame, and the screen is published
// offline for the last time.
struct LpEnd {
  std::shared_ptr<LpShared> s;
  std::shared_ptr<runtime::Slot<ViewerClose>> send_away;

  ~LpEnd() {
    try {
      finish();
    } catch (...) {
      // Nothing may leave a destructor; the viewers then give up on their own.
    }
  }

  void finish() {
    std::optional<ViewerClose> away;
    if (send_away) away = send_away->get();
    std::size_t closed = 0;
    {
      // Without a notice, dropping the map's queue ends each viewer's writer once its peer task
      // lets go too.
      std::lock_guard lk(s->peers_mu);
      if (away) {
        for (auto& [peer_id, out] : s->peers) {
          out.sent_away->store(true);
          if (out.tx.send(LpItem{*away})) ++closed;
        }
      }
      s->peers.clear();
    }
    if (away) {
      log::info(lp_target(), "local_producer viewers sent away",
                {{"screen_id", std::to_string(s->id)},
                 {"code", std::to_string(away->code)},
                 {"reason", away->reason},
                 {"peers", std::to_string(closed)}});
    }
    log::info(lp_target(), "local_producer offline", {{"screen_id", std::to_string(s->id)}});
    s->publish_end();
  }
};

runtime::awaitable<void> lp_tick(std::chrono::milliseconds period, LpEvent kind, runtime::Sender<LpWake> out) {
  auto clock = runtime::system_clock();
  auto next = clock->steady_now() + period;
  for (;;) {
    auto left = next - clock->steady_now();
    if (left > std::chrono::nanoseconds::zero()) {
      auto sleeping = clock->sleep(left);
      co_await std::move(sleeping);
    }
    out.send(LpWake{kind, std::nullopt});
    next += period;
  }
}

}  // namespace

runtime::awaitable<void> run_local_producer(ProducerArgs args, LocalProducerTimings timings) {
  auto s = std::make_shared<LpShared>();
  s->take(args, timings);
  s->update_status([](ScreenRuntimeStatus& st) {
    st.online = true;
    st.connected_peers = 0;
    st.last_error.reset();
  });

  ScreenRecord record = std::move(args.record);
  auto derive = [master = args.master_key, record] { return derive_screen_key(master, record, KeyTexts::local); };
  auto key = co_await runtime::spawn_blocking(std::move(derive));
  if (!key) {
    log::warn(lp_target(), "screen " + std::to_string(s->id) + " local_producer key derive failed: " + key.error());
    s->update_status([&](ScreenRuntimeStatus& st) {
      st.last_error = "key derive: " + key.error();
      st.online = false;
    });
    co_return;
  }
  s->key = *key;
  LpEnd end{s, args.send_away};

  auto ex = co_await boost::asio::this_coro::executor;
  auto [wake_tx, wake_rx] = runtime::unbounded_channel<LpWake>();
  auto trigger_pending = std::make_shared<std::atomic<bool>>(false);
  LpWatchers watchers;
  watchers.tasks.push_back(runtime::spawn(ex, lp_watch_shutdown(std::move(args.shutdown), wake_tx)));
  watchers.tasks.push_back(runtime::spawn(ex, lp_watch_trigger(std::move(args.trigger), wake_tx, trigger_pending)));
  if (args.inbox) watchers.tasks.push_back(runtime::spawn(ex, lp_watch_inbox(std::move(*args.inbox), wake_tx)));
  watchers.tasks.push_back(runtime::spawn(ex, lp_tick(timings.snapshot_period, LpEvent::snapshot_tick, wake_tx)));
  watchers.tasks.push_back(runtime::spawn(ex, lp_tick(timings.ping_period, LpEvent::ping_tick, wake_tx)));
  log::info(lp_target(), "local_producer online",
            {{"screen_id", std::to_string(s->id)}, {"kind", std::string(wire_text(record.kind))}});

  bool running = true;
  while (running) {
    auto wake = co_await wake_rx.recv();
    if (!wake) break;
    switch (wake->kind) {
      case LpEvent::shutdown:
        running = false;
        break;
      case LpEvent::trigger:
        trigger_pending->store(false);
        co_await broadcast_snapshot(s, record);
        break;
      case LpEvent::trigger_closed:
        log::warn(lp_target(), "local_producer snapshot trigger closed", {{"screen_id", std::to_string(s->id)}});
        running = false;
        break;
      case LpEvent::command:
        if (auto* updated = std::get_if<ScreenRecord>(&*wake->message)) {
          log::info(lp_target(), "local_producer screen updated",
                    {{"screen_id", std::to_string(s->id)}, {"next_kind", std::string(wire_text(updated->kind))}});
          record = std::move(*updated);
          co_await broadcast_snapshot(s, record);
        } else if (auto* viewer = std::get_if<std::shared_ptr<ScreenViewer>>(&*wake->message)) {
          attach_viewer(s, ex, record, std::move(*viewer));
        }
        break;
      case LpEvent::ping_tick:
        send_ping(*s);
        break;
      case LpEvent::snapshot_tick:
        co_await broadcast_snapshot(s, record);
        break;
    }
  }
}

runtime::TaskHandle start_local_producer(runtime::Executor executor, ProducerArgs args, LocalProducerTimings timings) {
  return runtime::spawn(executor, run_local_producer(std::move(args), timings));
}

}  // namespace quorel::screens
